#include "platform/console.hpp"

#include <cerrno>
#include <unistd.h>

namespace annotate::platform {

namespace {

SystemError write_all_to(int descriptor, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return SystemError{errno};
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return arguments;
}

SystemError write_standard_output(const void* data, std::size_t size)
{
    return write_all_to(STDOUT_FILENO, data, size);
}

SystemError write_standard_error(const void* data, std::size_t size)
{
    return write_all_to(STDERR_FILENO, data, size);
}

}  // namespace annotate::platform
