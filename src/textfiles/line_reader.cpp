#include "textfiles/line_reader.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace annotate::textfiles {

namespace {

constexpr char end_mark = 0x1A;
constexpr char carriage_return = '\r';
constexpr char line_feed = '\n';

// Removes every carriage return from bytes in place; returns the count left.
std::size_t remove_carriage_returns(char* bytes, std::size_t count)
{
    char* const end = bytes + count;
    return static_cast<std::size_t>(std::remove(bytes, end, carriage_return) - bytes);
}

}  // namespace

platform::SystemError line_reader::open_for_reading(const char* name)
{
    platform::SystemError error;
    open_for_reading(platform::File::open_existing_for_reading(name, error));
    return error;
}

void line_reader::open_for_reading(platform::File file)
{
    file_ = std::move(file);
    position_ = 0;
    count_ = 0;
    end_of_file_ = false;
    end_mark_seen_ = false;
    read_error_ = {};
}

bool line_reader::is_open() const
{
    return file_.is_open();
}

// Takes the next decoded bytes into the block buffer; false when none is left.
bool line_reader::refill()
{
    position_ = 0;
    count_ = 0;
    // A block of nothing but carriage returns holds no decoded byte: read on.
    while (!end_mark_seen_ && !read_error_) {
        const platform::ReadResult result = file_.read_some(block_.data(), block_.size());
        if (result.error) {
            read_error_ = result.error;
            return false;
        }
        if (result.count == 0) {
            return false;
        }
        std::size_t kept = result.count;
        if (const void* mark = std::memchr(block_.data(), end_mark, kept)) {
            end_mark_seen_ = true;
            kept = static_cast<std::size_t>(static_cast<const char*>(mark) - block_.data());
        }
        count_ = remove_carriage_returns(block_.data(), kept);
        if (count_ > 0) {
            return true;
        }
    }
    return false;
}

std::size_t line_reader::next_line(char* buffer, std::size_t capacity)
{
    if (capacity < 2) {
        return 0;  // no room for a byte besides the zero byte
    }
    const std::size_t room = capacity - 1;
    std::size_t moved = 0;
    while (moved < room) {
        if (position_ == count_ && !refill()) {
            end_of_file_ = true;
            break;
        }
        const char* const start = block_.data() + position_;
        const std::size_t available = std::min(count_ - position_, room - moved);
        const void* const found = std::memchr(start, line_feed, available);
        const std::size_t taken =
            found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - start) + 1 : available;
        std::memcpy(buffer + moved, start, taken);
        position_ += taken;
        moved += taken;
        if (found != nullptr) {
            break;
        }
    }
    if (moved > 0) {
        buffer[moved] = '\0';
    }
    return moved;
}

bool line_reader::at_end() const
{
    return end_of_file_;
}

bool line_reader::failed() const
{
    return static_cast<bool>(read_error_);
}

platform::SystemError line_reader::error() const
{
    return read_error_;
}

platform::SystemError line_reader::close_reader()
{
    return file_.close();
}

}  // namespace annotate::textfiles
