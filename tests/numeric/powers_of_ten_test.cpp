/*
 * Checks power_of_ten against exact integer arithmetic, so that no rounding in the test itself can
 * hide an error. A result and the true power are multiplied by the same power of two, which makes
 * both whole numbers, and their distance is measured in units of the result's last place.
 * Depending on the exponent, the tests ask for exactness, nearest rounding or a bounded error,
 * then pin the bits of selected results and the step to infinity.
 */
#include "numeric/powers_of_ten.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace annotate::numeric {
namespace {

// Just enough unsigned big-integer arithmetic to hold 10^4932 exactly.
class BigInteger {
public:
    explicit BigInteger(std::uint64_t value)
    {
        // Zero stores no limbs, the form trim() also leaves, so equal numbers have equal vectors.
        for (; value != 0; value >>= 32) {
            limbs_.push_back(static_cast<std::uint32_t>(value));
        }
    }

    static BigInteger power_of_ten(int n)
    {
        BigInteger result(1);
        for (int i = 0; i < n; ++i) {
            result.multiply_by(10);
        }
        return result;
    }

    BigInteger& multiply_by(std::uint32_t factor)
    {
        std::uint64_t carry = 0;
        for (std::uint32_t& limb : limbs_) {
            // Cannot overflow: (2^32 - 1)^2 + (2^32 - 1) is below 2^64, and the final carry fits
            // in one limb.
            const std::uint64_t product = std::uint64_t{limb} * factor + carry;
            limb = static_cast<std::uint32_t>(product);
            carry = product >> 32;
        }
        if (carry != 0) {
            limbs_.push_back(static_cast<std::uint32_t>(carry));
        }
        trim();
        return *this;
    }

    // bits must not be negative. A shift by 35 puts one zero limb at the bottom and moves the rest
    // up by 3 bits.
    BigInteger shifted_left(int bits) const
    {
        BigInteger result(0);
        result.limbs_.assign(static_cast<std::size_t>(bits / 32), 0);
        const int within = bits % 32;
        std::uint32_t carry = 0;
        for (const std::uint32_t limb : limbs_) {
            // Shifting a 32-bit limb by 32 is undefined, so whole-limb shifts copy the limbs and
            // carry nothing.
            result.limbs_.push_back(within == 0 ? limb : (limb << within) | carry);
            carry = within == 0 ? 0 : limb >> (32 - within);
        }
        if (carry != 0) {
            result.limbs_.push_back(carry);
        }
        result.trim();
        return result;
    }

    // |a - b|
    friend BigInteger distance(const BigInteger& a, const BigInteger& b)
    {
        const bool a_smaller = a < b;
        const BigInteger& larger = a_smaller ? b : a;
        const BigInteger& smaller = a_smaller ? a : b;
        BigInteger result = larger;
        std::int64_t borrow = 0;
        // Taking the smaller from the larger leaves no borrow after the top limb. For 2^32 - 1 the
        // low limb gives -1, which becomes 2^32 - 1 with a borrow; the high limb becomes 0 and is
        // trimmed.
        for (std::size_t i = 0; i < result.limbs_.size(); ++i) {
            const std::int64_t subtrahend = i < smaller.limbs_.size() ? smaller.limbs_[i] : 0;
            std::int64_t difference = std::int64_t{result.limbs_[i]} - subtrahend - borrow;
            borrow = difference < 0 ? 1 : 0;
            if (difference < 0) {
                difference += std::int64_t{1} << 32;
            }
            result.limbs_[i] = static_cast<std::uint32_t>(difference);
        }
        result.trim();
        return result;
    }

    friend bool operator==(const BigInteger& a, const BigInteger& b) { return a.limbs_ == b.limbs_; }

    friend bool operator<(const BigInteger& a, const BigInteger& b)
    {
        // Without zero limbs on top, more limbs mean a larger number; equal counts are decided
        // from the most significant limb down.
        if (a.limbs_.size() != b.limbs_.size()) {
            return a.limbs_.size() < b.limbs_.size();
        }
        return std::lexicographical_compare(a.limbs_.rbegin(), a.limbs_.rend(), b.limbs_.rbegin(),
                                            b.limbs_.rend());
    }

private:
    void trim()
    {
        while (!limbs_.empty() && limbs_.back() == 0) {
            limbs_.pop_back();
        }
    }

    std::vector<std::uint32_t> limbs_;  // least significant first
};

// A finite positive extended number m * 2^q and the power 10^n, both scaled
// by 2^t (t >= 0, t >= -q) so that everything is an integer.
struct ScaledComparison {
    BigInteger value;
    BigInteger power;
    int unit_exponent;  // q + t: the unit in the last place, scaled
};

ScaledComparison scaled(Extended x, int n)
{
    // The significand is read as an integer whose top bit is worth 2^63. For x = 1 it is 2^63 and
    // q is -63, so t is 63 and both scaled numbers are 2^63.
    const int q = x.biased_exponent() - Extended::exponent_bias - 63;
    const int t = q < 0 ? -q : 0;
    return {BigInteger(x.significand()).shifted_left(q + t),
            BigInteger::power_of_ten(n).shifted_left(t), q + t};
}

constexpr std::uint64_t integer_bit = std::uint64_t{1} << 63;

TEST(PowerOfTen, TableEntriesAreTheNearestExtendedNumbers)
{
    // 10^(8 * 2^k) has a single bit in n div 8, so it is the table entry itself.
    for (int k = 0; k < 10; ++k) {
        const int n = 8 << k;
        const Extended x = power_of_ten(n);
        SCOPED_TRACE(n);
        ASSERT_FALSE(x.negative());
        ASSERT_NE(x.significand() & integer_bit, 0u);
        const ScaledComparison c = scaled(x, n);
        // Within half a unit in the last place; on a tie the even significand.
        const BigInteger twice_error = distance(c.value, c.power).multiply_by(2);
        // The error is doubled rather than the unit halved, because the unit can be 1.
        const BigInteger unit = BigInteger(1).shifted_left(c.unit_exponent);
        EXPECT_FALSE(unit < twice_error);
        if (twice_error == unit) {
            EXPECT_EQ(x.significand() % 2, 0u);
        }
    }
}

TEST(PowerOfTen, ExactUpToTwentySeven)
{
    // 10^n is 5^n * 2^n, so only 5^n has to fit the 64-bit significand: 5^27 needs 63 bits, 5^28
    // needs 66.
    for (int n = 0; n <= 27; ++n) {
        SCOPED_TRACE(n);
        const Extended x = power_of_ten(n);
        ASSERT_NE(x.significand() & integer_bit, 0u);
        const ScaledComparison c = scaled(x, n);
        EXPECT_TRUE(c.value == c.power);
    }
    const ScaledComparison first_inexact = scaled(power_of_ten(28), 28);
    EXPECT_FALSE(first_inexact.value == first_inexact.power);
}

TEST(PowerOfTen, EveryFinitePowerIsCloseToTheTrueValue)
{
    // Equals 10^n at the start of each pass; the multiplication must stay last in the loop.
    BigInteger power(1);
    for (int n = 0; n <= largest_finite_power_of_ten; ++n) {
        const Extended x = power_of_ten(n);
        SCOPED_TRACE(n);
        ASSERT_TRUE(x.is_finite());
        ASSERT_NE(x.significand() & integer_bit, 0u);
        const int q = x.biased_exponent() - Extended::exponent_bias - 63;
        const int t = q < 0 ? -q : 0;
        const BigInteger value = BigInteger(x.significand()).shifted_left(q + t);
        const BigInteger error = distance(value, power.shifted_left(t));
        EXPECT_TRUE(error < BigInteger(power_of_ten_error_ulps).shifted_left(q + t));
        power.multiply_by(10);
    }
}

TEST(PowerOfTen, ProductsAreTakenInAscendingOrder)
{
    // Worked out with exact rational arithmetic; each of these differs when
    // the products are taken in another order.
    struct Case {
        int n;
        std::uint16_t biased_exponent;
        std::uint64_t significand;
    };
    const Case cases[] = {
        {28, 0x405C, 0x813F3978F8940984},   {41, 0x4087, 0x92EFD1B8D0CF37BE},
        {43, 0x408D, 0xE596B7B0C643C71A},   {46, 0x4097, 0xE0352F62A19E306F},
        {308, 0x43FE, 0x8E679C2F5E44FF90},  {340, 0x4468, 0xAF87023B9BF0EE6A},
        {1000, 0x4CF8, 0xF38DB1F9DD3DAC06}, {2222, 0x5CD4, 0xA04150FF5B785125},
        {4095, 0x7522, 0x9D19DB353B4D4615}, {4932, 0x7FFE, 0xD72CB2A95C7EF6CD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        // Compared bit for bit, since another order may change only the last bits, which an error
        // bound can let through.
        EXPECT_TRUE(power_of_ten(c.n).same_bits(Extended::from_fields(false, c.biased_exponent, c.significand)));
    }
}

TEST(PowerOfTen, InfiniteAboveTheLargestFinitePower)
{
    EXPECT_TRUE(power_of_ten(largest_finite_power_of_ten).is_finite());
    // 10^4932 already has the biased exponent 0x7FFE, the highest for a finite number in a 15-bit
    // field, so another factor of ten overflows.
    EXPECT_TRUE(power_of_ten(largest_finite_power_of_ten + 1).is_infinity());
    EXPECT_FALSE(power_of_ten(largest_finite_power_of_ten + 1).negative());
    // 2^30 div 8 is 2^27, a bit far above those of the ten table entries tested earlier.
    EXPECT_TRUE(power_of_ten(1 << 30).is_infinity());
}

}  // namespace
}  // namespace annotate::numeric
