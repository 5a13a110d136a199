/*
 * Checks how a Windows-style command line is cut into arguments, one table row per rule or edge
 * case. Each row's UTF-16 line goes through split_command_line, the pieces are turned into UTF-8,
 * and the resulting list is compared with the row's expected one. The rows are independent and
 * share no state, so a new rule needs just a new row. The program name is parsed but does not
 * appear in the result.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/utf16.hpp"
#include "case_name.hpp"

namespace {

using annotate::platform::split_command_line;
using annotate::platform::utf8_from_utf16;
using Arguments = std::vector<std::string>;

// The arguments as UTF-8, as the tool carries them on Windows.
Arguments arguments_of(std::u16string_view command_line)
{
    // Stays empty when the line holds nothing or just a program name, which is what the first rows
    // expect.
    Arguments arguments;
    // Splitting comes before conversion, so quotes, backslashes and blanks are recognised as
    // UTF-16 code units, not as bytes.
    for (const std::u16string& argument : split_command_line(command_line)) {
        // An empty argument is appended like any other, so a pair of quotes standing alone still
        // counts as a position in the list.
        arguments.push_back(utf8_from_utf16(argument));
    }
    return arguments;
}

struct SplitCase {
    // Serves twice: as the source of the test's name and as the label in a failure message. Keep
    // it different from row to row, since googletest rejects duplicate test names.
    const char* what;
    // A view that owns nothing; the rows point it at string literals, which live as long as the
    // program.
    std::u16string_view command_line;
    // Ordinary narrow literals, so the compiler's execution character set must be UTF-8 for the
    // Japanese rows to match.
    Arguments expected;
};

// Backslashes are not paired: in a\\"b c" d the first stays and the second makes the quote
// literal, giving a\"b; the next quote then opens a stretch that runs to the end, giving c d.
// Literals are split after \x0B because a hex escape would otherwise swallow the following e. An
// unpaired surrogate is expected as its three-byte form, D800 as ED A0 80.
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
    // Comparing whole vectors checks number, order and bytes together, so a lost empty argument
    // fails too.
    EXPECT_EQ(arguments_of(c.command_line), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, SplitCommandLine, testing::ValuesIn(split_cases),
                         [](const testing::TestParamInfo<SplitCase>& test) {
                             // Without this generator googletest would number the cases, and
                             // inserting a row would shift the names of those after it.
                             return annotate::testing::case_name(test.param.what);
                         });

}  // namespace
