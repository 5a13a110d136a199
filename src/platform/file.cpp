#include "platform/file.hpp"

// The parts of File that are the same on every system.
namespace annotate::platform {

File::~File()
{
    close();
}

File::File(File&& other) noexcept : native_(other.native_)
{
    other.native_ = no_file;
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        close();
        native_ = other.native_;
        other.native_ = no_file;
    }
    return *this;
}

}  // namespace annotate::platform
