#include "platform/console.hpp"

#include <string>

// What every system's console code shares: the names of character sets.
namespace annotate::platform {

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

bool locale_name_is_utf8(std::string_view name)
{
    // language_TERRITORY.CHARSET@modifier; a bare "UTF-8" (macOS) is the set itself.
    const std::size_t dot = name.find('.');
    std::string_view character_set = dot == std::string_view::npos ? name : name.substr(dot + 1);
    character_set = character_set.substr(0, character_set.find('@'));  // ja_JP.UTF-8@modifier
    return character_set_is_utf8(character_set);
}

}  // namespace annotate::platform
