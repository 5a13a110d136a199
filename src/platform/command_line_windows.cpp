#include "platform/command_line.hpp"

#include <windows.h>

namespace annotate::platform {

namespace {

bool is_ansi_lead_byte(unsigned char byte) { return IsDBCSLeadByteEx(CP_ACP, byte) != 0; }

}  // namespace

// The C runtime's argv follows other backslash rules (and may expand
// wildcards), so the arguments come from the command line itself.
std::vector<std::string> program_arguments(int, char**)
{
    return split_command_line(GetCommandLineA(), is_ansi_lead_byte);
}

}  // namespace annotate::platform
