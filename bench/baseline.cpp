// The floor of the tool's I/O rules: the same system calls, and no number work.
//
//   baseline INPUT OUTPUT KEYLEN     (run in the directory that holds m-m.dat)
//
// For every input line: one open of m-m.dat, 512-byte reads up to the end of
// the first line with the same key (or of the file), one close. The input is
// read and the output written in 512-byte blocks, line ends become CR LF, and
// on reading carriage returns are dropped and 0x1A ends the data. Instead of computing the value it
// copies the value text that bench/make_workload leaves in the reference line
// from column 40 on, so its output equals the tool's on those workloads.
// Plain POSIX calls only, and no allocation at all.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string_view>

#include "floor_program.hpp"

namespace {

constexpr std::size_t block_size = 512;
constexpr std::size_t line_capacity = 4096;
constexpr char end_mark = 0x1A;

// Moves the bytes between carriage returns together; returns the count left.
std::size_t drop_carriage_returns(char* bytes, std::size_t count)
{
    char* const end = bytes + count;
    char* out = static_cast<char*>(std::memchr(bytes, '\r', count));
    if (out == nullptr) {
        return count;
    }
    for (const char* in = out + 1; in < end;) {
        const char* next = static_cast<const char*>(std::memchr(in, '\r', static_cast<std::size_t>(end - in)));
        const char* stop = next != nullptr ? next : end;
        std::memmove(out, in, static_cast<std::size_t>(stop - in));
        out += stop - in;
        if (next == nullptr) {
            break;
        }
        in = next + 1;
    }
    return static_cast<std::size_t>(out - bytes);
}

// A file read as lines: 512-byte reads, carriage returns dropped.
struct BlockReader {
    int fd = -1;
    char block[block_size];
    std::size_t position = 0;
    std::size_t count = 0;
    bool end_mark_seen = false;

    bool refill()
    {
        for (;;) {
            if (end_mark_seen) {
                return false;
            }
            const ssize_t got = ::read(fd, block, block_size);
            if (got <= 0) {
                return false;
            }
            std::size_t kept = static_cast<std::size_t>(got);
            if (const void* mark = std::memchr(block, end_mark, kept)) {
                end_mark_seen = true;
                kept = static_cast<std::size_t>(static_cast<const char*>(mark) - block);
            }
            kept = drop_carriage_returns(block, kept);
            if (kept > 0) {
                position = 0;
                count = kept;
                return true;
            }
        }
    }

    // The next line, its line feed included; false when no byte was left.
    bool next_line(char* line, std::size_t& length)
    {
        length = 0;
        for (;;) {
            if (position == count && !refill()) {
                return length > 0;
            }
            const char* start = block + position;
            const std::size_t left = count - position;
            const void* feed = std::memchr(start, '\n', left);
            const std::size_t take = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) + 1 : left;
            const std::size_t room = line_capacity - length;
            std::memcpy(line + length, start, take < room ? take : room);
            length += take < room ? take : room;
            position += take;
            if (feed) {
                return true;
            }
        }
    }
};

// Output through a 512-byte buffer; every line feed goes out as CR LF.
struct BlockWriter {
    int fd = -1;
    char buffer[block_size];
    std::size_t used = 0;

    void write_out()
    {
        char translated[2 * block_size];
        std::size_t size = 0;
        for (std::size_t i = 0; i < used; ++i) {
            if (buffer[i] == '\n') {
                translated[size++] = '\r';
            }
            translated[size++] = buffer[i];
        }
        if (size > 0) {
            (void)!::write(fd, translated, size);
        }
        used = 0;
    }

    void put(std::string_view piece)
    {
        const char* bytes = piece.data();
        std::size_t size = piece.size();
        while (size > 0) {
            if (used == block_size) {
                write_out();
            }
            const std::size_t take = size < block_size - used ? size : block_size - used;
            std::memcpy(buffer + used, bytes, take);
            used += take;
            bytes += take;
            size -= take;
        }
    }
};

bool same_key(const char* a, std::size_t a_length, const char* b, std::size_t b_length, std::size_t key)
{
    const std::size_t a_key = a_length < key ? a_length : key;
    const std::size_t b_key = b_length < key ? b_length : key;
    return a_key == b_key && std::memcmp(a, b, a_key) == 0;
}

// Looks the line's key up and writes the line, with the value text of the
// first matching reference line when it has one.
void annotate_line(const char* line, std::size_t length, std::size_t key_length, BlockWriter& output)
{
    static_assert(bench::value_text_column < line_capacity);
    BlockReader reference;
    char reference_line[line_capacity];
    std::size_t reference_length = 0;
    const char* value_text = nullptr;
    std::size_t value_length = 0;

    reference.fd = ::open("m-m.dat", O_RDONLY);
    while (reference.next_line(reference_line, reference_length)) {
        if (same_key(line, length, reference_line, reference_length, key_length)) {
            std::size_t end = reference_length;
            if (end > 0 && reference_line[end - 1] == '\n') {
                --end;
            }
            if (end > bench::value_text_column) {
                value_text = reference_line + bench::value_text_column;
                value_length = end - bench::value_text_column;
            }
            break;
        }
    }
    ::close(reference.fd);

    if (value_text == nullptr) {
        output.put({line, length});
        return;
    }
    bench::put_annotated_line([&output](std::string_view piece) { output.put(piece); },
                              {line, length > 0 && line[length - 1] == '\n' ? length - 1 : length},
                              {value_text, value_length}, "\n");
}

}  // namespace

int main(int argc, char** argv)
{
    bench::FloorFiles files;
    if (!bench::open_floor_files("baseline", argc, argv, files)) {
        return 1;
    }
    BlockWriter output;
    output.fd = files.output;
    BlockReader input;
    input.fd = files.input;

    static char line[line_capacity];
    std::size_t length = 0;
    while (input.next_line(line, length)) {
        annotate_line(line, length, files.key_length, output);
    }
    ::close(input.fd);
    output.write_out();
    ::close(output.fd);
    return 0;
}
