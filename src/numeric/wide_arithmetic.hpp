#pragma once

#include <cassert>
#include <cstdint>

namespace annotate::numeric {

// A 128-bit number as two 64-bit halves, in portable code.
struct Wide {
    std::uint64_t high;
    std::uint64_t low;
};

constexpr Wide multiply_wide(std::uint64_t a, std::uint64_t b)
{
    const std::uint64_t a_low = a & 0xFFFFFFFFu;
    const std::uint64_t a_high = a >> 32;
    const std::uint64_t b_low = b & 0xFFFFFFFFu;
    const std::uint64_t b_high = b >> 32;

    const std::uint64_t low_low = a_low * b_low;
    const std::uint64_t high_low = a_high * b_low;
    const std::uint64_t low_high = a_low * b_high;
    const std::uint64_t high_high = a_high * b_high;

    const std::uint64_t middle = (low_low >> 32) + (high_low & 0xFFFFFFFFu) + (low_high & 0xFFFFFFFFu);
    const std::uint64_t low = (middle << 32) | (low_low & 0xFFFFFFFFu);
    const std::uint64_t high = high_high + (high_low >> 32) + (low_high >> 32) + (middle >> 32);
    return {high, low};
}

struct WideDivision {
    std::uint64_t quotient;
    std::uint64_t remainder;
};

namespace wide_detail {

constexpr std::uint64_t digit_base = std::uint64_t{1} << 32;
constexpr std::uint64_t top_bit = std::uint64_t{1} << 63;

// One 32-bit digit of (partial x 2^32 + next_digit) / divisor, with partial <
// divisor and the divisor's top bit set. The estimate from the divisor's upper
// half is at most two too large; comparing against the lower half as well
// makes it exact, since the divisor has just these two digits.
constexpr WideDivision divide_digit(std::uint64_t partial, std::uint64_t next_digit,
                                    std::uint64_t divisor)
{
    // Outside these the estimate is no longer at most two too large, and the
    // digit no longer fits 32 bits.
    assert((divisor & top_bit) != 0);
    assert(partial < divisor);
    assert(next_digit < digit_base);
    const std::uint64_t divisor_high = divisor >> 32;
    const std::uint64_t divisor_low = divisor & 0xFFFFFFFFu;
    std::uint64_t digit = partial / divisor_high;
    std::uint64_t partial_remainder = partial - digit * divisor_high;
    while (digit >= digit_base || digit * divisor_low > (partial_remainder << 32) + next_digit) {
        --digit;
        partial_remainder += divisor_high;
        if (partial_remainder >= digit_base) {
            break;
        }
    }
    // Wraps modulo 2^64 on the way, but the true remainder is below the divisor.
    const std::uint64_t remainder = (partial << 32) + next_digit - digit * divisor;
    return {digit, remainder};
}

}  // namespace wide_detail

// (high x 2^64 + low) / divisor. Needs the divisor's top bit set and
// high < divisor, so that the quotient fits 64 bits.
constexpr WideDivision divide_wide(std::uint64_t high, std::uint64_t low, std::uint64_t divisor)
{
    assert((divisor & wide_detail::top_bit) != 0);
    assert(high < divisor);
    const WideDivision upper = wide_detail::divide_digit(high, low >> 32, divisor);
    const WideDivision lower = wide_detail::divide_digit(upper.remainder, low & 0xFFFFFFFFu, divisor);
    return {(upper.quotient << 32) | lower.quotient, lower.remainder};
}

}  // namespace annotate::numeric
