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

}  // namespace annotate::platform
