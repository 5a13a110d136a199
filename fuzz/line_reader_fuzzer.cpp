// The line reader on arbitrary files and block sizes, against a model of the
// whole file: the parts concatenate back to the decoded data (carriage
// returns dropped, the data ending at the first 0x1A), each line ends where a
// line feed or the data ends, and no part is empty or larger than the block.
// With each kernel of the block search, the raw lines handed out while
// searching for a prefix are the file's lines less some that cannot begin
// with it.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "scratch_directory.hpp"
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

// The raw lines of the data; the carriage returns that end a last line
// without a line feed are left out, as the reader may drop them.
std::vector<std::string> raw_lines(std::string_view file)
{
    const std::string_view data = file.substr(0, file.find('\x1A'));
    std::vector<std::string> lines;
    for (std::size_t position = 0; position < data.size();) {
        const std::size_t end = std::min(data.find('\n', position), data.size() - 1) + 1;
        lines.emplace_back(data.substr(position, end - position));
        position = end;
    }
    if (!lines.empty() && lines.back().back() != '\n') {
        lines.back().erase(lines.back().find_last_not_of('\r') + 1);
        if (lines.back().empty()) {
            lines.pop_back();
        }
    }
    return lines;
}

// A line the search may pass over: no carriage return but one right before
// its line feed, and, without it, not beginning with the prefix.
bool may_pass_over(std::string line, std::string_view prefix)
{
    const std::size_t carriage_return = line.find('\r');
    if (carriage_return != std::string::npos && carriage_return + 2 != line.size()) {
        return false;
    }
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    return std::string_view(line).substr(0, prefix.size()) != prefix;
}

void search_whole_file(const char* path, std::size_t block_size, annotate::textfiles::BlockSearch search,
                       std::string_view prefix, const std::vector<std::string>& lines)
{
    annotate::textfiles::LineReader reader(block_size, search);
    FUZZ_CHECK(!reader.open(path));
    std::vector<std::string> handed_out;
    bool in_line = false;
    for (annotate::textfiles::LinePart part = reader.next_raw_part(prefix);
         !part.bytes.empty(); part = reader.next_raw_part(prefix)) {
        FUZZ_CHECK(part.bytes.size() <= block_size);
        if (!in_line) {
            handed_out.emplace_back();
        }
        handed_out.back().append(part.bytes);
        in_line = !part.ends_line;
    }
    FUZZ_CHECK(!reader.failed());
    FUZZ_CHECK(!reader.close());
    // A last line may come with its carriage returns, or, when they are all
    // it holds, as a part of them alone.
    if (!handed_out.empty() && handed_out.back().back() != '\n') {
        handed_out.back().erase(handed_out.back().find_last_not_of('\r') + 1);
        if (handed_out.back().empty()) {
            handed_out.pop_back();
        }
    }
    const bool passes_over = !prefix.empty() && prefix.find('\n') == std::string_view::npos;
    auto next = handed_out.begin();
    for (const std::string& line : lines) {
        if (next != handed_out.end() && *next == line) {
            ++next;
        } else {
            FUZZ_CHECK(passes_over && may_pass_over(line, prefix));
        }
    }
    FUZZ_CHECK(next == handed_out.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    static const annotate::testing::ScratchDirectory directory;
    // Block sizes from 1 up, so that lines span blocks and fill them.
    const auto choice = static_cast<std::size_t>(bytes[0] | bytes[1] << 8);
    const std::size_t block_size = 1 + choice % 1200;
    const std::string_view content(reinterpret_cast<const char*>(bytes) + 2, size - 2);
    const std::string name = directory.write("file", std::string(content));
    const char* path = name.c_str();
    const std::string data = decoded(content);

    read_whole_file(path, block_size, data);
    // A fresh open starts at the first byte again, whatever the last one met.
    read_whole_file(path, annotate::textfiles::LineReader::default_block_size, data);

    // A prefix of 0 to 12 bytes from the start of a line of the file.
    const std::size_t line_feed = content.empty() ? 0 : content.find('\n', choice % content.size());
    const std::string_view prefix =
        line_feed < content.size() ? content.substr(line_feed + 1, choice / 1200 % 13) : std::string_view();
    const std::vector<std::string> lines = raw_lines(content);
    for (const annotate::textfiles::BlockSearch::Kernel kernel : annotate::textfiles::BlockSearch::kernels()) {
        if (kernel.runs_here()) {
            search_whole_file(path, block_size, annotate::textfiles::BlockSearch(kernel), prefix, lines);
        }
    }
    return 0;
}
