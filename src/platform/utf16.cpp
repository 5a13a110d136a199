#include "platform/utf16.hpp"

namespace annotate::platform {

namespace {

// The code point at text[position], a surrogate pair taken together; the
// position moves past it.
char32_t next_code_point(std::u16string_view text, std::size_t& position)
{
    const char32_t unit = text[position++];
    if (is_high_surrogate(unit) && position < text.size() && is_low_surrogate(text[position])) {
        const char32_t low = text[position++];
        return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    return unit;
}

char* put_utf8(char32_t code_point, char* destination)
{
    const auto byte = [](char32_t value) { return static_cast<char>(static_cast<unsigned char>(value)); };
    if (code_point < 0x80) {
        *destination++ = byte(code_point);
    } else if (code_point < 0x800) {
        *destination++ = byte(0xC0 | (code_point >> 6));
        *destination++ = byte(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        *destination++ = byte(0xE0 | (code_point >> 12));
        *destination++ = byte(0x80 | ((code_point >> 6) & 0x3F));
        *destination++ = byte(0x80 | (code_point & 0x3F));
    } else {
        *destination++ = byte(0xF0 | (code_point >> 18));
        *destination++ = byte(0x80 | ((code_point >> 12) & 0x3F));
        *destination++ = byte(0x80 | ((code_point >> 6) & 0x3F));
        *destination++ = byte(0x80 | (code_point & 0x3F));
    }
    return destination;
}

constexpr char32_t replacement_character = 0xFFFD;

// What a sequence's first byte says: its length, the code point's bits that
// it holds, and the least code point that needs that length.
struct SequenceStart {
    std::size_t length;
    char32_t bits;
    char32_t smallest;
};

SequenceStart sequence_start(unsigned char lead)
{
    if (lead < 0x80) {
        return {1, lead, 0};
    }
    if (lead >= 0xC0 && lead < 0xE0) {
        return {2, lead & 0x1Fu, 0x80};
    }
    if (lead >= 0xE0 && lead < 0xF0) {
        return {3, lead & 0x0Fu, 0x800};
    }
    if (lead >= 0xF0 && lead < 0xF8) {
        return {4, lead & 0x07u, 0x10000};
    }
    return {0, 0, 0};  // a continuation byte, or no byte of UTF-8 at all
}

// The code point of the sequence at text[position]; the position moves past
// it, or past the one byte when that starts no valid sequence. Overlong forms
// and values beyond U+10FFFF are not valid; surrogates are (WTF-8).
char32_t next_utf8_code_point(std::string_view text, std::size_t& position)
{
    const SequenceStart start = sequence_start(static_cast<unsigned char>(text[position]));
    const bool fits = start.length != 0 && start.length <= text.size() - position;
    char32_t code_point = start.bits;
    for (std::size_t i = 1; fits && i < start.length; ++i) {
        const auto continuation = static_cast<unsigned char>(text[position + i]);
        if ((continuation & 0xC0u) != 0x80u) {
            ++position;
            return replacement_character;
        }
        code_point = (code_point << 6) | (continuation & 0x3Fu);
    }
    if (!fits || code_point < start.smallest || code_point > 0x10FFFF) {
        ++position;
        return replacement_character;
    }
    position += start.length;
    return code_point;
}

char16_t* put_utf16(char32_t code_point, char16_t* destination)
{
    if (code_point < 0x10000) {
        *destination++ = static_cast<char16_t>(code_point);
    } else {
        const char32_t offset = code_point - 0x10000;
        *destination++ = static_cast<char16_t>(0xD800 + (offset >> 10));
        *destination++ = static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
    }
    return destination;
}

}  // namespace

std::size_t utf8_from_utf16(std::u16string_view text, char* destination)
{
    char* const start = destination;
    for (std::size_t position = 0; position < text.size();) {
        destination = put_utf8(next_code_point(text, position), destination);
    }
    return static_cast<std::size_t>(destination - start);
}

std::string utf8_from_utf16(std::u16string_view text)
{
    std::string bytes(text.size() * 3, '\0');
    bytes.resize(utf8_from_utf16(text, bytes.data()));
    return bytes;
}

std::size_t utf16_from_utf8(std::string_view text, char16_t* destination)
{
    char16_t* const start = destination;
    for (std::size_t position = 0; position < text.size();) {
        destination = put_utf16(next_utf8_code_point(text, position), destination);
    }
    return static_cast<std::size_t>(destination - start);
}

}  // namespace annotate::platform
