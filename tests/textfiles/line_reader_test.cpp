#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "../support/scratch_files.hpp"
#include "platform/file_access.hpp"
#include "textfiles/line_reader.hpp"

namespace {

using annotate::platform::File;
using annotate::platform::SystemError;
using annotate::testing::ScratchFiles;
using annotate::textfiles::line_reader;

constexpr char CR = '\r';
constexpr char LF = '\n';
constexpr char SUB = '\x1A';
constexpr std::size_t line_capacity = 256;

// What one read delivered and the end-of-file indicator after it; an empty
// piece stands for a read that delivered nothing.
struct Delivery {
    std::string piece;
    bool at_end;

    bool operator==(const Delivery&) const = default;
};

void PrintTo(const Delivery& delivery, std::ostream* out)
{
    *out << delivery.piece.size() << " bytes \"";
    for (const char c : delivery.piece) {
        if (c == LF) {
            *out << "\\n";
        } else if (c == CR) {
            *out << "\\r";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            *out << "\\x" << std::hex << int(c) << std::dec;
        } else {
            *out << c;
        }
    }
    *out << "\" " << (delivery.at_end ? "(set)" : "(clear)");
}

Delivery nothing_and_set()
{
    return {"", true};
}

std::string times(std::size_t count, char c)
{
    return std::string(count, c);
}

// One read: checks that the piece is followed by its zero byte and that
// nothing else was written, then tells what it delivered.
Delivery read_one(line_reader& reader, std::size_t capacity)
{
    constexpr char untouched = '#';
    std::vector<char> buffer(capacity + 16, untouched);
    const std::size_t count = reader.next_line(buffer.data(), capacity);
    EXPECT_LT(count, std::max<std::size_t>(capacity, 1));
    const std::size_t written = count == 0 ? 0 : count + 1;
    if (count > 0) {
        EXPECT_EQ(buffer[count], '\0') << "no zero byte after the piece";
    }
    EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(written), buffer.end(),
                            [](char c) { return c == untouched; }))
        << "bytes written beyond the piece and its zero byte";
    return {std::string(buffer.data(), count), reader.at_end()};
}

// Reads until the end-of-file indicator is set; every read after that one
// must deliver nothing.
std::vector<Delivery> read_all(line_reader& reader, std::size_t capacity = line_capacity)
{
    std::vector<Delivery> deliveries;
    for (int reads = 0; reads < 100000 && (deliveries.empty() || !deliveries.back().at_end); ++reads) {
        deliveries.push_back(read_one(reader, capacity));
    }
    EXPECT_EQ(read_one(reader, capacity), nothing_and_set()) << "a read after the end delivered bytes";
    return deliveries;
}

std::vector<Delivery> read_file(const std::string& name, std::size_t capacity = line_capacity)
{
    line_reader reader;
    EXPECT_FALSE(reader.open_for_reading(name.c_str()));
    std::vector<Delivery> deliveries = read_all(reader, capacity);
    EXPECT_FALSE(reader.failed());
    EXPECT_FALSE(reader.close_reader());
    return deliveries;
}

struct ReadingCase {
    const char* title;
    std::string content;
    std::vector<Delivery> deliveries;
};

std::vector<ReadingCase> reading_cases()
{
    const std::string with_nul{'A', '\0', 'B', LF};
    return {
        {"two lines", "A\nB\n", {{"A\n", false}, {"B\n", false}, nothing_and_set()}},
        {"unterminated last line", "A\nB", {{"A\n", false}, {"B", true}}},
        {"empty file", "", {nothing_and_set()}},
        {"carriage return line ends", "A\r\nB\r\n", {{"A\n", false}, {"B\n", false}, nothing_and_set()}},
        {"carriage return inside a line", "A\rB\n", {{"AB\n", false}, nothing_and_set()}},
        {"carriage returns without line feed", "A\rB\r", {{"AB", true}}},
        {"end mark after a line", "A\n\x1AQ\n", {{"A\n", false}, nothing_and_set()}},
        {"end mark inside a line", "A\nB\x1AQ\n", {{"A\n", false}, {"B", true}}},
        {"end mark first", "\x1A" "A\n", {nothing_and_set()}},
        {"zero byte inside a line", with_nul, {{with_nul, false}, nothing_and_set()}},
        {"300-byte line", times(300, 'x') + LF,
         {{times(255, 'x'), false}, {times(45, 'x') + LF, false}, nothing_and_set()}},
        {"254 bytes and line feed", times(254, 'x') + LF, {{times(254, 'x') + LF, false}, nothing_and_set()}},
        {"255 bytes and line feed", times(255, 'x') + LF,
         {{times(255, 'x'), false}, {"\n", false}, nothing_and_set()}},
        {"255 bytes and carriage return line feed", times(255, 'x') + "\r\n",
         {{times(255, 'x'), false}, {"\n", false}, nothing_and_set()}},
        {"255 bytes unterminated", times(255, 'x'), {{times(255, 'x'), false}, nothing_and_set()}},
        {"256 bytes unterminated", times(256, 'x'), {{times(255, 'x'), false}, {"x", true}}},
        {"bytes from 0x80 up and a cut two-byte character", times(254, 'x') + "\x82\xA0\xFF\n",
         {{times(254, 'x') + "\x82", false}, {"\xA0\xFF\n", false}, nothing_and_set()}},
    };
}

TEST(LineReader, DeliversPiecesAndSetsTheEndOfFileIndicatorAtTheRightRead)
{
    ScratchFiles scratch;
    for (const ReadingCase& reading : reading_cases()) {
        SCOPED_TRACE(reading.title);
        EXPECT_EQ(read_file(scratch.write("case", reading.content)), reading.deliveries);
    }
}

// Byte 511 of the file is the last byte of the first block, byte 512 the first
// of the second.
std::string first_block_ending_with(const std::string& tail)
{
    return times(200, 'a') + LF + times(311 - tail.size(), 'b') + tail;
}

TEST(LineReader, BlockBoundariesDoNotShow)
{
    ScratchFiles scratch;
    const std::vector<ReadingCase> cases = {
        {"carriage return at byte 511, line feed at 512", first_block_ending_with("\r") + "\ntail\n",
         {{times(200, 'a') + LF, false},
          {times(255, 'b'), false},
          {times(55, 'b') + LF, false},
          {"tail\n", false},
          nothing_and_set()}},
        {"carriage return at byte 511, end mark at 512", first_block_ending_with("\r") + "\x1Amore\n",
         {{times(200, 'a') + LF, false}, {times(255, 'b'), false}, {times(55, 'b'), true}}},
        {"end mark at byte 512 after a line feed", first_block_ending_with("\n") + "\x1Amore\n",
         {{times(200, 'a') + LF, false}, {times(255, 'b'), false}, {times(55, 'b') + LF, false},
          nothing_and_set()}},
        {"carriage return and end mark in the first block, more bytes after it",
         std::string("A\nBC\r\x1A") + times(600, 'x') + LF,
         {{"A\n", false}, {"BC", true}}},
        {"line across the boundary", times(400, 'c') + "\r\n" + times(300, 'd'),
         {{times(255, 'c'), false},
          {times(145, 'c') + LF, false},
          {times(255, 'd'), false},
          {times(45, 'd'), true}}},
        {"a block of nothing but carriage returns, then data", times(512, CR) + "B\n",
         {{"B\n", false}, nothing_and_set()}},
        {"a piece joined across blocks of carriage returns", times(1, 'A') + times(511 + 512 + 512, CR) + "B\n",
         {{"AB\n", false}, nothing_and_set()}},
        {"blocks of carriage returns up to the end", times(1, 'A') + times(2000, CR),
         {{"A", true}}},
    };
    for (const ReadingCase& reading : cases) {
        SCOPED_TRACE(reading.title);
        EXPECT_EQ(read_file(scratch.write("case", reading.content)), reading.deliveries);
    }
}

// The decoded data of a whole file, cut into pieces at once rather than block
// by block: an independent account of what the reader must deliver.
std::vector<Delivery> expected_pieces(const std::string& content, std::size_t capacity)
{
    std::string decoded = content.substr(0, content.find(SUB));
    decoded.erase(std::remove(decoded.begin(), decoded.end(), CR), decoded.end());
    const std::size_t room = capacity - 1;
    std::vector<Delivery> deliveries;
    std::size_t position = 0;
    while (position < decoded.size()) {
        const std::size_t line_end = decoded.find(LF, position);
        const std::size_t line_length =
            line_end == std::string::npos ? decoded.size() - position : line_end - position + 1;
        const std::size_t length = std::min(line_length, room);
        const bool runs_out = line_end == std::string::npos && length < room;
        deliveries.push_back({decoded.substr(position, length), runs_out});
        position += length;
        if (runs_out) {
            return deliveries;
        }
    }
    deliveries.push_back(nothing_and_set());
    return deliveries;
}

// Files of a few blocks, made of letters, line feeds, carriage returns, zero
// bytes, high bytes and, rarely, an end mark, read with several capacities.
TEST(LineReader, AgreesWithTheWholeFileDecodingForMixedContent)
{
    ScratchFiles scratch;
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
        for (const std::size_t capacity : {2u, 3u, 256u, 600u}) {
            SCOPED_TRACE("file " + std::to_string(file) + ", capacity " + std::to_string(capacity));
            EXPECT_EQ(read_file(name, capacity), expected_pieces(content, capacity));
        }
    }
}

TEST(LineReader, WritesOnlyThePieceAndItsZeroByte)
{
    ScratchFiles scratch;
    line_reader reader;
    ASSERT_FALSE(reader.open_for_reading(scratch.write("lines", "ABCDEFG\nXY\n").c_str()));
    std::array<char, line_capacity> buffer;
    buffer.fill('#');

    EXPECT_EQ(reader.next_line(buffer.data(), buffer.size()), 8u);
    EXPECT_EQ(reader.next_line(buffer.data(), buffer.size()), 3u);
    const std::string expected = std::string("XY\n") + '\0' + "EFG\n" + '\0' + times(line_capacity - 9, '#');
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), expected);

    // The read that finds the end writes nothing at all, position 0 included.
    EXPECT_EQ(reader.next_line(buffer.data(), buffer.size()), 0u);
    EXPECT_TRUE(reader.at_end());
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), expected);
    // Nor does any read after it.
    EXPECT_EQ(reader.next_line(buffer.data(), buffer.size()), 0u);
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), expected);
}

TEST(LineReader, SmallCapacitiesDeliverShortPieces)
{
    ScratchFiles scratch;
    const std::string name = scratch.write("small", "AB\nC");
    EXPECT_EQ(read_file(name, 2),
              (std::vector<Delivery>{{"A", false}, {"B", false}, {"\n", false}, {"C", false}, nothing_and_set()}));
    EXPECT_EQ(read_file(name, 3), (std::vector<Delivery>{{"AB", false}, {"\n", false}, {"C", true}}));
}

TEST(LineReader, CapacityWithoutRoomForAByteTakesNothing)
{
    ScratchFiles scratch;
    line_reader reader;
    ASSERT_FALSE(reader.open_for_reading(scratch.write("tiny", "AB\n").c_str()));
    char buffer[2] = {'#', '#'};
    EXPECT_EQ(reader.next_line(buffer, 1), 0u);
    EXPECT_EQ(reader.next_line(buffer, 0), 0u);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_FALSE(reader.at_end());
    EXPECT_EQ(read_all(reader), (std::vector<Delivery>{{"AB\n", false}, nothing_and_set()}));
}

TEST(LineReader, ReopeningStartsAfreshAtTheFirstByte)
{
    ScratchFiles scratch;
    const std::string name = scratch.write("again", "A\nB\x1AQ\n");
    const std::vector<Delivery> each_time = {{"A\n", false}, {"B", true}};
    line_reader reader;
    for (int open = 0; open < 3; ++open) {
        SCOPED_TRACE(open);
        ASSERT_FALSE(reader.open_for_reading(name.c_str()));
        EXPECT_FALSE(reader.at_end());
        EXPECT_EQ(read_all(reader), each_time);
        EXPECT_FALSE(reader.close_reader());
        EXPECT_FALSE(reader.is_open());
    }
    // Reopened without closing first: the earlier file is let go.
    ASSERT_FALSE(reader.open_for_reading(name.c_str()));
    EXPECT_EQ(read_one(reader, line_capacity), (Delivery{"A\n", false}));
    ASSERT_FALSE(reader.open_for_reading(name.c_str()));
    EXPECT_EQ(read_all(reader), each_time);
}

TEST(LineReader, TakesOverAnOpenedFile)
{
    ScratchFiles scratch;
    SystemError error;
    File file = File::open_existing_for_reading(scratch.write("given", "A\r\nB").c_str(), error);
    ASSERT_FALSE(error);
    line_reader reader;
    reader.open_for_reading(std::move(file));
    EXPECT_TRUE(reader.is_open());
    EXPECT_EQ(read_all(reader), (std::vector<Delivery>{{"A\n", false}, {"B", true}}));
}

TEST(LineReader, TwoReadersOfOneFileAreIndependent)
{
    ScratchFiles scratch;
    const std::string name = scratch.write("shared", "A\nB\n");
    line_reader first;
    line_reader second;
    ASSERT_FALSE(first.open_for_reading(name.c_str()));
    EXPECT_EQ(read_one(first, line_capacity), (Delivery{"A\n", false}));
    ASSERT_FALSE(second.open_for_reading(name.c_str()));
    EXPECT_EQ(read_all(second), (std::vector<Delivery>{{"A\n", false}, {"B\n", false}, nothing_and_set()}));
    EXPECT_EQ(read_all(first), (std::vector<Delivery>{{"B\n", false}, nothing_and_set()}));
}

TEST(LineReader, FileEmptiedBeforeTheFirstReadReadsAsEmpty)
{
    ScratchFiles scratch;
    const std::string name = scratch.write("emptied", "A\nB\n");
    line_reader reader;
    ASSERT_FALSE(reader.open_for_reading(name.c_str()));
    SystemError error;
    File writer = File::open_for_writing(name.c_str(), error);
    ASSERT_FALSE(error);
    ASSERT_FALSE(writer.make_empty());
    EXPECT_EQ(read_all(reader), std::vector<Delivery>{nothing_and_set()});
}

#ifndef _WIN32

TEST(LineReaderPosix, MissingFileGivesTheOpenError)
{
    ScratchFiles scratch;
    line_reader reader;
    EXPECT_EQ(reader.open_for_reading(scratch.name("missing").c_str()).code, ENOENT);
    EXPECT_FALSE(reader.is_open());
    EXPECT_FALSE(reader.at_end());
    EXPECT_FALSE(reader.failed());
}

TEST(LineReaderPosix, FailedReadEndsTheDataAndStaysKnown)
{
    ScratchFiles scratch;
    line_reader reader;
    ASSERT_FALSE(reader.open_for_reading(scratch.path().string().c_str()));
    char buffer[line_capacity] = {'#'};
    EXPECT_EQ(reader.next_line(buffer, sizeof buffer), 0u);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_TRUE(reader.at_end());
    EXPECT_TRUE(reader.failed());
    EXPECT_EQ(reader.error().code, EISDIR);
    EXPECT_EQ(reader.next_line(buffer, sizeof buffer), 0u);
    EXPECT_EQ(reader.error().code, EISDIR);

    // Opening another file clears the failure with the other flags.
    ASSERT_FALSE(reader.open_for_reading(scratch.write("fine", "A\n").c_str()));
    EXPECT_FALSE(reader.failed());
    EXPECT_FALSE(reader.error());
    EXPECT_EQ(read_all(reader), (std::vector<Delivery>{{"A\n", false}, nothing_and_set()}));
}

TEST(LineReaderPosix, FileOpenedForWritingOnlyFailsOnRead)
{
    ScratchFiles scratch;
    SystemError error;
    File write_only = File::open_for_writing(scratch.write("write-only", "A\n").c_str(), error);
    ASSERT_FALSE(error);
    line_reader reader;
    reader.open_for_reading(std::move(write_only));
    EXPECT_EQ(read_all(reader), std::vector<Delivery>{nothing_and_set()});
    EXPECT_EQ(reader.error().code, EBADF);
}

#endif

}  // namespace
