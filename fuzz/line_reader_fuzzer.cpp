// The line reader on arbitrary files and block sizes, against a model of the
// whole file: the parts concatenate back to the decoded data (carriage
// returns dropped, the data ending at the first 0x1A), each line ends where a
// line feed or the data ends, and no part is empty or larger than the block.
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

void read_whole_file(const char* path, std::size_t block_size, const std::string& data)
{
    annotate::textfiles::LineReader reader(block_size);
    FUZZ_CHECK(!reader.open(path));
    std::size_t position = 0;
    for (;;) {
        const annotate::textfiles::LinePart part = reader.next_part();
        FUZZ_CHECK(!reader.failed());
        if (part.bytes.empty()) {
            FUZZ_CHECK(position == data.size());
            break;
        }
        FUZZ_CHECK(part.bytes == std::string_view(data).substr(position, part.bytes.size()));
        position += part.bytes.size();
        const std::size_t line_feed = part.bytes.find('\n');
        FUZZ_CHECK(line_feed == std::string_view::npos || line_feed == part.bytes.size() - 1);
        FUZZ_CHECK(part.bytes.size() <= block_size);
        if (part.ends_line) {
            // A line ends at its line feed or at the end of the data.
            FUZZ_CHECK(line_feed != std::string_view::npos || position == data.size());
        } else {
            FUZZ_CHECK(line_feed == std::string_view::npos);
        }
    }
    // Once at the end, the reader stays there.
    FUZZ_CHECK(reader.next_part().bytes.empty());
    FUZZ_CHECK(!reader.close());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    static ScratchFile file;
    // Block sizes from 1 up, so that lines span blocks and fill them.
    const std::size_t block_size = 1 + static_cast<std::size_t>(bytes[0] | bytes[1] << 8) % 1200;
    const std::string_view content(reinterpret_cast<const char*>(bytes) + 2, size - 2);
    const char* path = file.hold(content);
    const std::string data = decoded(content);

    read_whole_file(path, block_size, data);
    // A fresh open starts at the first byte again, whatever the last one met.
    read_whole_file(path, annotate::textfiles::LineReader::default_block_size, data);
    return 0;
}
