#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#if __has_include(<iconv.h>)
#include <iconv.h>
#endif

#include "platform/command_line.hpp"
#include "case_name.hpp"

namespace {

using annotate::platform::split_command_line;
using annotate::platform::utf16_from_utf8;
using annotate::platform::utf8_from_utf16;
using Arguments = std::vector<std::string>;

std::u16string utf16_of(std::string_view bytes)
{
    std::u16string units(bytes.size(), u'\0');
    units.resize(utf16_from_utf8(bytes, units.data()));
    return units;
}

// The arguments as UTF-8, as the tool carries them on Windows.
Arguments arguments_of(std::u16string_view command_line)
{
    Arguments arguments;
    for (const std::u16string& argument : split_command_line(command_line)) {
        arguments.push_back(utf8_from_utf16(argument));
    }
    return arguments;
}

struct SplitCase {
    const char* what;
    std::u16string_view command_line;
    Arguments expected;
};

const SplitCase split_cases[] = {
    {"nothing at all", u"", {}},
    {"program name only", u"annotate", {}},
    {"program name and blanks", u"annotate  \t ", {}},
    {"three plain arguments", u"annotate in.txt out.txt 4", {"in.txt", "out.txt", "4"}},
    {"runs of blanks and tabs separate once", u"annotate \t a\t\tb  \t c \t", {"a", "b", "c"}},
    {"tab right after the program name", u"annotate\ta", {"a"}},
    {"other control characters do not separate", u"annotate a\nb c\rd \x0B" u"e",
     {"a\nb", "c\rd", "\x0B" "e"}},
    {"quoted program name with blanks", u"\"C:\\Program Files\\annotate.exe\" a b", {"a", "b"}},
    {"quoted program name ends at its closing quote", u"\"annotate\"a b", {"a", "b"}},
    {"backslash before a quote in the program name has no effect", u"\"C:\\tools\\\" a b", {"a", "b"}},
    {"quote inside an unquoted program name is part of it", u"anno\"tate x\" a", {"x a"}},
    {"program name quote never closed", u"\"annotate a b", {}},
    {"quoted argument keeps blanks and tabs", u"annotate \"my file.txt\" \"a\tb\"", {"my file.txt", "a\tb"}},
    {"quotes inside a word", u"annotate my\" \"file.txt pre\"fix\"post", {"my file.txt", "prefixpost"}},
    {"two quoted stretches in one argument", u"annotate \"a b\"\"c d\" e", {"a bc d", "e"}},
    {"empty quotes give an empty argument", u"annotate \"\" out 4", {"", "out", "4"}},
    {"empty quotes between separators", u"annotate a \t\"\"\t b", {"a", "", "b"}},
    {"empty quotes at the end", u"annotate a \"\"", {"a", ""}},
    {"empty quotes inside a word vanish", u"annotate a\"\"b", {"ab"}},
    {"quote never closed runs to the end", u"annotate \"a b\tc", {"a b\tc"}},
    {"backslash quote outside a stretch", u"annotate a\\\"b c", {"a\"b", "c"}},
    {"backslash quote inside a stretch", u"annotate \"a\\\" b\" c", {"a\" b", "c"}},
    {"backslash quote neither opens nor closes", u"annotate \\\"a b\\\"", {"\"a", "b\""}},
    {"two backslashes before a quote", u"annotate a\\\\\"b c\" d", {"a\\\"b", "c d"}},
    {"two backslashes stay", u"annotate C:\\\\dir\\\\file", {"C:\\\\dir\\\\file"}},
    {"path backslashes stay", u"annotate C:\\dir\\in.txt .\\out.txt", {"C:\\dir\\in.txt", ".\\out.txt"}},
    {"trailing backslash", u"annotate dir\\ a\\", {"dir\\", "a\\"}},
    {"trailing backslashes", u"annotate a\\\\\\", {"a\\\\\\"}},
    {"quoted trailing backslash escapes the closing quote", u"annotate \"dir\\\" x", {"dir\" x"}},
    {"two backslashes cannot close a stretch", u"annotate \"dir\\\\\" x", {"dir\\\" x"}},
    {"wildcards stay", u"annotate *.txt ?.dat \"a*\"", {"*.txt", "?.dat", "a*"}},
    // 表 and ソ have the second byte 0x5C in Shift_JIS; here they are one code unit each.
    {"Japanese character before the closing quote", u"annotate \"表\" b", {"表", "b"}},
    {"Japanese characters before a quote, inside a name", u"annotate \"x 表ソ\" b", {"x 表ソ", "b"}},
    {"Japanese characters unquoted", u"annotate 表.txt 表", {"表.txt", "表"}},
    {"Japanese character then a backslash quote", u"annotate 表\\\"a", {"表\"a"}},
    {"Japanese character in a quoted program name", u"\"表\" a", {"a"}},
    {"Japanese character in an unquoted program name", u"表 a", {"a"}},
    // What best-fit mapping to an ANSI code page would make a quote, a
    // backslash or a blank is none of them here.
    {"full-width quotation mark is no quote", u"annotate a＂b.txt out.txt 4", {"a＂b.txt", "out.txt", "4"}},
    {"full-width reverse solidus is no backslash", u"annotate \"a＼\" b", {"a＼", "b"}},
    {"ideographic and no-break spaces do not separate", u"annotate a　b c\u00A0d", {"a　b", "c\u00A0d"}},
    {"characters beyond U+FFFF", u"annotate \"😀 x\" 😀", {"😀 x", "😀"}},
    {"unpaired surrogates pass", u"annotate a\xD800 \xDC00\\\"", {"a\xED\xA0\x80", "\xED\xB0\x80\""}},
};

class SplitCommandLine : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLine, GivesTheArgumentsAfterTheProgramName)
{
    const SplitCase& c = GetParam();
    EXPECT_EQ(arguments_of(c.command_line), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, SplitCommandLine, testing::ValuesIn(split_cases),
                         [](const testing::TestParamInfo<SplitCase>& test) {
                             return annotate::testing::case_name(test.param.what);
                         });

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
            text.push_back(static_cast<char16_t>(i % 3 == 0 ? surrogate(random) : unit(random)));
        }
        ASSERT_EQ(utf16_of(utf8_from_utf16(text)), text);
    }
}

TEST(Utf8FromUtf16, WritesUnpairedSurrogatesAsThreeBytes)
{
    EXPECT_EQ(utf8_from_utf16(u"\xD800"), "\xED\xA0\x80");
    EXPECT_EQ(utf8_from_utf16(u"\xDFFF" u"a"), "\xED\xBF\xBF" "a");
    EXPECT_EQ(utf8_from_utf16(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80");  // a pair is one code point
}

TEST(Utf16FromUtf8, GivesTheReplacementCharacterForEachByteOfNoValidSequence)
{
    struct Case {
        std::string_view bytes;
        std::u16string expected;
    };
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
        little_endian.push_back(static_cast<char>(unit & 0xFF));
        little_endian.push_back(static_cast<char>(unit >> 8));
    }
    std::string bytes(text.size() * 3, '\0');
    char* in = little_endian.data();
    std::size_t in_left = little_endian.size();
    char* out = bytes.data();
    std::size_t out_left = bytes.size();
    const std::size_t result = iconv(converter, &in, &in_left, &out, &out_left);
    EXPECT_NE(result, static_cast<std::size_t>(-1));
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
            const std::uint32_t value = code_point(random) % (i % 2 == 0 ? 0x800u : 0x110000u);
            if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) {
                continue;
            }
            if (value < 0x10000) {
                text.push_back(static_cast<char16_t>(value));
            } else {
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
