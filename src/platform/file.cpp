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

Result<WritableFile> open_writable(const char* name)
{
    // Another process may take the entry before the new file is named; its
    // file is then opened as it stands, as the next attempt finds it.
    constexpr int attempts = 4;
    for (int attempt = 1;; ++attempt) {
        Result<WritableFile> output = WritableFile::open(name);
        if (output.error) {
            return output;
        }
        const SystemError named = output.value.link();
        if (!named) {
            return output;
        }
        static_cast<void>(output.value.give_up());
        if (!is_existing_file(named) || attempt == attempts) {
            return {{}, named};
        }
    }
}

}  // namespace annotate::platform
