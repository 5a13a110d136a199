/*
 * Cuts fields and keys out of a line's bytes, ending each at its first zero byte. Key works on a
 * view of bytes held elsewhere, while GatheredKey collects the bytes of a line that comes in parts
 * and lends them to the Key it returns, so that Key must not be used after the next clear or
 * gather.
 */
#include "annotation/line_fields.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace annotate::annotation {

namespace {

// The first bytes of text up to room of them, cut short at a zero byte.
std::string_view up_to_zero_byte(std::string_view text, std::size_t room)
{
    const std::string_view bytes = text.substr(0, room);
    return bytes.substr(0, textfiles::find_in_few(bytes, '\0'));
}

}  // namespace

std::string_view field_of(std::string_view line, std::int64_t start, std::int64_t count)
{
    // The sign test comes first, as a negative start cast to unsigned would turn huge.
    if (count <= 0 || start < 0 || static_cast<std::uint64_t>(start) >= line.size()) {
        return {};
    }
    const std::uint64_t available = line.size() - static_cast<std::uint64_t>(start);
    // A 30-byte line asked for 12 bytes from column 27 gives 3.
    const auto size = static_cast<std::size_t>(std::min(available, static_cast<std::uint64_t>(count)));
    return up_to_zero_byte(line.substr(static_cast<std::size_t>(start)), size);
}

std::int32_t key_length_of(double number)
{
    if (std::isnan(number)) {
        return 0;
    }
    const double cut = std::trunc(number);
    // Both limits are tested before the cast, which is undefined for a double outside the range.
    // Within it, 3.9 gives 3 and -2.5 gives -2.
    if (cut <= std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (cut >= std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(cut);
}

// The key's bytes and whether a line feed is among them, in one look for
// either byte: the usual key holds neither.
Key::Key(std::string_view head, std::int32_t key_length)
    : bytes_(head.substr(0, width_of(key_length))), width_(width_of(key_length)), holds_line_feed_(false)
{
    const std::size_t first = textfiles::find_either_in_few(bytes_, '\0', textfiles::line_feed);
    if (first == bytes_.size() || bytes_[first] == '\0') {
        bytes_ = bytes_.substr(0, first);
        return;
    }
    // The line feed came first, so a zero byte may still follow and cut the key after it.
    bytes_ = up_to_zero_byte(bytes_, bytes_.size());
    holds_line_feed_ = true;
}

void GatheredKey::clear()
{
    bytes_.clear();
    // A key of no width is complete before any part comes.
    complete_ = Key::width_of(key_length_) == 0;
}

bool GatheredKey::gather(std::string_view part)
{
    if (complete_) {
        return true;
    }
    const std::size_t room = Key::width_of(key_length_) - bytes_.size();
    const std::string_view taken = up_to_zero_byte(part, room);
    bytes_.append(taken);
    // Taking less than was on offer means a zero byte stopped it: with key length 5 and "ab" held,
    // a part of c, zero, d adds only "c" and completes the key.
    complete_ = bytes_.size() == Key::width_of(key_length_) || taken.size() < std::min(part.size(), room);
    return complete_;
}

}  // namespace annotate::annotation
