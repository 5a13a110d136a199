/*
 * Checks the two conversions between UTF-8 and UTF-16 against each other, against bytes written
 * out by hand and, where iconv is present, against the C library. Going to UTF-8 and back must
 * lose nothing, even for surrogates without a partner. In the other direction, each byte that
 * belongs to no valid sequence becomes U+FFFD.
 */
#include "platform/utf16.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#if __has_include(<iconv.h>)
#include <iconv.h>
#endif

namespace {

using annotate::platform::utf16_from_utf8;
using annotate::platform::utf8_from_utf16;

std::u16string utf16_of(std::string_view bytes)
{
    // One unit per byte is enough room: sequences of one to three bytes give one unit, four bytes
    // give two, and a bad byte gives one. The returned count then cuts off the unused rest.
    std::u16string units(bytes.size(), u'\0');
    units.resize(utf16_from_utf8(bytes, units.data()));
    return units;
}

// Every UTF-16 text, unpaired surrogates included, comes back from UTF-8 as
// it was: a Windows name survives being carried as an argument.
TEST(Utf8FromUtf16, GivesBackEveryText)
{
    const std::u16string texts[] = {
        u"", u"in.txt", u"表.txt", u"\x7F\x80\x7FF\x800\xFFFF", u"😀", u"\xD800", u"\xDFFF", u"\xDC00\xD800",
        u"a\xD83D", u"\xD83Dz", u"\xDBFF\xDFFF\xD800", u"\xD800\xD800\xDC00",
    };
    for (const std::u16string& text : texts) {
        EXPECT_EQ(utf16_of(utf8_from_utf16(text)), text);
    }
    std::mt19937 random(17);
    std::uniform_int_distribution<unsigned> unit(0, 0xFFFF);
    std::uniform_int_distribution<unsigned> surrogate(0xD800, 0xDFFF);
    for (int round = 0; round < 2000; ++round) {
        std::u16string text;
        for (int i = 0; i < 8; ++i) {
            // Positions 0, 3 and 6 take a surrogate, since a draw from the full range gives one
            // just once in 32.
            text.push_back(static_cast<char16_t>(i % 3 == 0 ? surrogate(random) : unit(random)));
        }
        ASSERT_EQ(utf16_of(utf8_from_utf16(text)), text);
    }
}

TEST(Utf8FromUtf16, WritesUnpairedSurrogatesAsThreeBytes)
{
    EXPECT_EQ(utf8_from_utf16(u"\xD800"), "\xED\xA0\x80");
    // The literals are split because a hex escape takes in every hex digit after it, and "a" is
    // one.
    EXPECT_EQ(utf8_from_utf16(u"\xDFFF" u"a"), "\xED\xBF\xBF" "a");
    EXPECT_EQ(utf8_from_utf16(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80");  // a pair is one code point
}

TEST(Utf16FromUtf8, GivesTheReplacementCharacterForEachByteOfNoValidSequence)
{
    struct Case {
        std::string_view bytes;
        std::u16string expected;
    };
    // Bytes are replaced singly: F4 90 80 80 would be U+110000, so it gives four replacements. EF
    // BF BD is U+FFFD itself, validly encoded, and gives one.
    const Case cases[] = {
        {"\x80", u"\xFFFD"},
        {"a\xBF" "b", u"a\xFFFD" u"b"},
        {"\xC0\x80", u"\xFFFD\xFFFD"},              // overlong
        {"\xE0\x9F\xBF", u"\xFFFD\xFFFD\xFFFD"},    // overlong
        {"\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},  // beyond U+10FFFF
        {"\xE8\xA1", u"\xFFFD\xFFFD"},              // cut short
        {"\xE8" "a", u"\xFFFD" u"a"},
        {"\xF8\x88\x80\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD\xFFFD"},
        {"\xFF", u"\xFFFD"},
        {"\xEF\xBF\xBD", u"\xFFFD"},
        {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf16_of(c.bytes), c.expected) << testing::PrintToString(std::string(c.bytes));
    }
}

#if __has_include(<iconv.h>)
// The C library's own converter as an independent check, on text without
// unpaired surrogates (which iconv refuses).
std::string utf8_by_iconv(iconv_t converter, const std::u16string& text)
{
    std::string little_endian;
    for (const char16_t unit : text) {
        // Low byte first on every machine, to match the UTF-16LE the converter is opened with.
        little_endian.push_back(static_cast<char>(unit & 0xFF));
        little_endian.push_back(static_cast<char>(unit >> 8));
    }
    // Three bytes per unit always suffice, as a surrogate pair needs four for its two units.
    std::string bytes(text.size() * 3, '\0');
    char* in = little_endian.data();
    std::size_t in_left = little_endian.size();
    char* out = bytes.data();
    std::size_t out_left = bytes.size();
    const std::size_t result = iconv(converter, &in, &in_left, &out, &out_left);
    EXPECT_NE(result, static_cast<std::size_t>(-1));
    // iconv lowers out_left by what it wrote, so the difference is the length of the result.
    bytes.resize(bytes.size() - out_left);
    return bytes;
}

TEST(Utf8FromUtf16, AgreesWithTheCLibrary)
{
    // A statically linked C library (the cross builds) cannot load its converters.
    const iconv_t converter = iconv_open("UTF-8", "UTF-16LE");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        GTEST_SKIP() << "the C library has no UTF-16 converter here";
    }
    std::mt19937 random(23);
    std::uniform_int_distribution<std::uint32_t> code_point(1, 0x10FFFF);
    for (int round = 0; round < 2000; ++round) {
        std::u16string text;
        for (int i = 0; i < 6; ++i) {
            // Even positions stay below 0x800, for one and two byte sequences; odd ones keep the
            // full range, which lies mostly beyond 0xFFFF.
            const std::uint32_t value = code_point(random) % (i % 2 == 0 ? 0x800u : 0x110000u);
            if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) {
                continue;
            }
            if (value < 0x10000) {
                text.push_back(static_cast<char16_t>(value));
            } else {
                // For 0x1F600 the remainder is 0xF600: its upper bits 0x3D give D83D, its lower
                // ten 0x200 give DE00.
                text.push_back(static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10)));
                text.push_back(static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
            }
        }
        ASSERT_EQ(utf8_from_utf16(text), utf8_by_iconv(converter, text)) << "round " << round;
    }
    iconv_close(converter);
}
#endif

}  // namespace
