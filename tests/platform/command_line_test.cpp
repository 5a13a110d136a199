#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.hpp"

namespace {

using annotate::platform::split_command_line;
using Arguments = std::vector<std::string>;

// Lead bytes of Shift_JIS (code page 932).
bool is_shift_jis_lead_byte(unsigned char byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool is_never_lead_byte(unsigned char) { return false; }

struct SplitCase {
    const char* what;
    std::string_view command_line;
    Arguments expected;
};

// "表" in Shift_JIS: its second byte is the backslash's.
#define HYO "\x95\x5C"
// "パ" in Shift_JIS, a character without a backslash in it.
#define PA "\x83\x70"

const SplitCase split_cases[] = {
    {"nothing at all", "", {}},
    {"program name only", "annotate", {}},
    {"program name and blanks", "annotate  \t ", {}},
    {"three plain arguments", "annotate in.txt out.txt 4", {"in.txt", "out.txt", "4"}},
    {"runs of blanks and tabs separate once", "annotate \t a\t\tb  \t c \t", {"a", "b", "c"}},
    {"tab right after the program name", "annotate\ta", {"a"}},
    {"other control bytes do not separate", "annotate a\nb c\rd \x0B"
                                            "e",
     {"a\nb", "c\rd", "\x0B"
                      "e"}},
    {"quoted program name with blanks", "\"C:\\Program Files\\annotate.exe\" a b", {"a", "b"}},
    {"quoted program name ends at its closing quote", "\"annotate\"a b", {"a", "b"}},
    {"backslash before a quote in the program name has no effect",
     "\"C:\\tools\\\" a b", {"a", "b"}},
    {"quote inside an unquoted program name is part of it", "anno\"tate x\" a", {"x a"}},
    {"program name quote never closed", "\"annotate a b", {}},
    {"quoted argument keeps blanks and tabs", "annotate \"my file.txt\" \"a\tb\"", {"my file.txt", "a\tb"}},
    {"quotes inside a word", "annotate my\" \"file.txt pre\"fix\"post", {"my file.txt", "prefixpost"}},
    {"two quoted stretches in one argument", "annotate \"a b\"\"c d\" e", {"a bc d", "e"}},
    {"empty quotes give an empty argument", "annotate \"\" out 4", {"", "out", "4"}},
    {"empty quotes between separators", "annotate a \t\"\"\t b", {"a", "", "b"}},
    {"empty quotes at the end", "annotate a \"\"", {"a", ""}},
    {"empty quotes inside a word vanish", "annotate a\"\"b", {"ab"}},
    {"quote never closed runs to the end", "annotate \"a b\tc", {"a b\tc"}},
    {"backslash quote outside a stretch", "annotate a\\\"b c", {"a\"b", "c"}},
    {"backslash quote inside a stretch", "annotate \"a\\\" b\" c", {"a\" b", "c"}},
    {"backslash quote neither opens nor closes", "annotate \\\"a b\\\"", {"\"a", "b\""}},
    {"two backslashes before a quote", "annotate a\\\\\"b c\" d", {"a\\\"b", "c d"}},
    {"two backslashes stay", "annotate C:\\\\dir\\\\file", {"C:\\\\dir\\\\file"}},
    {"path backslashes stay", "annotate C:\\dir\\in.txt .\\out.txt", {"C:\\dir\\in.txt", ".\\out.txt"}},
    {"trailing backslash", "annotate dir\\ a\\", {"dir\\", "a\\"}},
    {"trailing backslashes", "annotate a\\\\\\", {"a\\\\\\"}},
    {"quoted trailing backslash escapes the closing quote", "annotate \"dir\\\" x", {"dir\" x"}},
    {"two backslashes cannot close a stretch", "annotate \"dir\\\\\" x", {"dir\\\" x"}},
    {"wildcards stay", "annotate *.txt ?.dat \"a*\"", {"*.txt", "?.dat", "a*"}},
    {"double-byte second byte before a quote", "annotate \"" HYO "\" b", {HYO, "b"}},
    {"double-byte second byte before a quote, inside a name", "annotate \"x " HYO "\" b", {"x " HYO, "b"}},
    {"double-byte second byte unquoted", "annotate " HYO ".txt " HYO, {HYO ".txt", HYO}},
    {"double-byte second byte then a backslash quote", "annotate " HYO "\\\"a", {HYO "\"a"}},
    {"double-byte characters without backslash", "annotate " PA PA " \"" PA " " PA "\"", {PA PA, PA " " PA}},
    {"double-byte character in a quoted program name", "\"" HYO "\" a", {"a"}},
    {"double-byte character in an unquoted program name", HYO " a", {"a"}},
    {"lead byte alone at the end", "annotate a\x95", {"a\x95"}},
    {"single-byte high bytes", "annotate \xA0\xDF\\\"", {"\xA0\xDF\""}},
};

class SplitCommandLine : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLine, GivesTheArgumentsAfterTheProgramName)
{
    const SplitCase& c = GetParam();
    EXPECT_EQ(split_command_line(c.command_line, is_shift_jis_lead_byte), c.expected) << c.what;
}

// The case's own words as the test's name.
std::string case_name(const testing::TestParamInfo<SplitCase>& info)
{
    std::string name;
    for (const char* p = info.param.what; *p != '\0'; ++p) {
        const bool alphanumeric = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9');
        name.push_back(alphanumeric ? *p : '_');
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, SplitCommandLine, testing::ValuesIn(split_cases), case_name);

// The lead-byte test is what keeps a second byte 0x5C from acting as a
// backslash: without it the same line splits differently.
TEST(SplitCommandLineLeadBytes, SecondByteIsABackslashOnlyWithoutTheLeadByteTest)
{
    const std::string_view line = "annotate \"" HYO "\" b";
    EXPECT_EQ(split_command_line(line, is_shift_jis_lead_byte), (Arguments{HYO, "b"}));
    EXPECT_EQ(split_command_line(line, is_never_lead_byte), (Arguments{"\x95\" b"}));
}

TEST(SplitCommandLineLeadBytes, LeadByteTakesAQuoteAsItsSecondByte)
{
    // No such pair exists in Shift_JIS, but the rule is byte-wise: the pair is
    // one character and its second byte is no quote.
    EXPECT_EQ(split_command_line("annotate \"\x95\" b\" c", is_shift_jis_lead_byte),
              (Arguments{"\x95\" b", "c"}));
}

}  // namespace
