#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/file.hpp"
#include "textfiles/block_search.hpp"
#include "textfiles/page_aligned_storage.hpp"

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
// Every read goes to the same page-aligned address: the system copies into a
// destination that begins a page several times faster than into one a few
// bytes past it. The unfinished line carried over from one block to the next
// is moved to the room in front of that address.
//
// The block size is the reader's own business: the same file gives the same
// lines and bytes whatever it is.
class LineReader {
public:
    static constexpr std::size_t default_block_size = 64 * 1024;
    // The alignment of the read address.
    static constexpr std::size_t read_alignment = PageAlignedStorage::page_size;

    // The block and the room in front of it are allocated here, once: opening
    // again allocates nothing. search: how lines are passed over in
    // next_raw_part; any gives the same parts.
    explicit LineReader(std::size_t block_size = default_block_size,
                        BlockSearch search = BlockSearch());

    // Opens an existing file by name; on failure the reader stays closed and
    // the system's reason is returned.
    platform::SystemError open(const char* name);
    // Takes over a file the caller has opened itself.
    void open(platform::File file);

    // The next part of the current line, or the first part of the next line
    // once the current one has ended, without its carriage returns. Its bytes
    // stay valid until the next call.
    // Empty when no byte is left: at the end of the data, where a line that
    // was still open has ended, or after a failed read, which ends the data
    // and drops the unfinished line whose part was not handed out yet.
    // No read is made once the data has ended.
    LinePart next_part();

    // The same part with its carriage returns still in it. A line feed only
    // ever ends a line, so lines fall where they do in next_part; a rest of
    // the data made only of carriage returns is no line and is not handed out.
    LinePart next_raw_part();

    // The same as next_raw_part, except that called where a line begins it
    // may first pass over whole lines of the block that cannot begin with
    // prefix: lines whose carriage returns all stand right before their line
    // feed, and whose first bytes are not prefix. The line it hands out may
    // not begin with prefix either. An empty prefix, or one with a line feed
    // in it, passes over nothing.
    LinePart next_raw_part(std::string_view prefix);

    // Whether taking bytes from the file failed, and why. Inline, like the
    // close, since each is asked once a line of the reference file.
    bool failed() const { return static_cast<bool>(read_error_); }
    platform::SystemError error() const { return read_error_; }

    platform::SystemError close() { return file_.close(); }

private:
    // A part where it lies in the block, whose bytes the reader may still
    // change: next_part takes the carriage returns out there.
    struct BlockPart {
        std::span<char> bytes;
        bool ends_line = false;

        LinePart as_line_part() const { return {{bytes.data(), bytes.size()}, ends_line}; }
    };

    // The next line whole in the block, decoded, when its first line break
    // is its line feed or a carriage return right before it; empty otherwise.
    BlockPart plain_line();
    BlockPart next_block_part();
    // The next size bytes not handed out yet, as a part.
    BlockPart hand_out(std::size_t size, bool ends_line);
    // The pending bytes through the next line feed, if it comes within a
    // block's size; empty while none does, which is remembered so that those
    // bytes are not searched again.
    BlockPart line_in_block();
    bool end_mark_before(std::size_t end);
    BlockPart raw_beyond_block();
    void skip_lines(std::string_view prefix);
    bool read_more();
    std::size_t read_block(char* destination, std::size_t room);

    std::size_t block_size_;
    // The room for a carried line, block_size_ bytes, then the block from the
    // page-aligned read address block_ + block_size_ on.
    PageAlignedStorage storage_;
    char* block_;
    BlockSearch search_;
    platform::File file_;
    // The reader's place in the block, as offsets from block_. Bytes from
    // position to count are read and not handed out yet; the scanned bytes
    // from position on hold no line feed. The bytes before
    // end_mark_free_until hold no end mark: the block is cut at the first
    // end mark only when the lines reach it (count then ends there and the
    // data have ended), so that a scan that stops early does not look for it
    // in the rest of the block; end_mark_stride is how far the next look
    // for one goes at least. after_line_feed: the byte before position is a
    // line feed, the one that ended the last part or, at the start of the
    // data, one put in front of it, so that the first line is passed over
    // as any other. data_ended: no read is made any more.
    struct Cursors {
        std::size_t position;
        std::size_t count;
        std::size_t end_mark_free_until;
        std::size_t end_mark_stride;
        std::size_t scanned;
        bool after_line_feed;
        bool data_ended;
    };
    // Where a reader stands with an empty block, the room in front of it
    // empty too.
    static Cursors at_start(std::size_t block_size);
    // Puts the reader at the start of the data.
    void start();

    Cursors at_;
    platform::SystemError read_error_;
};

}  // namespace annotate::textfiles
