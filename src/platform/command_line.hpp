#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace annotate::platform {

// The arguments after the program's own name, as the platform gives them: on
// POSIX argv's bytes; on Windows the UTF-16 command line split by
// split_command_line, each argument carried as UTF-8 (see utf8_from_utf16 in utf16.hpp).
std::vector<std::string> program_arguments(int argc, char** argv);

// Splits a whole command line, as UTF-16, into the arguments after the
// program's own name.
std::vector<std::u16string> split_command_line(std::u16string_view command_line);

}  // namespace annotate::platform
