/*
 * Splits both factors into 32-bit halves and sums the four partial products by column, so that no
 * step needs more than 64 bits.
 */
#pragma once

#include <cstdint>

namespace annotate::platform {

// The 128-bit product of two 64-bit numbers, in portable code.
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

    // Three terms below 2^32 cannot overflow. With both factors 2^64 - 1, middle is 0x100000000,
    // whose carry goes into high, and low is 1.
    const std::uint64_t middle = (low_low >> 32) + (high_low & 0xFFFFFFFFu) + (low_high & 0xFFFFFFFFu);
    const std::uint64_t low = (middle << 32) | (low_low & 0xFFFFFFFFu);
    const std::uint64_t high = high_high + (high_low >> 32) + (low_high >> 32) + (middle >> 32);
    return {high, low};
}

}  // namespace annotate::platform
