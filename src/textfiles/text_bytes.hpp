#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace annotate::textfiles {

// The bytes that give text its shape, read and written by the same rules on
// every system.
inline constexpr char line_feed = '\n';        // the only byte that ends a line
inline constexpr char carriage_return = '\r';  // dropped wherever it stands in what is read
inline constexpr char end_mark = 0x1A;         // the data end at the first one read
// What every line feed written becomes: a carriage return and a line feed.
inline constexpr std::string_view line_end = "\r\n";

// The searches below look through a few bytes (a key, a field, a line's
// first bytes) eight bytes at a time: there a call of the C library's search
// costs more than the search (measured: docs/performance.md).

inline constexpr std::uint64_t ones_in_each_byte = 0x0101010101010101ULL;

// The high bit of every byte of word below limit (at most 0x80), and possibly
// of bytes above such a byte, through the borrow: the lowest bit set is
// always that of a byte below limit.
inline std::uint64_t bytes_below(std::uint64_t word, unsigned char limit)
{
    return (word - ones_in_each_byte * limit) & ~word & (ones_in_each_byte << 7);
}

// The same for the bytes of word that equal wanted: those made zero.
inline std::uint64_t bytes_equal_to(std::uint64_t word, char wanted)
{
    return bytes_below(word ^ (ones_in_each_byte * static_cast<unsigned char>(wanted)), 1);
}

// The offset of the first byte of bytes that is_wanted takes, or
// bytes.size(). A word of eight bytes is looked at further only where
// may_hold (a cheap test, true for every word that holds a wanted byte) says
// so; marks then gives its wanted bytes as bytes_equal_to does. From eight
// bytes up the last word is taken where it ends with the bytes, over bytes
// already looked at, which hold none.
template <typename MayHold, typename Marks, typename IsWanted>
std::size_t first_wanted_byte(std::string_view bytes, MayHold may_hold, Marks marks, IsWanted is_wanted)
{
    constexpr std::size_t word_size = sizeof(std::uint64_t);
    std::size_t at = 0;
    if (bytes.size() >= word_size) {
        for (;; at += word_size) {
            at = std::min(at, bytes.size() - word_size);
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + at, sizeof word);
            if (may_hold(word) != 0) {
                if (const std::uint64_t found = marks(word); found != 0) {
                    if constexpr (std::endian::native == std::endian::little) {
                        return at + static_cast<std::size_t>(std::countr_zero(found)) / 8;
                    }
                    break;  // the bytes of the word are looked at one by one below
                }
            }
            if (at + word_size == bytes.size()) {
                return bytes.size();
            }
        }
    }
    while (at < bytes.size() && !is_wanted(bytes[at])) {
        ++at;
    }
    return at;
}

// The offset of the first byte wanted in bytes, or bytes.size(), with the
// C library's search, which takes the widest vectors the processor has.
inline std::size_t find_byte(std::string_view bytes, char wanted)
{
    if (bytes.empty()) {
        return 0;  // an empty view may have no address to search from
    }
    const void* found = std::memchr(bytes.data(), wanted, bytes.size());
    return found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) : bytes.size();
}

// The same over a few bytes (a key, the byte after it, a prefix), eight at a
// time, which was measured to cost less there than find_byte (see
// docs/performance.md).
inline std::size_t find_in_few(std::string_view bytes, char wanted)
{
    const auto marks = [wanted](std::uint64_t word) { return bytes_equal_to(word, wanted); };
    return first_wanted_byte(bytes, marks, marks, [wanted](char c) { return c == wanted; });
}

// The same for either of two bytes, in one pass.
inline std::size_t find_either_in_few(std::string_view bytes, char one, char other)
{
    const auto marks = [one, other](std::uint64_t word) { return bytes_equal_to(word, one) | bytes_equal_to(word, other); };
    return first_wanted_byte(bytes, marks, marks, [one, other](char c) { return c == one || c == other; });
}

// The offset of the first line feed or carriage return in bytes, or
// bytes.size(): where a line of text as read may end or change. Both lie
// below 0x0E, which few other bytes of text do.
inline std::size_t first_line_break(std::string_view bytes)
{
    return first_wanted_byte(
        bytes, [](std::uint64_t word) { return bytes_below(word, carriage_return + 1); },
        [](std::uint64_t word) { return bytes_equal_to(word, line_feed) | bytes_equal_to(word, carriage_return); },
        [](char c) { return c == line_feed || c == carriage_return; });
}

// Text as read is decoded by dropping its carriage returns. The reader does
// it where it hands a line out; the reference lookup looks at lines where
// they lie in the block and decodes only the few bytes it needs.

// Calls visit with each stretch of bytes between carriage returns, in order,
// leaving out the empty ones: together, the bytes as they decode.
template <typename Visit>
void for_each_decoded_run(std::string_view bytes, Visit&& visit)
{
    while (!bytes.empty()) {
        const std::size_t stretch = find_byte(bytes, carriage_return);
        if (stretch > 0) {
            visit(bytes.substr(0, stretch));
        }
        bytes.remove_prefix(std::min(stretch + 1, bytes.size()));
    }
}

// Removes every carriage return from bytes in place; returns the count left.
std::size_t remove_carriage_returns(char* bytes, std::size_t count);

// Whether bytes hold nothing but carriage returns, or nothing.
bool only_carriage_returns(std::string_view bytes);

}  // namespace annotate::textfiles
