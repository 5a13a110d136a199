// The line reader on arbitrary files and capacities: the pieces concatenate
// back to the decoded data (carriage returns dropped, the data ending at the
// first 0x1A), each piece stops where it must, the end-of-file indicator is
// set exactly by the reads that run out of data, and nothing is written to
// the caller's buffer beyond the piece and its zero byte.
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "fuzz_check.hpp"
#include "textfiles/line_reader.hpp"

namespace {

constexpr char untouched = '\x55';

std::string decoded(std::string_view file)
{
    std::string data;
    for (const char c : file.substr(0, file.find('\x1A'))) {
        if (c != '\r') {
            data += c;
        }
    }
    return data;
}

// The file the reader opens, rewritten for every input.
class ScratchFile {
public:
    ScratchFile()
    {
        const char* directory = std::getenv("TMPDIR");
        path_ = std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") +
                "/line-reader-fuzz-XXXXXX";
        descriptor_ = ::mkstemp(path_.data());
        FUZZ_CHECK(descriptor_ >= 0);
    }
    ~ScratchFile()
    {
        ::close(descriptor_);
        ::unlink(path_.c_str());
    }

    const char* hold(std::string_view bytes)
    {
        FUZZ_CHECK(::ftruncate(descriptor_, 0) == 0);
        FUZZ_CHECK(::pwrite(descriptor_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
        return path_.c_str();
    }

private:
    std::string path_;
    int descriptor_ = -1;
};

void read_whole_file(const char* path, std::size_t capacity, const std::string& data)
{
    annotate::textfiles::line_reader reader;
    FUZZ_CHECK(!reader.open_for_reading(path));
    FUZZ_CHECK(!reader.at_end());
    // Exactly capacity bytes on the heap: a write past them is an overflow.
    std::vector<char> buffer(capacity);
    std::size_t position = 0;
    for (;;) {
        std::fill(buffer.begin(), buffer.end(), untouched);
        const std::size_t count = reader.next_line(buffer.data(), capacity);
        FUZZ_CHECK(!reader.failed());
        if (count == 0) {
            FUZZ_CHECK(position == data.size());
            FUZZ_CHECK(reader.at_end());
            for (const char c : buffer) {
                FUZZ_CHECK(c == untouched);  // a read that delivers nothing writes nothing
            }
            break;
        }
        FUZZ_CHECK(count <= capacity - 1);
        FUZZ_CHECK(buffer[count] == '\0');
        for (std::size_t i = count + 1; i < capacity; ++i) {
            FUZZ_CHECK(buffer[i] == untouched);
        }
        const std::string_view piece(buffer.data(), count);
        FUZZ_CHECK(piece == std::string_view(data).substr(position, count));
        position += count;

        const std::size_t line_feed = piece.find('\n');
        FUZZ_CHECK(line_feed == std::string_view::npos || line_feed == count - 1);
        const bool stopped_early = line_feed != std::string_view::npos || count == capacity - 1;
        // Only a read that runs out of data sets the indicator; it never looks ahead.
        FUZZ_CHECK(reader.at_end() == !stopped_early);
        if (!stopped_early) {
            FUZZ_CHECK(position == data.size());
        }
    }
    // Once at the end, the reader stays there.
    FUZZ_CHECK(reader.next_line(buffer.data(), capacity) == 0);
    FUZZ_CHECK(reader.at_end());
    FUZZ_CHECK(!reader.close_reader());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    static ScratchFile file;
    // Capacities from 2 to beyond two blocks, so that pieces span refills.
    const std::size_t capacity = 2 + (bytes[0] | bytes[1] << 8) % 1200;
    const std::string_view content(reinterpret_cast<const char*>(bytes) + 2, size - 2);
    const char* path = file.hold(content);
    const std::string data = decoded(content);

    read_whole_file(path, capacity, data);
    // A fresh open starts at the first byte again, whatever the last one met.
    read_whole_file(path, 256, data);
    return 0;
}
