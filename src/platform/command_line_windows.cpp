#include "platform/command_line.hpp"

#include <windows.h>

#include "platform/utf16.hpp"

namespace annotate::platform {

// The C runtime's argv follows other backslash rules (and may expand
// wildcards), and the ANSI command line has been through the system's
// best-fit mapping, which can turn a character such as U+FF02 into a quote;
// so the arguments come from the UTF-16 command line itself. The key length
// reads the same from UTF-8 as from the ANSI bytes: a number ends at its
// first byte from 0x80 up, which starts every other character in both.
std::vector<std::string> program_arguments(int, char**)
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t));  // UTF-16 on Windows
    const auto* command_line = reinterpret_cast<const char16_t*>(GetCommandLineW());
    std::vector<std::string> arguments;
    for (const std::u16string& argument : split_command_line(command_line)) {
        arguments.push_back(utf8_from_utf16(argument));
    }
    return arguments;
}

}  // namespace annotate::platform
