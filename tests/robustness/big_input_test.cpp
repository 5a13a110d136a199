// Inputs far larger than any buffer of the tool, each run in a few MiB of
// memory: a file of more than 2^32 bytes, 200 MB of short lines, a single
// line of 1 GiB, and a reference table whose first line is 256 MiB long.
// The files are generated here and checked as streams, never held whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "tool_runner.hpp"
#include "process_runner.hpp"

namespace annotate::testing {
namespace {

constexpr std::uint64_t kib = 1024;
constexpr std::uint64_t mib = 1024 * kib;
constexpr std::uint64_t gib = 1024 * mib;

const std::string reference = "A001                   05  000001000.00\n"
                              "A002                   10  1000        \n";

// Writes a file through a large buffer of its own.
class StreamWriter {
public:
    explicit StreamWriter(const std::string& path)
        : descriptor_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600))
    {
        if (descriptor_ < 0) {
            throw std::runtime_error("cannot create " + path);
        }
        buffer_.reserve(buffer_size);
    }
    ~StreamWriter() { finish(); }

    void write(std::string_view bytes)
    {
        if (buffer_.size() + bytes.size() > buffer_size) {
            drain();
        }
        if (bytes.size() > buffer_size) {
            write_out(bytes);
        } else {
            buffer_.append(bytes);
        }
    }

    void finish()
    {
        if (descriptor_ >= 0) {
            drain();
            ::close(descriptor_);
            descriptor_ = -1;
        }
    }

private:
    static constexpr std::size_t buffer_size = 4 * mib;

    void drain()
    {
        write_out(buffer_);
        buffer_.clear();
    }

    void write_out(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
            if (written <= 0) {
                throw std::runtime_error(std::string("cannot write test file: ") + std::strerror(errno));
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }

    int descriptor_;
    std::string buffer_;
};

// Reads a file and compares it, piece by piece, with the bytes it should hold.
class StreamChecker {
public:
    explicit StreamChecker(const std::string& path) : descriptor_(::open(path.c_str(), O_RDONLY))
    {
        if (descriptor_ < 0) {
            throw std::runtime_error("cannot open " + path);
        }
        buffer_.resize(4 * mib);
    }
    ~StreamChecker() { ::close(descriptor_); }

    // False when the file's next bytes differ from expected or run out first.
    bool next_bytes_are(std::string_view expected)
    {
        while (!expected.empty()) {
            if (position_ == filled_ && !fill()) {
                return false;
            }
            const std::size_t count = std::min(expected.size(), filled_ - position_);
            if (std::memcmp(buffer_.data() + position_, expected.data(), count) != 0) {
                return false;
            }
            position_ += count;
            consumed_ += count;
            expected.remove_prefix(count);
        }
        return true;
    }

    bool at_end() { return position_ == filled_ && !fill(); }
    std::uint64_t consumed() const { return consumed_; }

private:
    bool fill()
    {
        const ssize_t got = ::read(descriptor_, buffer_.data(), buffer_.size());
        position_ = 0;
        filled_ = got > 0 ? static_cast<std::size_t>(got) : 0;
        return filled_ > 0;
    }

    int descriptor_;
    std::vector<char> buffer_;
    std::size_t position_ = 0;
    std::size_t filled_ = 0;
    std::uint64_t consumed_ = 0;
};

std::uint64_t free_bytes(const std::string& path)
{
    struct statvfs status {};
    if (::statvfs(path.c_str(), &status) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

// Line i of the big input: a key (two found in m-m.dat, one not), the line's
// number, and a filler that differs from line to line, 64 KiB with the line
// feed; every seventh line ends in a carriage return and a line feed.
class BigInput {
public:
    static constexpr std::size_t line_length = 64 * kib;  // without a carriage return
    static constexpr std::uint64_t line_count = (4 * gib + 64 * mib) / line_length;

    std::string_view line(std::uint64_t index)
    {
        static const char* const keys[] = {"A001", "A002", "Z999"};
        text_ = keys[index % 3];
        text_ += " line " + std::to_string(index) + " ";
        text_.resize(line_length - 1, static_cast<char>('a' + index % 26));
        text_ += index % 7 == 0 ? "\r\n" : "\n";
        return text_;
    }

    std::string_view output_line(std::uint64_t index)
    {
        line(index);
        text_.erase(text_.find_first_of("\r\n"));
        static const char* const appended[] = {" 1200.0\r\n", " 2400.0\r\n", "\r\n"};
        text_ += appended[index % 3];
        return text_;
    }

    static constexpr std::string_view last_line = "A001 last line without a line feed";
    static constexpr std::string_view last_output_line = "A001 last line without a line feed 1200.0\r\n";

private:
    std::string text_;
};

// What the tool may hold at most, whatever the length of its lines: its
// blocks and buffers, the program and the C library.
constexpr long peak_limit_kib = 8 * 1024;

void expect_flat_run(const ProcessResult& result)
{
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_GT(result.peak_resident_kib, 0);
    EXPECT_LT(result.peak_resident_kib, peak_limit_kib) << "peak resident set in KiB";
    std::cout << "peak resident set: " << result.peak_resident_kib << " KiB\n";
}

TEST(BigInput, MoreThanFourGibibytesRunInFlatMemory)
{
    ScratchDirectory directory;
    const std::uint64_t input_size = BigInput::line_count * (BigInput::line_length + 1);
    ASSERT_GT(input_size, std::uint64_t{1} << 32);
    if (free_bytes(directory.path()) < 2 * input_size + gib) {
        GTEST_SKIP() << "needs " << (2 * input_size + gib) / gib << " GiB of free disk for the input and output";
    }
    directory.write("m-m.dat", reference);
    BigInput lines;
    {
        StreamWriter input(directory.file("in.txt"));
        for (std::uint64_t i = 0; i < BigInput::line_count; ++i) {
            input.write(lines.line(i));
        }
        input.write(BigInput::last_line);
    }

    expect_flat_run(run_process(directory.path(), {tool_executable(), "in.txt", "out.txt", "4"}));
    std::filesystem::remove(directory.file("in.txt"));

    StreamChecker output(directory.file("out.txt"));
    for (std::uint64_t i = 0; i < BigInput::line_count; ++i) {
        ASSERT_TRUE(output.next_bytes_are(lines.output_line(i)))
            << "line " << i << " differs, at output byte " << output.consumed();
    }
    EXPECT_TRUE(output.next_bytes_are(BigInput::last_output_line));
    EXPECT_TRUE(output.at_end()) << "output goes on after the last line";
    EXPECT_GT(output.consumed(), std::uint64_t{1} << 32);
}

TEST(BigInput, ShortLinesRunInFlatMemory)
{
    constexpr std::uint64_t line_count = 200 * 1000 * 1000 / (4 * kib);
    ScratchDirectory directory;
    if (free_bytes(directory.path()) < gib) {
        GTEST_SKIP() << "needs 1 GiB of free disk";
    }
    directory.write("m-m.dat", reference);
    const auto line = [](std::uint64_t index) {
        std::string text = index % 3 == 0 ? "A002" : "Z999";
        text += " line " + std::to_string(index) + " ";
        text.resize(4 * kib - 1, static_cast<char>('a' + index % 26));
        return text;
    };
    {
        StreamWriter input(directory.file("in.txt"));
        for (std::uint64_t i = 0; i < line_count; ++i) {
            input.write(line(i) + "\n");
        }
    }
    expect_flat_run(run_process(directory.path(), {tool_executable(), "in.txt", "out.txt", "4"}));
    StreamChecker output(directory.file("out.txt"));
    for (std::uint64_t i = 0; i < line_count; ++i) {
        ASSERT_TRUE(output.next_bytes_are(line(i) + (i % 3 == 0 ? " 2400.0\r\n" : "\r\n"))) << "line " << i;
    }
    EXPECT_TRUE(output.at_end());
}

// A pattern that repeats every 251 bytes, so that a lost or doubled part shows.
std::string repeating_filler(std::size_t length)
{
    std::string filler(length, ' ');
    for (std::size_t i = 0; i < filler.size(); ++i) {
        filler[i] = static_cast<char>('!' + i % 251 % 94);
    }
    return filler;
}

TEST(BigInput, LineOfOneGibibyteIsAnnotatedInFlatMemory)
{
    constexpr std::uint64_t line_length = gib;
    constexpr std::size_t chunk = 64 * mib;
    ScratchDirectory directory;
    if (free_bytes(directory.path()) < 3 * line_length) {
        GTEST_SKIP() << "needs 3 GiB of free disk";
    }
    directory.write("m-m.dat", reference);
    // Made anew for the check: the test's own memory must not count in the
    // tool's, whose process starts as a copy of this one.
    std::string filler = repeating_filler(chunk);
    {
        StreamWriter input(directory.file("in.txt"));
        input.write("A001");
        for (std::uint64_t written = 4; written < line_length; written += chunk) {
            input.write(std::string_view(filler).substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(chunk, line_length - written))));
        }
        input.write("\nA002 next\n");
    }
    std::string().swap(filler);

    expect_flat_run(run_process(directory.path(), {tool_executable(), "in.txt", "out.txt", "4"}));

    filler = repeating_filler(chunk);
    StreamChecker output(directory.file("out.txt"));
    EXPECT_TRUE(output.next_bytes_are("A001"));
    for (std::uint64_t checked = 4; checked < line_length; checked += chunk) {
        ASSERT_TRUE(output.next_bytes_are(
            std::string_view(filler).substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(chunk, line_length - checked)))))
            << "at output byte " << output.consumed();
    }
    EXPECT_TRUE(output.next_bytes_are(" 1200.0\r\nA002 next 2400.0\r\n"));
    EXPECT_TRUE(output.at_end());
}

TEST(BigInput, ReferenceLineOfQuarterGibibyteIsSkippedInFlatMemory)
{
    constexpr std::size_t line_length = 256 * mib;
    ScratchDirectory directory;
    if (free_bytes(directory.path()) < 2 * line_length) {
        GTEST_SKIP() << "needs 512 MiB of free disk";
    }
    {
        StreamWriter table(directory.file("m-m.dat"));
        table.write("Q000");  // a key no input line has
        table.write(repeating_filler(line_length - 5));
        table.write("\n" + reference);
    }
    directory.write("in.txt", "A001 first\nA002 second\nZ999 third\nA003 missing\n");

    expect_flat_run(run_process(directory.path(), {tool_executable(), "in.txt", "out.txt", "4"}));
    EXPECT_EQ(directory.read("out.txt"), "A001 first 1200.0\r\nA002 second 2400.0\r\nZ999 third\r\nA003 missing\r\n");
}

}  // namespace
}  // namespace annotate::testing
