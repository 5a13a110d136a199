#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "scratch_directory.hpp"
#include "platform/file.hpp"
#include "textfiles/output_file.hpp"

#ifndef _WIN32
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

using annotate::platform::File;
using annotate::platform::SystemError;
using annotate::testing::ScratchDirectory;
using annotate::textfiles::OutputFile;

using namespace std::string_literals;

// Opens a file as the run opens its output: opened or created, emptied, and
// taken over with its kind.
SystemError open_as_the_run_does(OutputFile& out, const std::string& name)
{
    annotate::platform::Result<annotate::platform::WritableFile> opened =
        annotate::platform::open_writable(name.c_str());
    if (opened.error) {
        return opened.error;
    }
    File& file = opened.value.file;
    const annotate::platform::Result<annotate::platform::FileIdentity> identity = file.identity();
    if (identity.error) {
        return identity.error;
    }
    if (const SystemError error = file.make_empty()) {
        return error;
    }
    out.open(std::move(file), identity.value.kind);
    return {};
}

// Text given to the output as the run gives it: each line that ends by its
// line end, without its line feed (end_line), and a rest that goes on
// without one (write_within_line).
void write_lines(OutputFile& out, std::string_view text)
{
    for (std::size_t line_feed = text.find('\n'); line_feed != std::string_view::npos; line_feed = text.find('\n')) {
        out.end_line(text.substr(0, line_feed));
        text.remove_prefix(line_feed + 1);
    }
    out.write_within_line(text);
}

// What an output file makes of bytes written to it in one piece.
std::string translated(std::string_view bytes)
{
    ScratchDirectory scratch;
    OutputFile out;
    EXPECT_FALSE(open_as_the_run_does(out, scratch.file("translated")));
    write_lines(out, bytes);
    EXPECT_FALSE(out.close());
    return scratch.read("translated");
}

// The same translation, byte by byte as a reader of the rule would do it.
std::string with_carriage_returns_added(std::string_view bytes)
{
    std::string out;
    for (const char c : bytes) {
        // Looks at the single byte and never at its neighbours, so "ab\r\n" becomes "ab\r\r\n": a
        // carriage return already there does not count as the added one.
        out += c == '\n' ? "\r\n"s : std::string(1, c);
    }
    return out;
}

// Bytes 0x00 to 0xFF in order, so that a byte's index is its value; writing_cases() relies on this
// when it cuts off the upper half at 0x80.
std::string every_byte_value()
{
    std::string bytes;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int value = 0; value < 256; ++value) {
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// Lines of the given lengths, each ending in its line feed, with varied letters.
std::string lines_of_lengths(const std::vector<std::size_t>& lengths)
{
    std::string text;
    for (const std::size_t length : lengths) {
        // The length includes the line feed: 3 gives two letters and the feed, 1 gives the feed
        // alone.
        for (std::size_t i = 0; i + 1 < length; ++i) {
            // The letter depends on the position in the whole text, not in the line, so lines
            // differ and a misplaced piece shows up in the comparison.
            text += static_cast<char>('a' + (text.size() % 26));
        }
        text += '\n';
    }
    return text;
}

TEST(OutputFile, AddsACarriageReturnBeforeEveryLineFeedOnly)
{
    struct Case {
        std::string bytes;
        std::string expected;
    };
    // The s suffix keeps the text after a zero byte, where a plain literal would end. "a\x1A" "b"
    // is split because b is a hex digit and would be read as part of the escape.
    const std::vector<Case> cases = {
        {"", ""},
        {"\n", "\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"ab\r\n", "ab\r\r\n"},
        {"\r", "\r"},
        {"a\x1A" "b", "a\x1A" "b"},
        {"x\0\n"s, "x\0\r\n"s},
        {"\r\r\n\n\r", "\r\r\r\n\r\n\r"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(translated(c.bytes), c.expected);
    }
    const std::string all = every_byte_value();
    EXPECT_EQ(translated(all), with_carriage_returns_added(all));
}

// One row of the table: calls to make on an open writer, and the whole contents expected in the
// file after the close.
struct WritingCase {
    const char* title;
    std::function<void(OutputFile&)> write;
    std::string expected;
};

std::vector<WritingCase> writing_cases()
{
    const std::string piece_255(255, 'p');
    const std::string high_bytes = every_byte_value().substr(0x80);
    const std::string shift_jis = "\x83\x70\x83\x89\x83\x81\x81\x5B\n";
    return {
        {"line with line feed", [](OutputFile& out) { write_lines(out, "A002 gadget\n"); }, "A002 gadget\r\n"},
        {"255-byte piece without line feed", [=](OutputFile& out) { write_lines(out, piece_255); }, piece_255},
        {"carriage return already in the line", [](OutputFile& out) { write_lines(out, "ab\r\n"); }, "ab\r\r\n"},
        {"empty line", [](OutputFile& out) { write_lines(out, ""); }, ""},
        {"pieces of a long line", [=](OutputFile& out) {
             write_lines(out, piece_255);
             write_lines(out, piece_255);
             write_lines(out, "tail\n");
         },
         piece_255 + piece_255 + "tail\r\n"},
        {"percent signs", [](OutputFile& out) { write_lines(out, "100% %s %d %n\n"); }, "100% %s %d %n\r\n"},
        {"bytes from 0x80 up", [=](OutputFile& out) { write_lines(out, high_bytes + shift_jis); },
         high_bytes + "\x83\x70\x83\x89\x83\x81\x81\x5B\r\n"},
        {"zero byte, end mark and control bytes", [](OutputFile& out) { write_lines(out, "a\0b\x1A\t\x7F\n"s); },
         "a\0b\x1A\t\x7F\r\n"s},
        {"line and annotation ended in one step", [](OutputFile& out) { out.end_line("A001 widget", " 1200.0"); },
         "A001 widget 1200.0\r\n"},
        {"empty line ended", [](OutputFile& out) { out.end_line({}); }, "\r\n"},
        {"line in pieces, then ended", [=](OutputFile& out) {
             out.write_within_line(piece_255);
             out.write_within_line("ab\r");
             out.end_line("\0c"s, {});
             out.write_within_line({});
         },
         piece_255 + "ab\r\0c\r\n"s},
    };
}

TEST(OutputFile, WritesLinesWithTheLineEndTranslation)
{
    ScratchDirectory scratch;
    for (const WritingCase& writing : writing_cases()) {
        SCOPED_TRACE(writing.title);
        // A new writer for each row, so that no error or buffered byte carries over to the next.
        OutputFile out;
        ASSERT_FALSE(open_as_the_run_does(out, scratch.file("out")));
        writing.write(out);
        EXPECT_FALSE(out.close());
        EXPECT_EQ(scratch.read("out"), writing.expected);
    }
}

// A buffer of 512 bytes and lines around that size, so that line feeds fall
// on its last and first bytes and lines span one or more write-outs.
TEST(OutputFile, LongLinesComeOutWholeAcrossBufferBoundaries)
{
    ScratchDirectory scratch;
    const std::vector<std::vector<std::size_t>> line_sets = {
        {511}, {512}, {513}, {1500}, {511, 512, 513, 1500}, {1, 511, 1, 512}, {1024, 1}, {256, 256, 256, 256},
        {3000, 2, 2, 2},
    };
    for (const std::vector<std::size_t>& lengths : line_sets) {
        const std::string text = lines_of_lengths(lengths);
        SCOPED_TRACE(std::to_string(lengths.size()) + " lines, " + std::to_string(text.size()) + " bytes");
        OutputFile out(512);
        ASSERT_FALSE(open_as_the_run_does(out, scratch.file("long")));
        // Line by line, and each line also in pieces of at most 255 bytes.
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t line_end = text.find('\n', start) + 1;
            const std::size_t piece = std::min<std::size_t>(line_end - start, 255);
            write_lines(out, std::string_view(text).substr(start, piece));
            EXPECT_FALSE(out.error());
            start += piece;
        }
        EXPECT_FALSE(out.close());
        EXPECT_EQ(scratch.read("long"), with_carriage_returns_added(text));

        // The same lines, each ended in one step after a piece of it.
        OutputFile ended(512);
        ASSERT_FALSE(open_as_the_run_does(ended, scratch.file("ended")));
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t line_feed = text.find('\n', start);
            const std::size_t piece = std::min<std::size_t>(line_feed - start, 255);
            ended.write_within_line(std::string_view(text).substr(start, piece));
            ended.end_line(std::string_view(text).substr(start + piece, line_feed - start - piece), "+");
            start = line_feed + 1;
        }
        EXPECT_FALSE(ended.close());
        std::string with_marks;
        for (const char byte : text) {
            with_marks += byte == '\n' ? std::string("+\n") : std::string(1, byte);
        }
        EXPECT_EQ(scratch.read("ended"), with_carriage_returns_added(with_marks));
    }
}

TEST(OutputFile, BufferGoesOutWhenFullAndTheNextByteComes)
{
    ScratchDirectory scratch;
    // 509 bytes with 3 line feeds: 512 bytes in the file.
    const std::string first_buffer = lines_of_lengths({100, 200, 209});
    OutputFile out(512);
    ASSERT_FALSE(open_as_the_run_does(out, scratch.file("growing")));

    write_lines(out, first_buffer);
    EXPECT_EQ(scratch.read("growing"), "") << "a full buffer went out before the next byte came";
    write_lines(out, "n");
    EXPECT_EQ(scratch.read("growing"), with_carriage_returns_added(first_buffer));

    write_lines(out, std::string(511, 'm'));  // fills the second buffer exactly
    EXPECT_FALSE(out.error());
    EXPECT_EQ(scratch.read("growing"), with_carriage_returns_added(first_buffer));
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(scratch.read("growing"), with_carriage_returns_added(first_buffer) + "n" + std::string(511, 'm'));
    EXPECT_FALSE(out.close());
    EXPECT_EQ(scratch.read("growing"), with_carriage_returns_added(first_buffer) + "n" + std::string(511, 'm'));
}

TEST(OutputFile, DroppingAnOpenFileWritesOutWhatIsBuffered)
{
    ScratchDirectory scratch;
    {
        OutputFile out;
        ASSERT_FALSE(open_as_the_run_does(out, scratch.file("dropped")));
        write_lines(out, "left in the buffer\n");
    }
    EXPECT_EQ(scratch.read("dropped"), "left in the buffer\r\n");
}

TEST(OutputFile, OpeningAgainStartsAfresh)
{
    ScratchDirectory scratch;
    OutputFile out;
    ASSERT_FALSE(open_as_the_run_does(out, scratch.file("first")));
    write_lines(out, "one\n");
    // The first file is closed, its buffered bytes written out, by the second open.
    ASSERT_FALSE(open_as_the_run_does(out, scratch.file("second")));
    write_lines(out, "two\n");
    EXPECT_FALSE(out.close());
    EXPECT_EQ(scratch.read("first"), "one\r\n");
    EXPECT_EQ(scratch.read("second"), "two\r\n");
}

#ifndef _WIN32

TEST(OutputFilePosix, FullDeviceFailsAtTheWriteOutAndAtTheClose)
{
    {
        OutputFile out;
        if (const SystemError error = open_as_the_run_does(out, "/dev/full")) {
            GTEST_SKIP() << "/dev/full cannot be opened: " << annotate::platform::describe(error);
        }
        // A device gets each line as it ends: this part of one waits for the close.
        write_lines(out, "fits in the buffer");
        EXPECT_FALSE(out.error());
        EXPECT_EQ(out.close().code, ENOSPC);
        EXPECT_EQ(out.error().code, ENOSPC);
    }
    {
        OutputFile out(512);
        ASSERT_FALSE(open_as_the_run_does(out, "/dev/full"));
        write_lines(out, std::string(512, 'f'));
        EXPECT_FALSE(out.error());
        write_lines(out, "g");
        EXPECT_EQ(out.error().code, ENOSPC);
        write_lines(out, "h\n");
        EXPECT_EQ(out.error().code, ENOSPC);
        EXPECT_EQ(out.close().code, ENOSPC);
    }
}

// Holds the process's file size limit at a few bytes while it lives, so that
// writes beyond it fail with EFBIG instead of raising a signal.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Ignored before the limit drops, because the signal's default action would end the test
        // process.
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        // Lowers the soft limit only. The hard limit stays as it was, which lets the destructor
        // raise the soft one again without privileges.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Undoes the constructor in reverse: the limit is lifted first, so the old handler is not back
    // in place while the low limit still holds.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    // A copy would restore the saved settings a second time, at its own destruction.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_handler_)(int) = SIG_DFL;
};

TEST(OutputFilePosix, NothingIsWrittenAfterTheFirstFailure)
{
    ScratchDirectory scratch;
    OutputFile out(512);
    ASSERT_FALSE(open_as_the_run_does(out, scratch.file("limited")));
    {
        const FileSizeLimit limit(100);
        write_lines(out, std::string(512, 'x'));
        EXPECT_FALSE(out.error());
        // The write-out stops at the limit: 100 bytes get there, then EFBIG.
        write_lines(out, "y\n");
        EXPECT_EQ(out.error().code, EFBIG);
    }
    // Writes would succeed again now, but the writer stays failed.
    write_lines(out, std::string(600, 'z'));
    EXPECT_EQ(out.error().code, EFBIG);
    EXPECT_EQ(out.flush().code, EFBIG);
    EXPECT_EQ(out.close().code, EFBIG);
    EXPECT_EQ(scratch.read("limited"), std::string(100, 'x'));
}

// A terminal gets every line as soon as it ends, not when the buffer is full.
TEST(OutputFilePosix, TerminalGetsEachLineAtOnce)
{
    int terminal = -1;
    int device = -1;
    if (openpty(&terminal, &device, nullptr, nullptr, nullptr) != 0) {
        GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
    }
    termios raw{};
    tcgetattr(device, &raw);
    cfmakeraw(&raw);  // the bytes as written, without the terminal's own line-end rules
    tcsetattr(device, TCSANOW, &raw);
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    const auto waiting = [terminal] {
        std::string bytes;
        char buffer[256];
        for (ssize_t count; (count = ::read(terminal, buffer, sizeof buffer)) > 0;) {
            bytes.append(buffer, static_cast<std::size_t>(count));
        }
        return bytes;
    };
    {
        OutputFile out;
        ASSERT_FALSE(open_as_the_run_does(out, ttyname(device)));
        write_lines(out, "part of a line, ");
        EXPECT_EQ(waiting(), "");
        write_lines(out, "then its end\n");
        EXPECT_EQ(waiting(), "part of a line, then its end\r\n");
        write_lines(out, "A001");
        write_lines(out, "\n");
        EXPECT_EQ(waiting(), "A001\r\n");
        out.write_within_line("A002");
        EXPECT_EQ(waiting(), "");
        out.end_line(" gadget", " 721.4");
        EXPECT_EQ(waiting(), "A002 gadget 721.4\r\n");
        EXPECT_FALSE(out.error());
        EXPECT_FALSE(out.close());
    }
    ::close(device);
    ::close(terminal);
}

#endif

}  // namespace
