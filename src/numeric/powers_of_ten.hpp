#pragma once

#include <array>
#include <cstdint>

#include "numeric/extended.hpp"

namespace annotate::numeric {

// The largest n for which 10^n is finite in the extended format (whose
// largest number is about 1.19 x 10^4932). The reader gives infinity or zero
// for a written exponent beyond it, whatever the digits: 0.0001e4933 reads as
// infinity although 10^4929 is finite, and 100000e-4933 as zero.
inline constexpr int largest_finite_power_of_ten = 4932;

// The most by which power_of_ten(n) may differ from the exact 10^n, in units
// in its last place, up to largest_finite_power_of_ten, since each of its
// fewer than twenty roundings is off by at most half a unit; the tests check
// it against exact big integers.
inline constexpr int power_of_ten_error_ulps = 32;

// 10^0 .. 10^19 as whole numbers: every power of ten that fits 64 bits.
inline constexpr auto whole_powers_of_ten = [] {
    std::array<std::uint64_t, 20> powers{};
    std::uint64_t power = 1;
    for (std::uint64_t& entry : powers) {
        entry = power;
        power *= 10;
    }
    return powers;
}();

// 10^n for n >= 0 in the extended format: exact up to n = 27; up to
// largest_finite_power_of_ten built from 10^(n mod 8) and the ascending
// products of the extended numbers nearest to 10^8, 10^16, ..., 10^4096, each
// product rounded; infinite above.
Extended power_of_ten(int n);

// m x 10^power for power > 0, m / 10^-power for power < 0, rounded to 64
// bits; m itself for power 0. Both the number reader and the value formatter
// scale this way: a quotient by the power, never a product by its reciprocal.
Extended scaled_by_power_of_ten(Extended m, int power);

}  // namespace annotate::numeric
