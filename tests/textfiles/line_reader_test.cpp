#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "every_kernel.hpp"
#include "scratch_directory.hpp"
#include "platform/file.hpp"
#include "textfiles/line_reader.hpp"

namespace {

using annotate::platform::File;
using annotate::platform::SystemError;
using annotate::testing::ScratchDirectory;
using annotate::textfiles::BlockSearch;
using annotate::textfiles::LinePart;
using annotate::textfiles::LineReader;

constexpr char CR = '\r';
constexpr char LF = '\n';
constexpr char SUB = '\x1A';

std::string times(std::size_t count, char c)
{
    return std::string(count, c);
}

// Lines as strings, printed with their control bytes visible when a check fails.
struct Lines {
    std::vector<std::string> lines;
    bool operator==(const Lines&) const = default;
};

void PrintTo(const Lines& lines, std::ostream* out)
{
    *out << lines.lines.size() << " lines:";
    for (const std::string& line : lines.lines) {
        *out << " \"";
        for (const char c : line.substr(0, 80)) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == LF) {
                *out << "\\n";
            } else if (byte < 0x20 || byte >= 0x7F) {
                *out << "\\x" << std::hex << int(byte) << std::dec;
            } else {
                *out << c;
            }
        }
        *out << (line.size() > 80 ? "...\" (" + std::to_string(line.size()) + " bytes)" : "\"");
    }
}

// Reads every line, joining its parts, and checks how the parts come: none
// larger than the block, none empty, a line feed only at a line's end.
Lines read_lines(LineReader& reader, std::size_t block_size)
{
    Lines result;
    bool in_line = false;
    for (int parts = 0; parts < 1000000; ++parts) {
        const LinePart part = reader.next_part();
        if (part.bytes.empty()) {
            break;
        }
        EXPECT_LE(part.bytes.size(), block_size);
        if (!in_line) {
            result.lines.emplace_back();
        }
        result.lines.back().append(part.bytes);
        const std::size_t line_feed = part.bytes.find(LF);
        EXPECT_TRUE(line_feed == std::string::npos || line_feed + 1 == part.bytes.size())
            << "a line feed inside a part";
        in_line = !part.ends_line;
    }
    EXPECT_TRUE(reader.next_part().bytes.empty()) << "a part after the end";
    return result;
}

Lines read_file(const std::string& name, std::size_t block_size = LineReader::default_block_size)
{
    LineReader reader(block_size);
    EXPECT_FALSE(reader.open(name.c_str()));
    Lines lines = read_lines(reader, block_size);
    EXPECT_FALSE(reader.failed());
    EXPECT_FALSE(reader.close());
    return lines;
}

// The lines of a whole file decoded at once: an independent account of what
// the reader must deliver, whatever its block size.
Lines expected_lines(const std::string& content)
{
    std::string decoded = content.substr(0, content.find(SUB));
    decoded.erase(std::remove(decoded.begin(), decoded.end(), CR), decoded.end());
    Lines result;
    for (std::size_t position = 0; position < decoded.size();) {
        const std::size_t line_feed = decoded.find(LF, position);
        const std::size_t end = line_feed == std::string::npos ? decoded.size() : line_feed + 1;
        result.lines.push_back(decoded.substr(position, end - position));
        position = end;
    }
    return result;
}

struct ReadingCase {
    const char* title;
    std::string content;
    std::vector<std::string> lines;
};

// Appended, not joined by +: GCC 12's link-time optimisation falsely flags
// a temporary string joined to a character with -Wstringop-overflow.
std::string line_of_x(std::size_t size, std::string_view end)
{
    std::string line = times(size, 'x');
    line.append(end);
    return line;
}

std::vector<ReadingCase> reading_cases()
{
    const std::string with_nul{'A', '\0', 'B', LF};
    return {
        {"two lines", "A\nB\n", {"A\n", "B\n"}},
        {"unterminated last line", "A\nB", {"A\n", "B"}},
        {"empty file", "", {}},
        {"carriage return line ends", "A\r\nB\r\n", {"A\n", "B\n"}},
        {"carriage return inside a line", "A\rB\n", {"AB\n"}},
        {"carriage returns without line feed", "A\rB\r", {"AB"}},
        {"end mark after a line", "A\n\x1AQ\n", {"A\n"}},
        {"end mark inside a line", "A\nB\x1AQ\n", {"A\n", "B"}},
        {"end mark first", "\x1A" "A\n", {}},
        {"only carriage returns", "\r\r\r", {}},
        {"empty lines", "\n\r\n\n", {"\n", "\n", "\n"}},
        {"zero byte inside a line", with_nul, {with_nul}},
        {"300-byte line", line_of_x(300, "\n"), {line_of_x(300, "\n")}},
        {"255 bytes and carriage return line feed", line_of_x(255, "\r\n"), {line_of_x(255, "\n")}},
        {"bytes from 0x80 up", "\x82\xA0\xFF\n\x85", {"\x82\xA0\xFF\n", "\x85"}},
    };
}

TEST(LineReader, DeliversWholeLinesByTheTextRules)
{
    ScratchDirectory scratch;
    for (const ReadingCase& reading : reading_cases()) {
        SCOPED_TRACE(reading.title);
        const std::string name = scratch.write("case", reading.content);
        EXPECT_EQ(read_file(name), Lines{reading.lines});
        EXPECT_EQ(expected_lines(reading.content), Lines{reading.lines}) << "the model disagrees";
    }
}

// The bytes around which block boundaries are placed.
std::vector<std::string> boundary_edges()
{
    return {
        "a\r\nb\n", "ab\r\x1Azz\n", "\x1A" "more\n", "\r\r\r\rc\n", "\r\n\r\n", "d\r",
        times(30, 'x') + "\r\n" + times(17, 'y'), std::string("n\0l\n", 4), "\n\n\x1A",
    };
}

// Edge cases placed after every length of prefix, read with every small
// block size: each block boundary falls at every position of each of them.
TEST(LineReader, BlockBoundariesNeverShow)
{
    ScratchDirectory scratch;
    for (const std::string& edge : boundary_edges()) {
        for (std::size_t prefix = 0; prefix <= 12; ++prefix) {
            const std::string content = times(prefix, 'p') + (prefix % 3 == 0 ? "\n" : "") + edge + "tail\n";
            const std::string name = scratch.write("edge", content);
            for (std::size_t block_size = 1; block_size <= 16; ++block_size) {
                SCOPED_TRACE("prefix " + std::to_string(prefix) + ", block " + std::to_string(block_size));
                EXPECT_EQ(read_file(name, block_size), expected_lines(content));
            }
        }
    }
}

// Files of a few blocks of letters, line feeds, carriage returns, zero bytes,
// high bytes and, rarely, an end mark, read with several block sizes.
TEST(LineReader, AgreesWithTheWholeFileDecodingForMixedContent)
{
    ScratchDirectory scratch;
    std::uint32_t state = 12345;
    const auto next_random = [&state] {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFF;
    };
    const char alphabet[] = {'x', 'y', LF, CR, CR, '\0', '\xFF', '\x85'};
    for (int file = 0; file < 60; ++file) {
        std::string content(next_random() % 2500, 'x');
        for (char& c : content) {
            const unsigned pick = next_random() % 64;
            c = pick < 8 ? alphabet[pick] : (pick < 60 ? 'x' : (pick < 63 ? CR : LF));
        }
        if (file % 5 == 0 && !content.empty()) {
            content[next_random() % content.size()] = SUB;
        }
        const std::string name = scratch.write("mixed", content);
        for (const std::size_t block_size : {1u, 2u, 7u, 64u, 255u, 512u, 4096u}) {
            SCOPED_TRACE("file " + std::to_string(file) + ", block " + std::to_string(block_size));
            EXPECT_EQ(read_file(name, block_size), expected_lines(content));
        }
    }
}

TEST(LineReader, LinesLongerThanTheBlockComeInParts)
{
    ScratchDirectory scratch;
    LineReader reader(8);
    ASSERT_FALSE(reader.open(scratch.write("long", "ab\n" + times(20, 'x') + "\ncd").c_str()));
    struct Part {
        std::string bytes;
        bool ends_line;
        bool operator==(const Part&) const = default;
    };
    std::vector<Part> parts;
    for (LinePart part = reader.next_part(); !part.bytes.empty(); part = reader.next_part()) {
        parts.push_back({std::string(part.bytes), part.ends_line});
    }
    const std::vector<Part> expected = {
        {"ab\n", true}, {times(8, 'x'), false}, {times(8, 'x'), false}, {"xxxx\n", true}, {"cd", true}};
    EXPECT_EQ(parts, expected);
}

// The raw parts keep the carriage returns and fall on the same lines.
TEST(LineReader, RawPartsKeepCarriageReturns)
{
    ScratchDirectory scratch;
    LineReader reader(4);
    ASSERT_FALSE(reader.open(scratch.write("raw", "A\r\nBC\rDEF\nG\r\x1A\r\n").c_str()));
    std::vector<std::pair<std::string, bool>> parts;
    for (LinePart part = reader.next_raw_part(); !part.bytes.empty(); part = reader.next_raw_part()) {
        parts.emplace_back(part.bytes, part.ends_line);
    }
    const std::vector<std::pair<std::string, bool>> expected = {
        {"A\r\n", true}, {"BC\rD", false}, {"EF\n", true}, {"G\r", true}};
    EXPECT_EQ(parts, expected);

    // A rest of nothing but carriage returns is no line.
    ASSERT_FALSE(reader.open(scratch.write("raw", "A\n\r\r").c_str()));
    EXPECT_EQ(reader.next_raw_part().bytes, "A\n");
    EXPECT_TRUE(reader.next_raw_part().bytes.empty());
}

// Every read goes to one page-aligned address: the first line of a file
// begins there, and a line carried over from the block before ends its
// carried bytes there.
TEST(LineReader, ReadsToAPageAlignedAddress)
{
    ScratchDirectory scratch;
    const auto offset_in_page = [](LinePart part, std::size_t carried) {
        return (reinterpret_cast<std::uintptr_t>(part.bytes.data()) + carried) % LineReader::read_alignment;
    };
    for (const std::size_t block_size : {64u, 100u, 4096u, 65536u}) {
        SCOPED_TRACE(block_size);
        // The second line begins two bytes before the end of the first block.
        const std::string first = times(block_size - 3, 'a') + LF;
        LineReader reader(block_size);
        ASSERT_FALSE(reader.open(scratch.write("aligned", first + "bcdefg\n").c_str()));
        const LinePart first_part = reader.next_raw_part();
        EXPECT_EQ(first_part.bytes, first);
        EXPECT_EQ(offset_in_page(first_part, 0), 0u);
        const LinePart second_part = reader.next_raw_part();
        EXPECT_EQ(second_part.bytes, "bcdefg\n");
        EXPECT_EQ(offset_in_page(second_part, 2), 0u);
    }
}

// Lines as they lie in the file: the data up to its first end mark, cut
// after each line feed. The carriage returns that end a last line without a
// line feed are left out: they are dropped when they come as a part of their
// own, and a rest of nothing but carriage returns is no line.
void drop_last_carriage_returns(std::vector<std::string>& lines)
{
    if (!lines.empty() && lines.back().back() != LF) {
        lines.back().erase(lines.back().find_last_not_of(CR) + 1);
        if (lines.back().empty()) {
            lines.pop_back();
        }
    }
}

std::vector<std::string> raw_lines(const std::string& content)
{
    const std::string data = content.substr(0, content.find(SUB));
    std::vector<std::string> lines;
    for (std::size_t position = 0; position < data.size();) {
        const std::size_t end = std::min(data.find(LF, position), data.size() - 1) + 1;
        lines.push_back(data.substr(position, end - position));
        position = end;
    }
    drop_last_carriage_returns(lines);
    return lines;
}

// A line that the search may pass over: its carriage returns, if any, are
// one right before its line feed, and without it, it does not begin with
// the prefix.
bool may_pass_over(std::string line, const std::string& prefix)
{
    const std::size_t carriage_return = line.find(CR);
    if (carriage_return != std::string::npos && carriage_return + 2 != line.size()) {
        return false;
    }
    line.erase(std::remove(line.begin(), line.end(), CR), line.end());
    return line.compare(0, prefix.size(), prefix) != 0 || line.size() < prefix.size();
}

class LineReaderSearch : public annotate::testing::WithEveryKernel {
protected:
    // Reads the whole file with the search, and checks that the lines handed
    // out, joined from their parts, are the file's lines less some that may
    // be passed over; with an empty prefix or one with a line feed, all.
    void expect_nothing_hidden(const std::string& name, const std::string& content, const std::string& prefix,
                               std::size_t block_size)
    {
        LineReader reader(block_size, search());
        ASSERT_FALSE(reader.open(name.c_str()));
        std::vector<std::string> handed_out;
        bool in_line = false;
        for (LinePart part = reader.next_raw_part(prefix); !part.bytes.empty();
             part = reader.next_raw_part(prefix)) {
            ASSERT_LE(part.bytes.size(), block_size);
            if (!in_line) {
                handed_out.emplace_back();
            }
            handed_out.back().append(part.bytes);
            in_line = !part.ends_line;
        }
        drop_last_carriage_returns(handed_out);
        const bool passes_over = !prefix.empty() && prefix.find(LF) == std::string::npos;
        auto next = handed_out.begin();
        for (const std::string& line : raw_lines(content)) {
            if (next != handed_out.end() && *next == line) {
                ++next;
            } else {
                ASSERT_TRUE(passes_over && may_pass_over(line, prefix))
                    << "passed over " << ::testing::PrintToString(line);
            }
        }
        EXPECT_TRUE(next == handed_out.end()) << "a line that is not in the file: " << ::testing::PrintToString(*next);
    }

    ScratchDirectory scratch;
};

// The edge cases of the block boundaries, and lines with the prefix and
// near it, after every length of prefix, with every small block size.
TEST_P(LineReaderSearch, HidesNoLineThatMayBeginWithThePrefix)
{
    std::vector<std::string> edges = boundary_edges();
    edges.insert(edges.end(), {"K1\r\n", "K\r1\n", "\rK1\n", "K1\rx\n", "K1", "K\n1\n", "xK1\n", "K1K1\nK1\n"});
    for (const std::string& edge : edges) {
        for (std::size_t prefix = 0; prefix <= 12; ++prefix) {
            const std::string content = times(prefix, 'p') + (prefix % 3 == 0 ? "\n" : "") + edge + "\nK1 one\r\nx\nK1 two\n";
            const std::string name = scratch.write("edge", content);
            for (const std::string key : {"K1", "K", "K1 t", "", "K\n"}) {
                for (std::size_t block_size = 1; block_size <= 17; ++block_size) {
                    SCOPED_TRACE(::testing::PrintToString(content) + ", prefix " + ::testing::PrintToString(key) +
                                 ", block " + std::to_string(block_size));
                    expect_nothing_hidden(name, content, key, block_size);
                }
            }
        }
    }
}

// Tables of many lines with carriage returns anywhere, long lines and end
// marks, with blocks of a few bytes to more than the file.
TEST_P(LineReaderSearch, HidesNoLineOfMixedTables)
{
    std::mt19937 random(4711);
    const auto below = [&random](std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random); };
    for (int file = 0; file < 40; ++file) {
        std::string content;
        for (std::size_t lines = below(400); lines > 0; --lines) {
            // Appended, not "K" + a temporary string: GCC 12 warns falsely (-Wrestrict) on that when it optimises.
            std::string line = std::string("K").append(std::to_string(below(30)));
            line.append(below(5) == 0 ? below(300) : below(40), 'x');
            if (below(8) == 0) {
                line.insert(below(line.size() + 1), 1, CR);
            }
            content += line + (below(2) == 0 ? "\r\n" : "\n");
        }
        if (file % 7 == 6 && !content.empty()) {
            content[below(content.size())] = SUB;
        }
        const std::string name = scratch.write("mixed", content);
        for (const std::size_t block_size : {3u, 40u, 41u, 255u, 4096u, 65536u}) {
            for (const std::string key : {"K1", "K17", "K2x", "K"}) {
                SCOPED_TRACE("file " + std::to_string(file) + ", block " + std::to_string(block_size) + ", prefix " + key);
                expect_nothing_hidden(name, content, key, block_size);
            }
        }
    }
}

// The search does pass over lines: in one block it goes from the start of
// the data, its first line passed over too, straight to the line with the
// prefix, and then to the end.
TEST_P(LineReaderSearch, PassesOverLinesWithoutThePrefix)
{
    std::string content;
    for (int n = 0; n < 1000; ++n) {
        content.append("K").append(std::to_string(10000 + n)).append(" item\r\n");
    }
    const std::string name = scratch.write("table", content);
    LineReader reader(LineReader::default_block_size, search());
    ASSERT_FALSE(reader.open(name.c_str()));
    std::vector<std::string> handed_out;
    for (LinePart part = reader.next_raw_part("K10500");
         !part.bytes.empty(); part = reader.next_raw_part("K10500")) {
        handed_out.emplace_back(part.bytes);
    }
    const std::vector<std::string> expected = {"K10500 item\r\n"};
    EXPECT_EQ(handed_out, expected);
}

ANNOTATE_WITH_EVERY_KERNEL(LineReaderSearch);

TEST(LineReader, ReadsNothingAfterTheEndOfTheData)
{
    ScratchDirectory scratch;
    for (const std::string content : {"A\nB", "A\n", "A\n\x1A"}) {
        SCOPED_TRACE(content);
        const std::string name = scratch.write("growing", content);
        LineReader reader;
        ASSERT_FALSE(reader.open(name.c_str()));
        const Lines lines = read_lines(reader, LineReader::default_block_size);
        // Bytes that arrive once the data has ended are not read.
        std::ofstream(name, std::ios::app | std::ios::binary) << "late\n";
        EXPECT_TRUE(reader.next_part().bytes.empty());
        EXPECT_EQ(lines, expected_lines(content));
    }
}

TEST(LineReader, ReopeningStartsAfreshAtTheFirstByte)
{
    ScratchDirectory scratch;
    const std::string name = scratch.write("again", "A\nB\x1AQ\n");
    const Lines each_time{{"A\n", "B"}};
    LineReader reader;
    for (int open = 0; open < 3; ++open) {
        SCOPED_TRACE(open);
        ASSERT_FALSE(reader.open(name.c_str()));
        EXPECT_EQ(read_lines(reader, LineReader::default_block_size), each_time);
        EXPECT_FALSE(reader.close());
    }
    // Reopened without closing first: the earlier file is let go.
    ASSERT_FALSE(reader.open(name.c_str()));
    EXPECT_EQ(reader.next_part().bytes, "A\n");
    ASSERT_FALSE(reader.open(name.c_str()));
    EXPECT_EQ(read_lines(reader, LineReader::default_block_size), each_time);
}

TEST(LineReader, TakesOverAnOpenedFile)
{
    ScratchDirectory scratch;
    annotate::platform::Result<File> opened = File::open_for_reading(scratch.write("given", "A\r\nB").c_str());
    ASSERT_FALSE(opened.error);
    File file = std::move(opened.value);
    LineReader reader;
    reader.open(std::move(file));
    EXPECT_EQ(read_lines(reader, LineReader::default_block_size), (Lines{{"A\n", "B"}}));
}

TEST(LineReader, TwoReadersOfOneFileAreIndependent)
{
    ScratchDirectory scratch;
    const std::string name = scratch.write("shared", "A\nB\n");
    LineReader first(2);
    LineReader second(2);
    ASSERT_FALSE(first.open(name.c_str()));
    EXPECT_EQ(first.next_part().bytes, "A\n");
    ASSERT_FALSE(second.open(name.c_str()));
    EXPECT_EQ(read_lines(second, 2), (Lines{{"A\n", "B\n"}}));
    EXPECT_EQ(read_lines(first, 2), (Lines{{"B\n"}}));
}

TEST(LineReader, FileEmptiedBeforeTheFirstReadReadsAsEmpty)
{
    ScratchDirectory scratch;
    const std::string name = scratch.write("emptied", "A\nB\n");
    LineReader reader;
    ASSERT_FALSE(reader.open(name.c_str()));
    annotate::platform::Result<annotate::platform::WritableFile> writer =
        annotate::platform::open_writable(name.c_str());
    ASSERT_FALSE(writer.error);
    ASSERT_FALSE(writer.value.file.make_empty());
    EXPECT_EQ(read_lines(reader, LineReader::default_block_size), Lines{});
}

#ifndef _WIN32

TEST(LineReaderPosix, MissingFileGivesTheOpenError)
{
    ScratchDirectory scratch;
    LineReader reader;
    EXPECT_EQ(reader.open(scratch.file("missing").c_str()).code, ENOENT);
    EXPECT_FALSE(reader.failed());
}

TEST(LineReaderPosix, FailedReadEndsTheDataAndStaysKnown)
{
    ScratchDirectory scratch;
    LineReader reader;
    ASSERT_FALSE(reader.open(scratch.path().c_str()));
    EXPECT_TRUE(reader.next_part().bytes.empty());
    EXPECT_TRUE(reader.failed());
    EXPECT_EQ(reader.error().code, EISDIR);
    EXPECT_TRUE(reader.next_part().bytes.empty());
    EXPECT_EQ(reader.error().code, EISDIR);

    // Opening another file clears the failure.
    ASSERT_FALSE(reader.open(scratch.write("fine", "A\n").c_str()));
    EXPECT_FALSE(reader.failed());
    EXPECT_FALSE(reader.error());
    EXPECT_EQ(read_lines(reader, LineReader::default_block_size), (Lines{{"A\n"}}));
}

TEST(LineReaderPosix, FileOpenedForWritingOnlyFailsOnRead)
{
    ScratchDirectory scratch;
    annotate::platform::Result<annotate::platform::WritableFile> write_only =
        annotate::platform::open_writable(scratch.write("write-only", "A\n").c_str());
    ASSERT_FALSE(write_only.error);
    LineReader reader;
    reader.open(std::move(write_only.value.file));
    EXPECT_EQ(read_lines(reader, LineReader::default_block_size), Lines{});
    EXPECT_EQ(reader.error().code, EBADF);
}

#endif

}  // namespace
