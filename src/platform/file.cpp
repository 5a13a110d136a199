#include "platform/file.hpp"

#include <utility>

// The parts of File that are the same on every system.
namespace annotate::platform {

// A file dropped without a close has no one to tell of a failed close:
// whoever needs to know closes it first.
File::~File()
{
    static_cast<void>(close());
}

File::File(File&& other) noexcept : native_(other.native_)
{
    other.native_ = no_file;
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        static_cast<void>(close());  // as when the file is dropped
        native_ = other.native_;
        other.native_ = no_file;
    }
    return *this;
}

Result<WritableFile> open_or_create_for_writing(const char* name)
{
    Result<File> opened = File::open_for_writing(name);
    if (!is_missing_file(opened.error)) {
        return {{std::move(opened.value), false, File()}, opened.error};
    }
    // Taken first: short of descriptors, no file is made that could not be removed.
    Result<File> spare = File::spare();
    if (spare.error) {
        return {{}, spare.error};
    }
    opened = File::create_for_writing(name);
    if (opened.error) {
        return {{}, opened.error};
    }
    return {{std::move(opened.value), true, std::move(spare.value)}, {}};
}

}  // namespace annotate::platform
