/*
 * Answers each input line from an index built once over m-m.dat, yet still rereads the file from
 * disk for it, as far as the block that holds the end of the matching line. annotate_input cuts
 * the input into lines and hands them to StopFloor, which looks up the key, does that read and
 * puts the line, with or without its value text, into a BlockWriter. The index holds views into
 * the loaded table, so the table has to stay in place as long as the index is used. Output is
 * buffered and its last bytes leave only when the StopFloor is destroyed, which has to happen
 * before the descriptors are closed.
 */
#include "stop_floor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "floor_program.hpp"

namespace bench {
namespace {

constexpr std::size_t block_size = 64 * 1024;
constexpr std::size_t page_size = 4096;

// What the lookup of one key does.
struct Decision {
    std::uint64_t end = 0;         // the end of the matching line in the file
    std::uint64_t line_feeds = 0;  // those in the file up to that end
    std::string_view value_text;   // empty when the line is copied unchanged
};

// Reads to the end of the file.
constexpr std::uint64_t no_end = UINT64_MAX;

char* page_aligned_block()
{
    // aligned_alloc wants a size that is a multiple of the alignment: 65536 is 16 pages of 4096.
    void* block = std::aligned_alloc(page_size, block_size);
    if (block == nullptr) {
        std::abort();
    }
    return static_cast<char*>(block);
}

std::string whole_file(const char* name)
{
    std::string bytes;
    const int fd = ::open(name, O_RDONLY);
    char chunk[block_size];
    // A failed open skips the loop and gives an empty string; a failed read ends it with the bytes
    // gathered so far.
    for (ssize_t got; fd >= 0 && (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

std::string_view key_of(std::string_view line, std::size_t key_length)
{
    // substr stops at the end of the line, so a line shorter than the key length gives a key that
    // includes its line end.
    return line.substr(0, key_length);
}

std::string_view without_line_end(std::string_view line)
{
    // The line feed goes first, so that the carriage return before it becomes the last byte:
    // "ab\r\n" and "ab\r" both give "ab".
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// The first line of each key decides, as in the tool.
std::unordered_map<std::string_view, Decision> index_of(std::string_view table, std::size_t key_length)
{
    std::unordered_map<std::string_view, Decision> index;
    std::uint64_t line_feeds = 0;
    for (std::size_t start = 0; start < table.size();) {
        const std::size_t feed = table.find('\n', start);
        // The end is one past the line feed. In "ab\ncd" the first line ends at 3 with a count of
        // 1, the second at 5 with the count still 1.
        const std::size_t end = feed == std::string_view::npos ? table.size() : feed + 1;
        const std::string_view line = table.substr(start, end - start);
        const std::string_view text = without_line_end(line);
        line_feeds += feed == std::string_view::npos ? 0 : 1;
        Decision decision;
        decision.end = end;
        decision.line_feeds = line_feeds;
        if (text.size() > value_text_column) {
            decision.value_text = text.substr(value_text_column);
        }
        // emplace leaves an entry that is already there alone, so later lines with the same key
        // change nothing.
        index.emplace(key_of(line, key_length), decision);
        start = end;
    }
    return index;
}

// Reads m-m.dat from its start in whole blocks up to the one that holds END
// (to the end of the file for no_end); with COUNT, the line feeds before END
// are counted and must be LINE_FEEDS.
void read_reference(std::uint64_t end, std::uint64_t line_feeds, char* block, LineFeedCount count)
{
    const int fd = ::open("m-m.dat", O_RDONLY);
    std::uint64_t offset = 0;
    std::uint64_t counted = 0;
    for (ssize_t got; offset < end && (got = ::read(fd, block, block_size)) > 0;) {
        const std::uint64_t read_end = offset + static_cast<std::uint64_t>(got);
        if (count != nullptr) {
            // Bytes past the end are read but not counted: for an end of 70000 the second block
            // adds only its first 4464 bytes.
            counted += count(block, static_cast<std::size_t>(std::min(read_end, end) - offset));
        }
        offset = read_end;
    }
    ::close(fd);
    if (count != nullptr && counted != line_feeds) {
        static const char message[] = "scan floor: a line-feed count differs from the table's\n";
        (void)!::write(2, message, sizeof message - 1);
        std::exit(1);
    }
}

class BlockWriter {
public:
    explicit BlockWriter(int fd) : fd_(fd), buffer_(page_aligned_block()) {}
    ~BlockWriter()
    {
        write_out();
        std::free(buffer_);
    }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    void put(std::string_view bytes)
    {
        while (!bytes.empty()) {
            // A full buffer is written only when more bytes arrive. With 65530 bytes held, a put
            // of 10 copies 6, writes the block, then stores the other 4.
            if (used_ == block_size) {
                write_out();
            }
            const std::size_t taken = std::min(bytes.size(), block_size - used_);
            std::memcpy(buffer_ + used_, bytes.data(), taken);
            used_ += taken;
            bytes.remove_prefix(taken);
        }
    }

private:
    void write_out()
    {
        if (used_ > 0) {
            (void)!::write(fd_, buffer_, used_);
        }
        used_ = 0;
    }

    int fd_;
    char* buffer_;
    std::size_t used_ = 0;
};

class StopFloor {
public:
    StopFloor(std::size_t key_length, int output, LineFeedCount count)
        : key_length_(key_length), table_(whole_file("m-m.dat")), index_(index_of(table_, key_length)),
          block_(page_aligned_block()), output_(output), count_(count),
          table_line_feeds_(static_cast<std::uint64_t>(std::count(table_.begin(), table_.end(), '\n')))
    {
    }
    ~StopFloor() { std::free(block_); }
    // A copy would free the same block twice, and its index would still view the other object's
    // table.
    StopFloor(const StopFloor&) = delete;
    StopFloor& operator=(const StopFloor&) = delete;

    void annotate_line(std::string_view line)
    {
        const auto found = index_.find(key_of(line, key_length_));
        const Decision* decision = found == index_.end() ? nullptr : &found->second;
        if (decision == nullptr) {
            // Without a match the whole table is read, so the count is compared with that of the
            // whole file.
            read_reference(no_end, table_line_feeds_, block_, count_);
        } else {
            read_reference(decision->end, decision->line_feeds, block_, count_);
        }
        if (decision == nullptr || decision->value_text.empty()) {
            output_.put(line);
            return;
        }
        put_annotated_line([this](std::string_view piece) { output_.put(piece); }, without_line_end(line),
                           decision->value_text, "\r\n");
    }

private:
    std::size_t key_length_;
    // Must stay declared before index_: members are initialized in this order, and the index is
    // built from views of this string.
    std::string table_;
    std::unordered_map<std::string_view, Decision> index_;
    char* block_;
    BlockWriter output_;
    LineFeedCount count_;
    std::uint64_t table_line_feeds_;
};

// The input's lines, each handed to the floor with its line feed.
void annotate_input(int input, StopFloor& floor)
{
    char* const block = page_aligned_block();
    std::string carried;  // a line that runs past the end of a block
    for (ssize_t got; (got = ::read(input, block, block_size)) > 0;) {
        std::string_view rest(block, static_cast<std::size_t>(got));
        for (std::size_t feed; (feed = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(feed + 1)) {
            const std::string_view line = rest.substr(0, feed + 1);
            if (carried.empty()) {
                floor.annotate_line(line);
            } else {
                // The view passed on points into carried, which is therefore cleared only after
                // the call. Blocks "ab\ncd" and "e\n" give the lines "ab\n" and "cde\n".
                floor.annotate_line(carried.append(line));
                carried.clear();
            }
        }
        carried.append(rest);
    }
    // A last line without a line feed is still in carried when the input ends.
    if (!carried.empty()) {
        floor.annotate_line(carried);
    }
    std::free(block);
}

}  // namespace

int run_floor(const char* name, int argc, char** argv, LineFeedCount count)
{
    FloorFiles files;
    if (!open_floor_files(name, argc, argv, files)) {
        return 1;
    }
    {
        // The inner scope ends the floor's life, and so writes its last block, while the output
        // descriptor is still open.
        StopFloor floor(files.key_length, files.output, count);
        annotate_input(files.input, floor);
    }
    ::close(files.input);
    ::close(files.output);
    return 0;
}

}  // namespace bench
