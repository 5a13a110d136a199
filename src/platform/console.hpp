#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/file_access.hpp"

namespace annotate::platform {

// The arguments after the program's own name, as the platform gives them.
std::vector<std::string> program_arguments(int argc, char** argv);

SystemError write_standard_output(const void* data, std::size_t size);
SystemError write_standard_error(const void* data, std::size_t size);

}  // namespace annotate::platform
