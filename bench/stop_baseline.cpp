// The stop floor: the tool's own system calls with its large blocks, and no
// per-line work beyond them.
//
//   stop_baseline INPUT OUTPUT KEYLEN     (run where m-m.dat is)
//
// At its start it reads m-m.dat once into memory and indexes it: for every key,
// where the first line with it ends and the value text that bench/make_workload
// leaves in that line from column 40 on. Then, for every input line: one open
// of m-m.dat, 64 KiB reads into a page-aligned block up to the block that holds
// the end of the matching line (to the end of the file when the key is
// missing), one close; and the line is written as the tool writes it, with
// the value text when the matching line has one. The input is read and the
// output written in 64 KiB blocks from page-aligned buffers. So it makes the
// tool's system calls and writes its bytes, on these workloads, but decides
// nothing per line: what the tool's I/O rules cost at the very least.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

constexpr std::size_t block_size = 64 * 1024;
constexpr std::size_t page_size = 4096;
constexpr std::size_t value_text_column = 40;

// What the lookup of one key does.
struct Decision {
    std::uint64_t blocks = 0;      // reads that reach the end of the matching line
    std::string_view value_text;  // empty when the line is copied unchanged
};

char* page_aligned_block()
{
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
    for (ssize_t got; fd >= 0 && (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

std::string_view key_of(std::string_view line, std::size_t key_length)
{
    return line.substr(0, key_length);
}

std::string_view without_line_end(std::string_view line)
{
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
    for (std::size_t start = 0; start < table.size();) {
        const std::size_t feed = table.find('\n', start);
        const std::size_t end = feed == std::string_view::npos ? table.size() : feed + 1;
        const std::string_view line = table.substr(start, end - start);
        const std::string_view text = without_line_end(line);
        Decision decision;
        decision.blocks = (end + block_size - 1) / block_size;
        if (text.size() > value_text_column) {
            decision.value_text = text.substr(value_text_column);
        }
        index.emplace(key_of(line, key_length), decision);
        start = end;
    }
    return index;
}

void read_reference(const Decision* decision, char* block)
{
    const int fd = ::open("m-m.dat", O_RDONLY);
    if (decision == nullptr) {
        while (::read(fd, block, block_size) > 0) {
        }
    } else {
        for (std::uint64_t n = 0; n < decision->blocks && ::read(fd, block, block_size) > 0; ++n) {
        }
    }
    ::close(fd);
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
    StopFloor(std::size_t key_length, int output)
        : key_length_(key_length), table_(whole_file("m-m.dat")), index_(index_of(table_, key_length)),
          block_(page_aligned_block()), output_(output)
    {
    }
    ~StopFloor() { std::free(block_); }
    StopFloor(const StopFloor&) = delete;
    StopFloor& operator=(const StopFloor&) = delete;

    void annotate_line(std::string_view line)
    {
        const auto found = index_.find(key_of(line, key_length_));
        const Decision* decision = found == index_.end() ? nullptr : &found->second;
        read_reference(decision, block_);
        if (decision == nullptr || decision->value_text.empty()) {
            output_.put(line);
            return;
        }
        output_.put(without_line_end(line));
        output_.put(" ");
        output_.put(decision->value_text);
        output_.put("\r\n");
    }

private:
    std::size_t key_length_;
    std::string table_;
    std::unordered_map<std::string_view, Decision> index_;
    char* block_;
    BlockWriter output_;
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
                floor.annotate_line(carried.append(line));
                carried.clear();
            }
        }
        carried.append(rest);
    }
    if (!carried.empty()) {
        floor.annotate_line(carried);
    }
    std::free(block);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        static const char usage[] = "usage: stop_baseline INPUT OUTPUT KEYLEN\n";
        (void)!::write(2, usage, sizeof usage - 1);
        return 1;
    }
    const int input = ::open(argv[1], O_RDONLY);
    const int output = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const long key_length = std::strtol(argv[3], nullptr, 10);
    {
        StopFloor floor(static_cast<std::size_t>(key_length > 0 ? key_length : 0), output);
        annotate_input(input, floor);
    }
    ::close(input);
    ::close(output);
    return 0;
}
