#pragma once

#include <algorithm>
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

// Text as read is decoded by dropping its carriage returns. The reader does
// it where it hands a line out; the reference lookup looks at lines where
// they lie in the block and decodes only the few bytes it needs.

// Calls take with each stretch of bytes between carriage returns, in order,
// leaving out the empty ones: together, the bytes as they decode.
template <typename Take>
void for_each_stretch_between_carriage_returns(std::string_view bytes, Take&& take)
{
    while (!bytes.empty()) {
        const std::size_t stretch = std::min(bytes.find(carriage_return), bytes.size());
        if (stretch > 0) {
            take(bytes.substr(0, stretch));
        }
        bytes.remove_prefix(std::min(stretch + 1, bytes.size()));
    }
}

// Removes every carriage return from bytes in place; returns the count left.
std::size_t remove_carriage_returns(char* bytes, std::size_t count);

// Whether bytes hold nothing but carriage returns, or nothing.
bool only_carriage_returns(std::string_view bytes);

// The offset of the first carriage return in bytes, or bytes.size(): eight
// bytes at a time, for the few bytes of a key, where a call of the C
// library's search would cost more than the search.
inline std::size_t first_carriage_return(std::string_view bytes)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    std::size_t at = 0;
    for (; at + sizeof(std::uint64_t) <= bytes.size(); at += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        // The classic test for a zero byte, on the word with every carriage
        // return made zero.
        const std::uint64_t zero_where_carriage_return = word ^ (ones * carriage_return);
        if (((zero_where_carriage_return - ones) & ~zero_where_carriage_return & (ones << 7)) != 0) {
            break;
        }
    }
    while (at < bytes.size() && bytes[at] != carriage_return) {
        ++at;
    }
    return at;
}

}  // namespace annotate::textfiles
