#include "numeric/powers_of_ten.hpp"

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>

namespace annotate::numeric {

namespace {

// The extended numbers nearest to 10^8, 10^16, 10^32, ..., 10^4096 (ties to
// even), as biased exponent and significand; entry k stands for 10^(8 * 2^k).
constexpr Extended binary_powers[] = {
    Extended::from_fields(false, 0x4019, 0xBEBC200000000000),  // 10^8, exact
    Extended::from_fields(false, 0x4034, 0x8E1BC9BF04000000),  // 10^16, exact
    Extended::from_fields(false, 0x4069, 0x9DC5ADA82B70B59E),  // 10^32
    Extended::from_fields(false, 0x40D3, 0xC2781F49FFCFA6D5),  // 10^64
    Extended::from_fields(false, 0x41A8, 0x93BA47C980E98CE0),  // 10^128
    Extended::from_fields(false, 0x4351, 0xAA7EEBFB9DF9DE8E),  // 10^256
    Extended::from_fields(false, 0x46A3, 0xE319A0AEA60E91C7),  // 10^512
    Extended::from_fields(false, 0x4D48, 0xC976758681750C17),  // 10^1024
    Extended::from_fields(false, 0x5A92, 0x9E8B3B5DC53D5DE5),  // 10^2048
    Extended::from_fields(false, 0x7525, 0xC46052028A20979B),  // 10^4096
};

// 10^0 .. 10^27 are exact in the format, so the products below give exactly
// them: 5^n fits 64 bits, and 2^n only moves the exponent.
constexpr int largest_exact_power = 27;

constexpr Extended exact_power_of_ten(int n)
{
    std::uint64_t five_to_the_n = 1;
    for (int i = 0; i < n; ++i) {
        five_to_the_n *= 5;
    }
    const int shift = std::countl_zero(five_to_the_n);
    return Extended::from_fields(false, static_cast<std::uint16_t>(Extended::exponent_bias + n + 63 - shift),
                                 five_to_the_n << shift);
}

constexpr auto exact_powers = [] {
    std::array<Extended, largest_exact_power + 1> powers{};
    for (int n = 0; n <= largest_exact_power; ++n) {
        powers[static_cast<std::size_t>(n)] = exact_power_of_ten(n);
    }
    return powers;
}();

}  // namespace

Extended power_of_ten(int n)
{
    assert(n >= 0);
    if (n <= largest_exact_power) {
        return exact_powers[static_cast<std::size_t>(n)];
    }
    if (n > largest_finite_power_of_ten) {
        return Extended::infinity(false);
    }
    Extended result = exact_powers[static_cast<std::size_t>(n % 8)];
    // The order of the products fixes the rounding, so go from the smallest up.
    int eights = n / 8;
    for (const Extended& factor : binary_powers) {
        if (eights == 0) {
            break;
        }
        if ((eights & 1) != 0) {
            result = result * factor;
        }
        eights >>= 1;
    }
    return result;
}

Extended scaled_by_power_of_ten(Extended m, int power)
{
    if (power > 0) {
        return m * power_of_ten(power);
    }
    if (power < 0) {
        return m / power_of_ten(-power);
    }
    return m;
}

}  // namespace annotate::numeric
