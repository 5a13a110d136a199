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
    // Another process may make or remove a file under the name between the
    // open and the creation; either is then tried again, a few times, and a
    // file counts as created only where the creation itself made it.
    constexpr int attempts = 4;
    for (int attempt = 1;; ++attempt) {
        Result<File> opened = File::open_for_writing(name);
        if (!is_missing_file(opened.error)) {
            WritableFile existing;
            existing.file = std::move(opened.value);
            return {std::move(existing), opened.error};
        }
        Result<WritableFile> created = File::create_for_writing(name);
        if (!is_existing_file(created.error) || attempt == attempts) {
            return created;
        }
    }
}

}  // namespace annotate::platform
