#pragma once

#include <cstdint>

#include "numeric/extended.hpp"

namespace annotate::numeric {

// The legacy program's estimate of the number of integer digits of a finite
// magnitude m > 0: exact, or one too small at or a little above a power of
// ten. Its constants decide output bytes from 10^19 on, where only the first
// 19 (or, after a correction upward, 20) digits are computed: an exact log10
// would give other bytes there.
//
// For m = f x 2^E with 1 <= f < 2, the digits are floor(E log10 2 + log10 f)
// + 1. The estimate rounds up in fixed point with 16 fraction bits:
//
//   e = ceil((19728 E + 154 b7) / 65536),  b7 = the first 7 fraction bits of f
//
// - 19728 / 65536 = 0.3010254 stands for log10 2 = 0.3010300; over the
//   exponents of single precision, -149 <= E <= 127, the term is off by at
//   most 6.9e-4.
// - 154 b7 / 65536 = 0.30078 x (b7 / 128) stands for log10 f on the chord
//   from f = 1 to f = 2, which lies below the concave log10 by at most 0.0597
//   (at f = 1 / ln 2); b7 / 128 <= f - 1 and 0.30078 < log10 2 take a little
//   more off.
//
// So e is log10 m less up to 0.0604 (plus up to 6.9e-4 for negative
// exponents), rounded up: one too small only within a factor 10^0.061 above a
// power of ten. The tests check every single-precision value.
inline int estimated_integer_digits(Extended m)
{
    constexpr std::int64_t unit = 65536;
    constexpr std::int64_t log10_2 = 19728;
    constexpr std::int64_t chord_slope = 154;
    const std::int64_t binary_exponent = m.unbiased_exponent();
    const auto b7 = static_cast<std::int64_t>((m.significand() >> 56) & 0x7F);
    const std::int64_t numerator = log10_2 * binary_exponent + chord_slope * b7;
    // Division truncates toward zero, which is already the ceiling below zero.
    return static_cast<int>(numerator / unit + (numerator % unit > 0 ? 1 : 0));
}

}  // namespace annotate::numeric
