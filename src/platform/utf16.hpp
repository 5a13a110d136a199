#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-16, as Windows gives names, arguments and messages, and UTF-8, as the
// tool carries them, each into the other.
namespace annotate::platform {

// UTF-16 as UTF-8. An unpaired surrogate, which a Windows name may hold, is
// written as the three bytes of its code point (the WTF-8 form), so that
// utf16_from_utf8 gives back every UTF-16 text exactly. destination has room
// for three bytes per code unit; returns the bytes written.
std::size_t utf8_from_utf16(std::u16string_view text, char* destination);
std::string utf8_from_utf16(std::u16string_view text);

// UTF-8 (WTF-8 forms included) as UTF-16. A byte that starts no valid
// sequence gives U+FFFD. destination has room for one code unit per byte;
// returns the code units written.
std::size_t utf16_from_utf8(std::string_view text, char16_t* destination);

// UTF-16 surrogates: a high one right before a low one is a pair, which
// stands for one code point beyond U+FFFF; any other is unpaired.
constexpr bool is_high_surrogate(char32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool is_low_surrogate(char32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace annotate::platform
