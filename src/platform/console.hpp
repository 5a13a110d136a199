#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_error.hpp"

namespace annotate::platform {

SystemError write_standard_output(const void* data, std::size_t size);
SystemError write_standard_error(const void* data, std::size_t size);

// What standard output is, for text meant to be read by a person.
enum class StandardOutputKind {
    file_or_pipe,    // a file, a pipe, a device that is not a terminal: bytes as they are
    other_terminal,  // a POSIX terminal whose locale's character set is not UTF-8
    utf8_terminal,   // a POSIX terminal whose locale's character set is UTF-8
    console,         // a Windows console: text goes through write_console_text
};

// Looks at standard output, and on POSIX at the locale (LC_ALL, LC_CTYPE,
// LANG) for its character set; leaves the process's locale as it was.
StandardOutputKind standard_output_kind();

// Whether a character set's name, such as "UTF-8", "utf8" or "UTF_8", is UTF-8's.
bool character_set_is_utf8(std::string_view name);

// Whether a locale name such as "ja_JP.UTF-8" or "C.utf8" names the UTF-8
// character set.
bool locale_name_is_utf8(std::string_view name);

// UTF-16 text to the Windows console of standard output (WriteConsoleW). Fails
// where standard output is no console, and on POSIX always.
SystemError write_console_text(std::u16string_view text);

}  // namespace annotate::platform
