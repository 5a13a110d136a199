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

LineReader::LineReader(std::size_t block_size, BlockSearch search)
    : block_size_(block_size > 0 ? block_size : 1),
      storage_(2 * block_size_, block_size_),
      block_(storage_.data()),
      search_(search),
      position_(block_size_),
      count_(block_size_),
      end_mark_free_until_(block_size_),
      end_mark_stride_(first_end_mark_stride)
{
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
    position_ = block_size_;
    count_ = block_size_;
    end_mark_free_until_ = block_size_;
    end_mark_stride_ = first_end_mark_stride;
    scanned_ = 0;
    after_line_feed_ = false;
    data_ended_ = false;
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
        data_ended_ = true;
        return 0;
    }
    if (result.value == 0) {
        data_ended_ = true;
    }
    return result.value;
}

// Looks for an end mark from end_mark_free_until_ on, a stretch ahead, up to at least
// end; one found ends the data and cuts the block there. True when it comes
// before end.
bool LineReader::ends_at_an_end_mark_before(std::size_t end)
{
    const std::size_t reach = std::min(count_, std::max(end, end_mark_free_until_ + end_mark_stride_));
    end_mark_stride_ = std::min(2 * end_mark_stride_, last_end_mark_stride);
    const std::size_t mark =
        end_mark_free_until_ + find_byte({block_ + end_mark_free_until_, reach - end_mark_free_until_}, end_mark);
    if (mark == reach) {
        end_mark_free_until_ = reach;
        return false;
    }
    count_ = mark;
    end_mark_free_until_ = count_;
    data_ended_ = true;
    return count_ < end;
}

// Moves the bytes not handed out yet, fewer than a block, to the room right
// in front of the read address, with the line feed before them when there is
// one, and reads a block there; false when no byte came because the data has
// ended.
bool LineReader::read_more()
{
    const std::size_t pending = count_ - position_;
    const std::size_t kept = pending + (after_line_feed_ ? 1 : 0);
    std::memmove(block_ + block_size_ - kept, block_ + count_ - kept, kept);
    position_ = block_size_ - pending;
    count_ = block_size_;
    end_mark_free_until_ = block_size_;  // the lines had reached the end of what was carried
    end_mark_stride_ = first_end_mark_stride;
    while (!data_ended_) {
        const std::size_t added = read_block(block_ + block_size_, block_size_);
        if (added > 0) {
            count_ += added;
            return true;
        }
    }
    return false;
}

LinePart LineReader::next_part()
{
    if (const BlockPart line = plain_line_in_block(); !line.bytes.empty()) {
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
LineReader::BlockPart LineReader::raw_part_beyond_the_block()
{
    for (;;) {
        if (count_ - position_ >= block_size_) {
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
    const std::size_t pending = count_ - position_;
    const BlockPart rest = hand_out(pending, true);
    if (read_error_ || only_carriage_returns(rest.as_line_part().bytes)) {
        return {};
    }
    return rest;
}

LinePart LineReader::next_raw_part_skipping_lines_without(std::string_view prefix)
{
    if (after_line_feed_ && !prefix.empty() && find_byte_in_few(prefix, line_feed) == prefix.size()) {
        pass_over_lines_without(prefix);
    }
    return next_raw_part();
}

// Moves position_ to the first line that the search stops in, or to the last
// line of the block, which may go on beyond it. The search starts at the line
// feed in front of position_, so the line there is looked at too.
void LineReader::pass_over_lines_without(std::string_view prefix)
{
    const std::string_view bytes(block_ + position_ - 1, count_ - position_ + 1);
    const std::size_t stop = search_.find(bytes, prefix);
    // The search stops at an end mark: none comes before its stop.
    end_mark_free_until_ = std::max(end_mark_free_until_, position_ - 1 + stop);
    const std::size_t last_line_feed =
        stop < bytes.size() && bytes[stop] == line_feed ? stop : bytes.substr(0, stop).rfind(line_feed);
    position_ += last_line_feed;
    scanned_ = 0;
}

bool LineReader::failed() const
{
    return static_cast<bool>(read_error_);
}

platform::SystemError LineReader::error() const
{
    return read_error_;
}

platform::SystemError LineReader::close()
{
    return file_.close();
}

}  // namespace annotate::textfiles
