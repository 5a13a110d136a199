/*
 * Runs the built tool on files in a fresh scratch directory and compares its exit status, its two
 * output streams and the files it leaves with exact expectations. Status 0 comes with silent
 * streams, 1 means a wrong number of arguments and is told on standard output, and 2 means a file
 * the run cannot use and is told on standard error. One table pairs inputs with outputs; a second
 * describes unusable files, and its refusals run again under a range of descriptor limits. For
 * these troubles the order matters: make the files, take a snapshot, age the directories, run the
 * tool, then compare.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "numeric/value_formatter.hpp"
#include "process_runner.hpp"
#include "reference_lines.hpp"
#include "tool_runner.hpp"
#include "trouble_lines.hpp"

namespace annotate::testing {
namespace {

using namespace std::string_literals;

// One successful run: the bytes of the input and table files, the third argument, and the bytes
// the tool must write.
struct Case {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // A text with zero bytes in it needs the s suffix on its literal; built from a plain literal,
    // the string would stop at the first zero.
    std::string input;
    // An empty string is not the same as no value: it still writes m-m.dat, with no bytes in it.
    std::optional<std::string> reference;  // no m-m.dat when empty
    // Kept as text and handed to the tool as it stands, so that rows can try "3.9", "4xyz", "+INF"
    // or nothing at all.
    std::string key_length;
    // Line feeds come out as CR LF. A last line without one gains CR LF only when a value is
    // added: "A001 last" becomes "A001 last 1200.0\r\n", but "Z last" stays bare.
    std::string expected_output;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing test would print the parameter's raw bytes instead of its name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The texts of the infinities, as the formatter's own tests fix them.
const std::string plus_infinity(numeric::format_value(std::numeric_limits<float>::infinity()).view());
// The std::string constructor copies the characters within this statement, so nothing here depends
// on how long the formatter's result lives.
const std::string minus_infinity(numeric::format_value(-std::numeric_limits<float>::infinity()).view());

// The expected values in the table fit amount times rate times 0.24: here 1000 * 5 * 0.24 =
// 1200.0, with rate 10 it is 2400.0, and 0.125 at rate 25 gives 0.75, shown as 0.8.
const std::string example_reference = reference_line("A001", "05", "000001000.00");
// Behind the four bytes of "A001" this makes a line of 300 characters, well beyond the row that
// tests 254.
const std::string long_tail(296, 'x');
// 150000 bytes: longer than two of the reader's blocks.
const std::string very_long_line = reference_line("A001", "05", "000001000.00", std::string(150000 - 40, 'y') + "\n");

// The rows copy the strings defined above, so those must stay above: objects of one source file
// are initialised in the order of their definitions. In the end mark row the literal is split
// after "\x1A" because a hex escape takes every hex digit that follows, and the "A00" of the key
// would be read as part of it.
const std::vector<Case> cases = {
    {"worked_example", "A001 widget\nA002 gadget\n", example_reference, "4",
     "A001 widget 1200.0\r\nA002 gadget\r\n"},
    {"crlf_lines_come_out_crlf", "A001 w\r\nB\r\n", example_reference, "4", "A001 w 1200.0\r\nB\r\n"},
    {"carriage_returns_inside_lines_are_dropped", "A0\r01 w\nB\rC\n", example_reference, "4",
     "A001 w 1200.0\r\nBC\r\n"},
    {"end_mark_ends_the_input", "A001 w\n\x1A" "A001 after\n", example_reference, "4", "A001 w 1200.0\r\n"},
    {"empty_input", "", example_reference, "4", ""},
    {"empty_reference_file", "A001 w\n", ""s, "4", "A001 w\r\n"},
    {"first_matching_line_wins_even_with_zero_value", "A001 w\n",
     reference_line("A001", "00", "1000") + reference_line("A001", "05", "1000"), "4", "A001 w\r\n"},
    {"later_line_found_after_misses", "A003 w\n",
     reference_line("A001", "05", "1000") + reference_line("A002", "05", "1000") +
         reference_line("A003", "10", "1000"),
     "4", "A003 w 2400.0\r\n"},
    {"keys_compare_case", "a001 w\n", example_reference, "4", "a001 w\r\n"},
    {"rate_99_shows_single_precision", "K w\n", reference_line("K", "99", "999999999999"), "1",
     "K w 23760000253952.0\r\n"},
    {"rate_25_amount_eighth_ties_to_even", "K w\n", reference_line("K", "25", "0.125"), "1", "K w  0.8\r\n"},
    {"negative_amount_annotates", "K w\n", reference_line("K", "05", "-1000"), "1", "K w -1200.0\r\n"},
    {"value_below_text_resolution_annotates", "K w\n", reference_line("K", "01", "0.0001"), "1",
     "K w  0.0\r\n"},
    {"rate_forms", "K w\nL w\nM w\n",
     reference_line("K", " 5", "1000") + reference_line("L", "5%", "1000") + reference_line("M", "  ", "1000"),
     "1", "K w 1200.0\r\nL w 1200.0\r\nM w\r\n"},
    {"amount_of_thirteen_digits_reads_twelve", "K w\n", reference_line("K", "01", "1000000000005"), "1",
     "K w 24000000000.0\r\n"},
    {"short_reference_line_has_no_amount", "AB\n", "AB\n"s, "5", "AB\r\n"},
    {"not_a_number_amount_leaves_line", "K w\n", reference_line("K", "05", "+NAN"), "1", "K w\r\n"},
    {"infinite_amount_annotates", "K w\nL w\n",
     reference_line("K", "05", "+INF") + reference_line("L", "05", "-INF"), "1",
     "K w " + plus_infinity + "\r\nL w " + minus_infinity + "\r\n"},
    {"infinite_amount_times_zero_rate_leaves_line", "K w\n", reference_line("K", "00", "+INF"), "1", "K w\r\n"},
    {"overflow_of_single_precision_is_infinite", "K w\nL w\n",
     reference_line("K", "99", "9.9e37") + reference_line("L", "99", "-9.9e37"), "1",
     "K w " + plus_infinity + "\r\nL w " + minus_infinity + "\r\n"},
    {"percent_and_shift_jis_pass_through", "A001 100%\x83\x5C\nZ 50%\x82\xA0\n", example_reference, "4",
     "A001 100%\x83\x5C 1200.0\r\nZ 50%\x82\xA0\r\n"},
    // Whole lines, whatever their length.
    {"last_line_without_line_feed_annotated", "A001 w\nA001 last", example_reference, "4",
     "A001 w 1200.0\r\nA001 last 1200.0\r\n"},
    {"last_line_without_line_feed_unchanged", "A001 w\nZ last", example_reference, "4",
     "A001 w 1200.0\r\nZ last"},
    {"line_of_254_characters_annotated_on_its_line", "A001" + std::string(250, 'x') + "\n", example_reference,
     "4", "A001" + std::string(250, 'x') + " 1200.0\r\n"},
    {"long_line_annotated_once_at_its_end", "A001" + long_tail + "\nA001 w\n", example_reference, "4",
     "A001" + long_tail + " 1200.0\r\nA001 w 1200.0\r\n"},
    {"long_line_copied_whole", "Z" + long_tail + long_tail + "\n", example_reference, "4",
     "Z" + long_tail + long_tail + "\r\n"},
    {"long_last_line_without_line_feed", "Z" + long_tail, example_reference, "4", "Z" + long_tail},
    {"long_reference_line_is_one_line", "A001 w\n",
     "B001" + std::string(251, 'y') + reference_line("A001", "05", "1000") + reference_line("A001", "10", "1000"),
     "4", "A001 w 2400.0\r\n"},
    {"reference_fields_of_a_long_line", "A001 w\n", reference_line("A001", "05", "1000", std::string(400, 'z') + "\n"),
     "4", "A001 w 1200.0\r\n"},
    {"reference_last_line_without_line_feed", "A001 w\n", reference_line("A001", "05", "1000", ""), "4",
     "A001 w 1200.0\r\n"},
    // Zero bytes are data; keys end at them.
    {"zero_byte_inside_line_is_kept", "A001 a\0b\n"s, example_reference, "4", "A001 a\0b 1200.0\r\n"s},
    {"zero_byte_shortens_keys", "A0\0x w\n"s, reference_line("A0\0y"s, "05", "1000"), "4",
     "A0\0x w 1200.0\r\n"s},
    // Key lengths.
    {"key_length_cut_toward_zero", "A001 w\n", example_reference, "3.9", "A001 w 1200.0\r\n"},
    {"key_length_with_trailing_letters", "A001 w\n", example_reference, "4xyz", "A001 w 1200.0\r\n"},
    {"empty_key_matches_first_line", "Q w\nR w\n", reference_line("C999", "10", "1000") + example_reference, "0",
     "Q w 2400.0\r\nR w 2400.0\r\n"},
    {"negative_key_length_is_empty_key", "Q w\n", reference_line("C999", "10", "1000"), "-1", "Q w 2400.0\r\n"},
    // An empty argument still counts as one: key length 0.
    {"empty_key_length_argument_is_zero", "Q w\n", reference_line("C999", "10", "1000"), "", "Q w 2400.0\r\n"},
    {"key_length_without_number_is_zero", "Q w\n", reference_line("C999", "10", "1000"), "abc", "Q w 2400.0\r\n"},
    {"not_a_number_key_length_is_zero", "Q w\n", reference_line("C999", "10", "1000"), "+NAN", "Q w 2400.0\r\n"},
    {"negative_not_a_number_key_length_is_zero", "Q w\n", reference_line("C999", "10", "1000"), "-NAN",
     "Q w 2400.0\r\n"},
    {"minus_infinity_key_length_is_empty_key", "Q w\n", reference_line("C999", "10", "1000"), "-INF",
     "Q w 2400.0\r\n"},
    {"plus_infinity_key_length_is_the_whole_line", "Q w\n" + example_reference,
     reference_line("Q", "10", "1000") + example_reference, "+INF",
     "Q w\r\n" + example_reference.substr(0, example_reference.size() - 1) + " 1200.0\r\n"},
    {"key_length_above_eleven", "ABCDEFGHIJKLMNO w\nABCDEFGHIJKLMNX w\n", reference_line("ABCDEFGHIJKLMNO", "05", "1000"),
     "15", "ABCDEFGHIJKLMNO w 1200.0\r\nABCDEFGHIJKLMNX w\r\n"},
    {"huge_key_length_is_the_whole_line", example_reference, example_reference, "1e10",
     example_reference.substr(0, example_reference.size() - 1) + " 1200.0\r\n"},
    {"short_line_key_includes_line_feed", "A0\n", "A0\n"s + reference_line("A0", "05", "1000"), "4", "A0\r\n"},
    // Keys longer than the reader's block, on the input line and the table line alike.
    {"key_longer_than_a_block_on_both_sides", very_long_line, "miss\n" + very_long_line, "100000",
     very_long_line.substr(0, very_long_line.size() - 1) + " 1200.0\r\n"},
    {"key_longer_than_a_block_differing_at_its_end", very_long_line,
     very_long_line.substr(0, very_long_line.size() - 2) + "z\n", "200000", very_long_line.substr(0, very_long_line.size() - 1) + "\r\n"},
};

// Needs no members: each test makes its own ScratchDirectory, so no row sees files from another.
class AnnotateCases : public ::testing::TestWithParam<Case> {};

// Runs once for each row of the cases table.
TEST_P(AnnotateCases, WritesExpectedOutput)
{
    const Case& c = GetParam();
    ScratchDirectory directory;
    directory.write("in.txt", c.input);
    // Tests whether a value is there, not whether the text is empty; the row with an empty table
    // file relies on this.
    if (c.reference) {
        directory.write("m-m.dat", *c.reference);
    }
    // The arguments are input, output and key length in that order. The table is not among them:
    // the tool looks for it under the fixed name m-m.dat.
    const ToolResult result = run_tool(directory, {"in.txt", "out.txt", c.key_length});
    // A check that does not stop the test, so the output is still compared after a bad status, and
    // the tool's own message is shown with the failure.
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(directory.read("out.txt"), c.expected_output);
    // A successful run says nothing on either stream.
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "");
}

// The last argument turns a row into its test name, for example
// Table/AnnotateCases.WritesExpectedOutput/empty_input.
INSTANTIATE_TEST_SUITE_P(Table, AnnotateCases, ::testing::ValuesIn(cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Arguments, WrongCountWritesMessageAndTouchesNothing)
{
    // None, one, two and four arguments: each count around the three that the tool takes.
    const std::vector<std::vector<std::string>> argument_lists = {
        {}, {"in.txt"}, {"in.txt", "out.txt"}, {"in.txt", "out.txt", "4", "extra"}};
    for (const auto& arguments : argument_lists) {
        // A new directory for each list, so an out.txt made by one run could not be blamed on the
        // next.
        ScratchDirectory directory;
        // The input exists, so a missing file cannot be the cause of the failure.
        directory.write("in.txt", "A001 w\n");
        const ToolResult result = run_tool(directory, arguments);
        EXPECT_EQ(result.status, 1);
        // Unlike the troubles with files further down, this message goes to standard output and
        // comes with status 1.
        EXPECT_EQ(result.standard_output, missing_arguments_bytes);
        // Holds the expected constant itself to its length; the comparison above would still pass
        // if the tool and the constant changed together.
        EXPECT_EQ(result.standard_output.size(), 28u);
        EXPECT_EQ(result.standard_error, "");
        EXPECT_FALSE(directory.exists("out.txt"));
    }
}

// The old file has 5000 bytes and the new text 15, so an output that was opened without being
// emptied would keep a tail of "o" characters.
TEST(Files, ExistingLongerOutputIsReplaced)
{
    ScratchDirectory directory;
    directory.write("in.txt", "A001 w\n");
    directory.write("m-m.dat", example_reference);
    directory.write("out.txt", std::string(5000, 'o'));
    EXPECT_EQ(run_tool(directory, {"in.txt", "out.txt", "4"}).status, 0);
    EXPECT_EQ(directory.read("out.txt"), "A001 w 1200.0\r\n");
}

// Only the output has to be a different file; input and table are both just read, so they may be
// one.
TEST(Files, InputMayBeTheReferenceFile)
{
    ScratchDirectory directory;
    // Both lines have the key A001, and the first match in the table wins. The second line
    // therefore also gets 1200.0, not the 2400.0 that its own rate of 10 would give.
    const std::string reference = reference_line("A001", "05", "1000") + reference_line("A001", "10", "1000");
    directory.write("m-m.dat", reference);
    EXPECT_EQ(run_tool(directory, {"m-m.dat", "out.txt", "4"}).status, 0);
    // Built again without the line feed, because the value stands between the text of the line and
    // its CR LF.
    const std::string first = reference_line("A001", "05", "1000", "");
    const std::string second = reference_line("A001", "10", "1000", "");
    EXPECT_EQ(directory.read("out.txt"), first + " 1200.0\r\n" + second + " 1200.0\r\n");
    EXPECT_EQ(directory.read("m-m.dat"), reference);
}

// A file the run cannot use: status 2 and one trouble line; a refused
// output, or an input that cannot be read, leaves every file as it was and
// makes none, and a table that cannot be read leaves every line unchanged.
enum class Table { present, missing, directory, dangling_link };

// Whose text stands after the name: the tool's own, the same everywhere, or
// the system's, which another build run through a runner words its own way
// (and there the system may fail another step of the same file). A refusal
// through a link that names nothing is the tool's own unless on Windows,
// where creating a name that exists, a link to nothing too, fails by itself.
enum class Reason { own, systems, systems_and_step, own_unless_windows };

// True for the two kinds in which the tool itself turns the output down. They differ only in whose
// words are expected on Windows, so both take part in the check of directory times and in the runs
// with few descriptors.
bool is_refusal(Reason reason)
{
    return reason == Reason::own || reason == Reason::own_unless_windows;
}

// One run that must end with status 2: the files to set up, the arguments, the message and what is
// left in out.txt.
struct Trouble {
    const char* name;
    // Decides what make_trouble_files puts at m-m.dat, if anything.
    Table table;
    bool old_output;  // out.txt holds "keep me" beforehand
    // The test reads the second entry as the output's name, so a row needs at least two.
    std::vector<std::string> arguments;
    // The name is shown as it was given on the command line, so "./in.txt" is not shortened to
    // "in.txt".
    std::string verb, role, shown_name, reason;  // the one trouble line, with this system's reason
    Reason reason_kind;
    // Always about the name out.txt, even when the arguments name another output. The row for
    // /dev/full therefore has no value here.
    std::optional<std::string> output;  // what out.txt holds afterwards; none: not there
};

void PrintTo(const Trouble& t, std::ostream* os) { *os << t.name; }

// The first line has the key of example_reference, so it would show 1200.0 if a table were used
// after all. The last line has no line feed, which must stay so when it is copied.
const std::string trouble_input = "A001 w\nA002 x\nlast";
const std::string trouble_input_unchanged = "A001 w\r\nA002 x\r\nlast";

// An output refused before anything is created or emptied.
Trouble refused_output(const char* name, const std::string& output, const std::string& same_as,
                       Table table = Table::present, Reason kind = Reason::own)
{
    // Must match the tool's wording exactly, since a refusal is compared as a whole line when the
    // tool runs directly.
    const std::string reason = "it is the same file as the " + same_as + " file";
    // The output name is used twice, as the argument and as the name in the message. No old
    // out.txt is made and none may be there afterwards.
    return {name, table, false, {"in.txt", output, "4"}, "create", "output", output, reason, kind, std::nullopt};
}

// The system's texts are taken on the machine that runs the tests, and each is copied into its row
// at once, because a later strerror call may overwrite the buffer. The two rows in which the table
// cannot be read expect status 2 and yet a complete output, with a single message although the
// input has three lines.
const std::vector<Trouble> troubles = {
    {"missing_input_leaves_old_output", Table::present, true, {"missing.txt", "out.txt", "4"}, "open", "input",
     "missing.txt", std::strerror(ENOENT), Reason::systems, "keep me"},
    {"missing_input_creates_no_output", Table::present, false, {"missing.txt", "out.txt", "4"}, "open", "input",
     "missing.txt", std::strerror(ENOENT), Reason::systems, std::nullopt},
    {"directory_as_input", Table::present, false, {"folder", "out.txt", "4"}, "open", "input", "folder",
     std::strerror(EISDIR), Reason::systems, std::nullopt},
    {"directory_as_output", Table::present, false, {"in.txt", "folder", "4"}, "create", "output", "folder",
     std::strerror(EISDIR), Reason::systems, std::nullopt},
    // Opening a directory for reading succeeds here, and its first read fails.
    {"directory_as_table_reported_once_lines_kept", Table::directory, false, {"in.txt", "out.txt", "4"}, "read",
     "reference", "m-m.dat", std::strerror(EISDIR), Reason::systems_and_step, trouble_input_unchanged},
    {"missing_table_reported_once_lines_kept", Table::missing, false, {"in.txt", "out.txt", "4"}, "open",
     "reference", "m-m.dat", std::strerror(ENOENT), Reason::systems, trouble_input_unchanged},
    refused_output("output_is_the_input", "in.txt", "input"),
    refused_output("output_is_the_input_by_another_path", "./in.txt", "input"),
    refused_output("output_is_a_hard_link_to_the_input", "hard.txt", "input"),
    refused_output("output_is_a_symbolic_link_to_the_input", "soft.txt", "input"),
    refused_output("output_is_the_table", "m-m.dat", "reference"),
    refused_output("output_is_a_hard_link_to_the_table", "table-link.dat", "reference"),
    // Created, the output would become the table: it is refused before it is
    // made (on Windows made for the check and removed again), so the next
    // run finds no table either.
    refused_output("output_named_like_the_missing_table", "m-m.dat", "reference", Table::missing),
    refused_output("output_named_like_the_missing_table_by_another_path", "./m-m.dat", "reference", Table::missing),
    refused_output("output_is_a_link_to_the_table_from_another_directory", "links/table", "reference"),
    refused_output("output_is_a_dot_link_to_the_table", "./dot-table", "reference"),
    refused_output("output_is_a_dangling_link_to_the_missing_table", "links/table", "reference", Table::missing,
                   Reason::own_unless_windows),
    refused_output("output_is_a_dangling_dot_link_to_the_missing_table", "./dot-table", "reference", Table::missing,
                   Reason::own_unless_windows),
    refused_output("output_is_what_a_dangling_table_link_names", "made-by-run.dat", "reference", Table::dangling_link),
    {"full_device_as_output", Table::present, false, {"in.txt", "/dev/full", "4"}, "write", "output", "/dev/full",
     std::strerror(ENOSPC), Reason::systems, std::nullopt},
};

// Every name below the directory with its kind and bytes, or the link's target.
std::map<std::string, std::string> snapshot(const ScratchDirectory& directory)
{
    // Sorted by name, so two snapshots compare equal whatever order the directory is listed in.
    std::map<std::string, std::string> entries;
    // Does not descend into links to directories, as that is the iterator's default.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory.path())) {
        // Lexically: relative() would follow a link to the file it names.
        const std::string name = entry.path().lexically_relative(directory.path()).string();
        // Must come before the directory test, which follows links: a link would otherwise be
        // recorded as what it names, and one that names nothing could not be read.
        if (entry.is_symlink()) {
            entries[name] = "link to " + std::filesystem::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            entries[name] = "directory";
        } else {
            // A hard link appears as a file of its own, so emptying the input through hard.txt
            // would show under both names.
            entries[name] = "file: " + directory.read(name);
        }
    }
    return entries;
}

// The directories' modification times, the top one's too: a file created
// and removed again changes its directory's. Set well in the past first, so
// that a change within the clock's resolution shows as well.
std::map<std::string, std::filesystem::file_time_type> aged_directory_times(const ScratchDirectory& directory)
{
    // The iterator lists only what lies below the directory, so the top one is put in by hand.
    std::vector<std::filesystem::path> directories = {directory.path()};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory.path())) {
        // is_directory() follows links, and setting a time through a link would change the
        // directory it names.
        if (entry.is_directory() && !entry.is_symlink()) {
            directories.push_back(entry.path());
        }
    }
    std::map<std::string, std::filesystem::file_time_type> times;
    // Ten years of 365 days back.
    const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 10);
    for (const auto& path : directories) {
        std::filesystem::last_write_time(path, long_ago);
        times[path.string()] = long_ago;
    }
    return times;
}

// Reads the times again for the directories recorded earlier. A directory made since has no entry
// of its own but changes its parent's time; one that has gone makes last_write_time throw, which
// fails the test.
std::map<std::string, std::filesystem::file_time_type> directory_times(
    const std::map<std::string, std::filesystem::file_time_type>& aged)
{
    std::map<std::string, std::filesystem::file_time_type> times;
    for (const auto& [path, time] : aged) {
        times[path] = std::filesystem::last_write_time(path);
    }
    return times;
}

// Starts from an empty directory, and the order counts: a hard link can only be made to a file
// that exists, while a symbolic link may name something that comes later or never.
void make_trouble_files(const ScratchDirectory& directory, const Trouble& t)
{
    directory.write("in.txt", trouble_input);
    std::filesystem::create_hard_link(directory.file("in.txt"), directory.file("hard.txt"));
    std::filesystem::create_symlink("in.txt", directory.file("soft.txt"));
    std::filesystem::create_directory(directory.file("folder"));
    // Links to where the table is or would be, from another directory and in "./" form.
    std::filesystem::create_directory(directory.file("links"));
    // A relative target is resolved from the directory that holds the link, so from links/ this
    // names the table at the top.
    std::filesystem::create_symlink("../m-m.dat", directory.file("links/table"));
    std::filesystem::create_symlink("./m-m.dat", directory.file("dot-table"));
    if (t.table == Table::dangling_link) {
        // Here m-m.dat is a link to a name that does not exist. An output called made-by-run.dat
        // would bring the table into being, which is why that row expects a refusal.
        std::filesystem::create_symlink("made-by-run.dat", directory.file("m-m.dat"));
    }
    // Table::missing has no branch: nothing is put at m-m.dat, and the links made above stay
    // without a target.
    if (t.table == Table::present) {
        directory.write("m-m.dat", example_reference);
        std::filesystem::create_hard_link(directory.file("m-m.dat"), directory.file("table-link.dat"));
    } else if (t.table == Table::directory) {
        std::filesystem::create_directory(directory.file("m-m.dat"));
    }
    if (t.old_output) {
        directory.write("out.txt", "keep me");
    }
}

class Troubles : public ::testing::TestWithParam<Trouble> {};

// Checks the message, then that nothing but out.txt has changed, and last out.txt itself.
TEST_P(Troubles, OneMessageAndNoOtherFileTouched)
{
    const Trouble& t = GetParam();
    // The runner is asked about first, since finding /dev/full on this machine says nothing about
    // the system the tool then runs on.
    if (t.arguments[1] == "/dev/full" && (runs_through_runner() || !std::filesystem::exists("/dev/full"))) {
        GTEST_SKIP() << "needs /dev/full on the tool's own system";
    }
    ScratchDirectory directory;
    make_trouble_files(directory, t);
    std::map<std::string, std::string> before = snapshot(directory);
    // Taken out of both snapshots because out.txt may rightly change; it is judged alone at the
    // end.
    before.erase("out.txt");
    // Must follow the making of the files, as each new name would renew its directory's time. Only
    // refusals are held to these times: a run that writes out.txt changes the directory anyway.
    const auto times_before = aged_directory_times(directory);

    const ToolResult result = run_tool(directory, t.arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standard_output, "");
    const std::string& error = result.standard_error;
    // The whole line is compared when the words are the tool's own, or when the tool shares this
    // system's error texts.
    if (t.reason_kind == Reason::own || !runs_through_runner()) {
        EXPECT_EQ(error, trouble_line(t.verb, t.role, t.shown_name, t.reason));
    } else {
        // When the failing step may differ, "read" may be "open" instead, so only the part before
        // the verb is fixed.
        const std::string start = t.reason_kind == Reason::systems_and_step
                                      ? "annotate: cannot "
                                      : trouble_start(t.verb, t.role, t.shown_name);
        // rfind with position 0 can match only at the start, so this is a test for a prefix.
        EXPECT_EQ(error.rfind(start, 0), 0u) << error;
        EXPECT_NE(error.find(" " + t.role + " file '" + t.shown_name + "': "), std::string::npos) << error;
        // Stops the test here, because size() - 2 would wrap around on a shorter text and substr
        // would throw.
        ASSERT_GE(error.size(), 2u) << error;
        EXPECT_EQ(error.substr(error.size() - 2), "\r\n");
        // The first line feed being the last byte proves that there is just one line.
        EXPECT_EQ(error.find('\n'), error.size() - 1) << "more than one line: " << error;
    }

    std::map<std::string, std::string> after = snapshot(directory);
    after.erase("out.txt");
    EXPECT_EQ(after, before);
    // A refusal is told before anything is made; on Windows the output is
    // created to be checked, and removed again.
    if (is_refusal(t.reason_kind) && !runs_through_runner()) {
        EXPECT_TRUE(directory_times(times_before) == times_before) << "a directory was changed";
    }
    // No value means that out.txt must not exist, which an empty file would not satisfy.
    if (t.output) {
        EXPECT_EQ(directory.read("out.txt"), *t.output);
    } else {
        EXPECT_FALSE(directory.exists("out.txt"));
    }
}

// Table is here only the first part of the test names and has nothing to do with the enum.
INSTANTIATE_TEST_SUITE_P(Table, Troubles, ::testing::ValuesIn(troubles),
                         [](const auto& test) { return std::string(test.param.name); });

// Picks out of the troubles table the rows that refused_output made; the others carry the system's
// reasons.
std::vector<Trouble> refusals()
{
    std::vector<Trouble> refused;
    for (const Trouble& t : troubles) {
        if (is_refusal(t.reason_kind)) {
            refused.push_back(t);
        }
    }
    return refused;
}

// Every refusal at every descriptor limit from the lowest at which the input
// opens up to a comfortable one: the output is refused, or short of
// descriptors cannot be created at all; either way no file changes, no link
// goes, no table is left behind and no directory is touched.
class RefusalsShortOfDescriptors : public ::testing::TestWithParam<Trouble> {};

// Repeats each refusal with 4 to 16 descriptors. Comparing files can itself need descriptors, and
// running out of them must not make the tool go on and damage a file.
TEST_P(RefusalsShortOfDescriptors, ChangeNoFileAtAnyLimit)
{
    if (runs_through_runner()) {
        GTEST_SKIP() << "limits the tool's own process";
    }
    const Trouble& t = GetParam();
    constexpr std::uint64_t lowest = 4;  // standard input, output and error, and the input
    constexpr std::uint64_t comfortable = 16;
    // Everything is set up anew for each limit, so damage done at one cannot hide or cause a
    // failure at the next.
    for (std::uint64_t limit = lowest; limit <= comfortable; ++limit) {
        // Adds the limit to each failure message inside the loop, which otherwise would not tell
        // the rounds apart.
        SCOPED_TRACE(::testing::Message() << "descriptor limit " << limit);
        ScratchDirectory directory;
        make_trouble_files(directory, t);
        const std::map<std::string, std::string> before = snapshot(directory);
        const auto times_before = aged_directory_times(directory);

        // The program comes first and its arguments after it. The command is put together here
        // because the limit is passed in the environment given to run_process.
        std::vector<std::string> command = {tool_executable()};
        command.insert(command.end(), t.arguments.begin(), t.arguments.end());
        ChildEnvironment environment;
        environment.descriptor_limit = limit;
        const ProcessResult result = run_process(directory.path(), command, environment);

        EXPECT_EQ(result.status, 2);
        const std::string refused = trouble_line(t.verb, t.role, t.shown_name, t.reason);
        // EMFILE is the error for a process that has used up its own descriptors.
        const std::string not_created = trouble_line("create", "output", t.shown_name, EMFILE);
        // Either message will do at any limit, so the test does not depend on how many descriptors
        // the check of the output takes.
        EXPECT_TRUE(result.standard_error == refused || result.standard_error == not_created) << result.standard_error;
        // Unlike in the test above, out.txt stays in the comparison: no refusal starts with one,
        // and none may leave one.
        EXPECT_EQ(snapshot(directory), before);
        EXPECT_TRUE(directory_times(times_before) == times_before) << "a directory was changed";
    }
}

// ValuesIn copies the rows, so the temporary vector may go afterwards.
INSTANTIATE_TEST_SUITE_P(Table, RefusalsShortOfDescriptors, ::testing::ValuesIn(refusals()),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace annotate::testing
