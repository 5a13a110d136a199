#include "platform/console.hpp"

#include "platform/file.hpp"

#include <clocale>
#include <cstdlib>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace annotate::platform {

namespace {

// The locale that decides the character set: LC_ALL, else LC_CTYPE, else LANG.
std::string_view character_locale_name()
{
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return "C";
}

// The character set of the user's locale, as the C library sees it: LC_CTYPE
// is taken from the environment only for the question and then put back.
bool user_locale_is_utf8()
{
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    const std::string previous = current != nullptr ? current : "C";
    bool utf8 = false;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        utf8 = character_set_is_utf8(::nl_langinfo(CODESET));
    } else {
        // A locale that is not installed: its name still says what the terminal shows.
        utf8 = locale_name_is_utf8(character_locale_name());
    }
    std::setlocale(LC_CTYPE, previous.c_str());
    return utf8;
}

}  // namespace

SystemError write_standard_output(const void* data, std::size_t size)
{
    return write_all_to(STDOUT_FILENO, data, size);
}

SystemError write_standard_error(const void* data, std::size_t size)
{
    return write_all_to(STDERR_FILENO, data, size);
}

StandardOutputKind standard_output_kind()
{
    if (::isatty(STDOUT_FILENO) == 0) {
        return StandardOutputKind::file_or_pipe;
    }
    return user_locale_is_utf8() ? StandardOutputKind::utf8_terminal : StandardOutputKind::other_terminal;
}

SystemError write_console_text(std::u16string_view)
{
    return SystemError{ENOTTY};
}

}  // namespace annotate::platform
