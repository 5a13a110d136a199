#include "textfiles/line_reader.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "textfiles/text_bytes.hpp"

namespace annotate::textfiles {

namespace {

// How far ahead of the lines an end mark is looked for at a time: at the
// start of a block a line or so, for a lookup that stops at its first lines;
// then twice as far at each look, up to enough to spare a call per line.
constexpr std::size_t first_end_mark_stride = 64;
constexpr std::size_t last_end_mark_stride = 512;

}  // namespace

LineReader::Cursors LineReader::at_start(std::size_t block_size)
{
    return {block_size, block_size, block_size, first_end_mark_stride, 0, true, false};
}

void LineReader::start()
{
    at_ = at_start(block_size_);
    block_[block_size_ - 1] = line_feed;
}

LineReader::LineReader(std::size_t block_size, BlockSearch search)
    : block_size_(block_size > 0 ? block_size : 1),
      storage_(2 * block_size_, block_size_),
      block_(storage_.data()),
      search_(search),
      at_(at_start(block_size_))
{
    start();
}

platform::SystemError LineReader::open(const char* name)
{
    platform::Result<platform::File> opened = platform::File::open_for_reading(name);
    open(std::move(opened.value));
    return opened.error;
}

void LineReader::open(platform::File file)
{
    file_ = std::move(file);
    start();
    read_error_ = {};
}

// One read of the file into destination; returns the bytes read. Ends the
// data at the end of the file and at a failure; an end mark among the bytes
// ends it once the lines reach it.
std::size_t LineReader::read_block(char* destination, std::size_t room)
{
    const platform::Result<std::size_t> result = file_.read_some(destination, room);
    if (result.error) {
        read_error_ = result.error;
        at_.data_ended = true;
        return 0;
    }
    if (result.value == 0) {
        at_.data_ended = true;
    }
    return result.value;
}

// Looks for an end mark from at_.end_mark_free_until on, a stretch ahead, up to at least
// end; one found ends the data and cuts the block there. True when it comes
// before end.
bool LineReader::end_mark_before(std::size_t end)
{
    const std::size_t reach = std::min(at_.count, std::max(end, at_.end_mark_free_until + at_.end_mark_stride));
    at_.end_mark_stride = std::min(2 * at_.end_mark_stride, last_end_mark_stride);
    const std::size_t mark =
        at_.end_mark_free_until + find_byte({block_ + at_.end_mark_free_until, reach - at_.end_mark_free_until}, end_mark);
    if (mark == reach) {
        at_.end_mark_free_until = reach;
        return false;
    }
    at_.count = mark;
    at_.end_mark_free_until = at_.count;
    at_.data_ended = true;
    return at_.count < end;
}

// Moves the bytes not handed out yet, fewer than a block, to the room right
// in front of the read address, with the line feed before them when there is
// one, and reads a block there; false when no byte came because the data has
// ended.
bool LineReader::read_more()
{
    const std::size_t pending = at_.count - at_.position;
    const std::size_t kept = pending + (at_.after_line_feed ? 1 : 0);
    if (at_.count != block_size_) {  // otherwise the bytes are in place already
        std::memmove(block_ + block_size_ - kept, block_ + at_.count - kept, kept);
    }
    at_.position = block_size_ - pending;
    at_.count = block_size_;
    at_.end_mark_free_until = block_size_;  // the lines had reached the end of what was carried
    at_.end_mark_stride = first_end_mark_stride;
    while (!at_.data_ended) {
        const std::size_t added = read_block(block_ + block_size_, block_size_);
        if (added > 0) {
            at_.count += added;
            return true;
        }
    }
    return false;
}

// The usual case, a line whole in the block, in steps inlined into their
// callers, which are all in this file.
inline LineReader::BlockPart LineReader::plain_line()
{
    if (at_.scanned != 0) {
        return {};
    }
    char* const start = block_ + at_.position;
    const std::size_t reach = std::min(at_.count - at_.position, block_size_);
    const std::size_t first_break = first_line_break({start, reach});
    const std::size_t line_feed_at =
        first_break < reach && start[first_break] == carriage_return ? first_break + 1 : first_break;
    if (line_feed_at >= reach || start[line_feed_at] != line_feed) {
        return {};
    }
    const std::size_t size = line_feed_at + 1;
    if (at_.position + size > at_.end_mark_free_until && end_mark_before(at_.position + size)) {
        return {};
    }
    hand_out(size, true);
    start[first_break] = line_feed;  // the carriage return, if any, taken out
    return {{start, first_break + 1}, true};
}

inline LineReader::BlockPart LineReader::next_block_part()
{
    if (const BlockPart line = line_in_block(); !line.bytes.empty()) {
        return line;
    }
    return raw_beyond_block();
}

inline LineReader::BlockPart LineReader::hand_out(std::size_t size, bool ends_line)
{
    char* const start = block_ + at_.position;
    at_.position += size;
    at_.scanned = 0;
    at_.after_line_feed = size > 0 && start[size - 1] == line_feed;
    return {{start, size}, ends_line};
}

inline LineReader::BlockPart LineReader::line_in_block()
{
    const char* const start = block_ + at_.position;
    const std::size_t reach = std::min(at_.count - at_.position, block_size_);
    const std::size_t line_feed_at = at_.scanned + find_byte({start + at_.scanned, reach - at_.scanned}, line_feed);
    const bool found = line_feed_at < reach;
    const std::size_t size = found ? line_feed_at + 1 : reach;
    // The bytes looked at must lie before the end mark, if there is one.
    if (at_.position + size > at_.end_mark_free_until && end_mark_before(at_.position + size)) {
        at_.scanned = at_.count - at_.position;
        return {};
    }
    if (!found) {
        at_.scanned = reach;
        return {};
    }
    return hand_out(size, true);
}

LinePart LineReader::next_raw_part()
{
    return next_block_part().as_line_part();
}

LinePart LineReader::next_part()
{
    if (const BlockPart line = plain_line(); !line.bytes.empty()) {
        return line.as_line_part();
    }
    for (;;) {
        const BlockPart raw = next_block_part();
        if (raw.bytes.empty()) {
            return raw.as_line_part();
        }
        // Carriage returns are taken out where the part lies.
        const std::size_t size = remove_carriage_returns(raw.bytes.data(), raw.bytes.size());
        // A part of a long line may hold nothing else; the line goes on.
        if (size > 0) {
            return {{raw.bytes.data(), size}, raw.ends_line};
        }
    }
}

// The rest of the block holds no line feed: the line goes on beyond it.
LineReader::BlockPart LineReader::raw_beyond_block()
{
    for (;;) {
        if (at_.count - at_.position >= block_size_) {
            // A line longer than the block: hand out what fills it.
            return hand_out(block_size_, false);
        }
        if (!read_more()) {
            break;
        }
        if (const BlockPart line = line_in_block(); !line.bytes.empty()) {
            return line;
        }
    }
    // The data has ended; an unfinished line is dropped after a failed read.
    const std::size_t pending = at_.count - at_.position;
    const BlockPart rest = hand_out(pending, true);
    if (read_error_ || only_carriage_returns(rest.as_line_part().bytes)) {
        return {};
    }
    return rest;
}

LinePart LineReader::next_raw_part(std::string_view prefix)
{
    if (at_.after_line_feed && !prefix.empty() && find_in_few(prefix, line_feed) == prefix.size()) {
        // With nothing left to hand out, the next block is read first, so
        // that its first line is passed over too.
        if (at_.position == at_.count && !at_.data_ended) {
            static_cast<void>(read_more());
        }
        skip_lines(prefix);
    }
    return next_raw_part();
}

// Moves at_.position to the first line that the search stops in, or to the last
// line of the block, which may go on beyond it. The search starts at the line
// feed in front of at_.position, so the line there is looked at too.
void LineReader::skip_lines(std::string_view prefix)
{
    const std::string_view bytes(block_ + at_.position - 1, at_.count - at_.position + 1);
    const std::size_t stop = search_.find(bytes, prefix);
    // The search stops at an end mark: none comes before its stop.
    at_.end_mark_free_until = std::max(at_.end_mark_free_until, at_.position - 1 + stop);
    const std::size_t last_line_feed =
        stop < bytes.size() && bytes[stop] == line_feed ? stop : bytes.substr(0, stop).rfind(line_feed);
    at_.position += last_line_feed;
    at_.scanned = 0;
}

}  // namespace annotate::textfiles
