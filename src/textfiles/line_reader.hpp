#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/file.hpp"

namespace annotate::textfiles {

// A stretch of one line's bytes, seen in the reader's block.
struct LinePart {
    std::string_view bytes;
    // This part ends its line: with the line's line feed, or at the end of the data.
    bool ends_line = false;
};

// A file read as lines of text by the tool's own rules on every system: every
// carriage return is dropped, the first 0x1A ends the data, and only a line
// feed ends a line. The file is read in large blocks, and each line is handed
// out where it lies in the block, without a copy. A line that takes no more
// room in the file than the block always comes whole, as one part; a longer
// line comes in parts of at most a block each, so that memory never grows
// with a line.
//
// The block holds the file's bytes as they are; carriage returns are taken
// out of a line only when it is handed out, so a caller that looks at a few
// bytes of each line (the reference scan) need not pay for the rest.
//
// The block size is the reader's own business: the same file gives the same
// lines and bytes whatever it is.
class LineReader {
public:
    static constexpr std::size_t default_block_size = 64 * 1024;

    // The block is allocated here, once: opening again allocates nothing.
    explicit LineReader(std::size_t block_size = default_block_size);

    // Opens an existing file by name; on failure the reader stays closed and
    // the system's reason is returned.
    platform::SystemError open(const char* name);
    // Takes over a file the caller has opened itself.
    void open(platform::File file);

    bool is_open() const;

    // The next part of the current line, or the first part of the next line
    // once the current one has ended. Its bytes stay valid until the next call.
    // Empty when no byte is left: at the end of the data, where a line that
    // was still open has ended, or after a failed read, which ends the data
    // and drops the unfinished line whose part was not handed out yet.
    // No read is made once the data has ended.
    LinePart next_part();

    // The same part with its carriage returns still in it. A line feed only
    // ever ends a line, so lines fall where they do in next_part; a rest of
    // the data made only of carriage returns is no line and is not handed out.
    LinePart next_raw_part()
    {
        // The usual case, inline: the next line lies whole in the block.
        if (const LinePart line = line_in_block(); !line.bytes.empty()) {
            return line;
        }
        return raw_part_beyond_the_block();
    }

    // Whether taking bytes from the file failed, and why.
    bool failed() const;
    platform::SystemError error() const;

    platform::SystemError close();

private:
    // The next size bytes not handed out yet, as a part.
    LinePart hand_out(std::size_t size, bool ends_line)
    {
        const char* const start = block_.get() + position_;
        position_ += size;
        scanned_ = 0;
        return {{start, size}, ends_line};
    }
    // The pending bytes through the next line feed; empty while the block
    // holds none, which is remembered so that they are not searched again.
    LinePart line_in_block()
    {
        const char* const start = block_.get() + position_;
        const std::size_t pending = count_ - position_;
        const void* found = std::memchr(start + scanned_, '\n', pending - scanned_);
        if (found == nullptr) {
            scanned_ = pending;
            return {};
        }
        return hand_out(static_cast<std::size_t>(static_cast<const char*>(found) - start) + 1, true);
    }
    LinePart raw_part_beyond_the_block();
    bool take_more();
    std::size_t read_block(char* destination, std::size_t room);

    std::unique_ptr<char[]> block_;
    std::size_t block_size_;
    platform::File file_;
    std::size_t position_ = 0;  // the first byte not handed out yet
    std::size_t count_ = 0;     // decoded bytes in the block
    std::size_t scanned_ = 0;   // from position_ on, this many bytes hold no line feed
    bool data_ended_ = false;
    platform::SystemError read_error_;
};

}  // namespace annotate::textfiles
