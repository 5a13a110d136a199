#include "platform/console.hpp"

#include "platform/descriptor_writes.hpp"

#include <clocale>
#include <cstdlib>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace annotate::platform {

namespace {

// "UTF-8", "utf8", "UTF_8": the letters and digits of a character set's name.
bool character_set_is_utf8(std::string_view name)
{
    std::string letters;
    for (const char c : name) {
        if (c >= 'A' && c <= 'Z') {
            letters += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            letters += c;
        } else if (c != '-' && c != '_') {
            return false;
        }
    }
    return letters == "utf8";
}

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
    return write_all_to_descriptor(STDOUT_FILENO, data, size);
}

SystemError write_standard_error(const void* data, std::size_t size)
{
    return write_all_to_descriptor(STDERR_FILENO, data, size);
}

bool locale_name_is_utf8(std::string_view name)
{
    // language_TERRITORY.CHARSET@modifier; a bare "UTF-8" (macOS) is the set itself.
    const std::size_t dot = name.find('.');
    std::string_view character_set = dot == std::string_view::npos ? name : name.substr(dot + 1);
    character_set = character_set.substr(0, character_set.find('@'));  // ja_JP.UTF-8@modifier
    return character_set_is_utf8(character_set);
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
