#include "platform/console.hpp"

#include "platform/posix_descriptors.hpp"

#include <unistd.h>

namespace annotate::platform {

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
    return write_all_to_descriptor(STDOUT_FILENO, data, size);
}

SystemError write_standard_error(const void* data, std::size_t size)
{
    return write_all_to_descriptor(STDERR_FILENO, data, size);
}

}  // namespace annotate::platform
