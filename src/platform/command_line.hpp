#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace annotate::platform {

// Whether a byte opens a double-byte character of the system's code page.
using LeadByteTest = bool (*)(unsigned char byte);

// The arguments after the program's own name, as the platform gives them.
std::vector<std::string> program_arguments(int argc, char** argv);

// Splits a whole command line into the arguments after the program's own name.
std::vector<std::string> split_command_line(std::string_view command_line, LeadByteTest is_lead_byte);

}  // namespace annotate::platform
