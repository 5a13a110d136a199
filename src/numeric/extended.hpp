#pragma once

#include <bit>
#include <compare>
#include <cstdint>

#include "numeric/wide_arithmetic.hpp"

namespace annotate::numeric {

// A number in the 80-bit extended format (a sign, a 15-bit biased exponent,
// a 64-bit significand with an explicit integer bit), in plain integer
// arithmetic so that every compiler and platform gives the same bits. Every
// operation rounds to nearest, ties to even, with gradual underflow and
// overflow to infinity, as the hardware does with its exceptions masked.
class Extended {
public:
    static constexpr int exponent_bias = 16383;
    static constexpr std::uint16_t max_biased_exponent = 0x7FFF;  // infinities and NaNs

    enum class Rounding { nearest_even, toward_zero };

    // What the fields encode. The hardware's other encodings (unnormals,
    // pseudo-denormals, pseudo-infinities, pseudo-NaNs) are not modelled, since
    // no operation and no constant makes them: the integer bit is set exactly
    // where the biased exponent is not zero.
    enum class Kind { zero, denormal, normal, infinity, nan };

    constexpr Extended() = default;  // positive zero

    // The raw fields of an encoding the operations make, taken as they are.
    static constexpr Extended from_fields(bool negative, std::uint16_t biased_exponent,
                                          std::uint64_t significand)
    {
        Extended x;
        x.negative_ = negative;
        x.biased_exponent_ = biased_exponent;
        x.significand_ = significand;
        return x;
    }

    static Extended from_uint64(std::uint64_t value);  // exact
    // Exact, subnormals included. This and the operations below are inline
    // for their usual operands (normal numbers, results in the normal range),
    // which every line's value takes; the rest is in extended.cpp.
    static Extended from_double(double value)
    {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        const auto biased = static_cast<std::uint16_t>((bits >> 52) & 0x7FF);
        if (biased != 0 && biased != 0x7FF) {  // normal: every bit fits
            return from_fields((bits >> 63) != 0, static_cast<std::uint16_t>(biased + (exponent_bias - 1023)),
                               (bits << 11) | integer_bit);
        }
        return from_other_double(value);
    }
    // value x 2^power_of_two, rounded to the format (exact whenever it fits).
    static Extended from_scaled_integer(std::uint64_t value, std::int32_t power_of_two,
                                        bool negative = false);
    static Extended zero(bool negative);
    static Extended infinity(bool negative);
    static Extended quiet_nan(bool negative);

    bool negative() const { return negative_; }
    std::uint16_t biased_exponent() const { return biased_exponent_; }
    std::uint64_t significand() const { return significand_; }
    // e with 2^e <= |x| < 2^(e + 1) for a normal x; for zeros and denormals
    // the same formula gives -exponent_bias, below every normal exponent.
    std::int32_t unbiased_exponent() const { return std::int32_t{biased_exponent_} - exponent_bias; }

    // Inline, like the questions below, since every number read or formatted
    // and every operand asks them.
    Kind kind() const
    {
        if (biased_exponent_ == 0) {
            return significand_ == 0 ? Kind::zero : Kind::denormal;
        }
        if (biased_exponent_ != max_biased_exponent) {
            return Kind::normal;
        }
        return significand_ == std::uint64_t{1} << 63 ? Kind::infinity : Kind::nan;
    }

    bool is_normal() const { return biased_exponent_ != 0 && biased_exponent_ != max_biased_exponent; }
    bool is_nan() const { return kind() == Kind::nan; }
    bool is_infinity() const { return kind() == Kind::infinity; }
    bool is_zero() const { return kind() == Kind::zero; }
    // Zeros, denormals and normal numbers.
    bool is_finite() const { return kind() == Kind::zero || kind() == Kind::denormal || kind() == Kind::normal; }

    Extended negated() const { return from_fields(!negative_, biased_exponent_, significand_); }
    Extended magnitude() const { return from_fields(false, biased_exponent_, significand_); }

    // Rounded to a whole number, ties to even.
    Extended rounded_to_integer() const;

    // Round to nearest, ties to even, unless asked otherwise; subnormal
    // results included; overflow gives infinity (toward zero: the largest finite).
    double to_double(Rounding rounding = Rounding::nearest_even) const
    {
        if (rounding == Rounding::nearest_even) {
            if (const std::uint64_t bits = rounded_normal(53, 11); bits != 0) {
                return std::bit_cast<double>(bits);
            }
        }
        return narrowed_to_double(rounding);
    }
    float to_float() const
    {
        if (const std::uint64_t bits = rounded_normal(24, 8); bits != 0) {
            return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        }
        return narrowed_to_float();
    }

    friend Extended operator*(Extended a, Extended b)
    {
        if (a.is_normal() && b.is_normal()) {
            // The product of two significands lies in [2^126, 2^128).
            const Wide product = multiply_wide(a.significand_, b.significand_);
            const bool carried = (product.high & integer_bit) != 0;
            const std::int32_t biased = std::int32_t{a.biased_exponent_} + b.biased_exponent_ - exponent_bias +
                                        (carried ? 1 : 0);
            // Below the largest exponent, so that rounding up cannot overflow.
            if (biased >= 1 && biased < max_biased_exponent - 1) {
                const Wide top = carried ? product : Wide{(product.high << 1) | (product.low >> 63), product.low << 1};
                const bool round_bit = (top.low & integer_bit) != 0;
                const bool sticky = (top.low << 1) != 0;
                std::uint64_t significand = top.high;
                std::int32_t exponent = biased;
                if (round_bit && (sticky || (significand & 1) != 0) && ++significand == 0) {
                    significand = integer_bit;  // carried out of a full significand
                    ++exponent;
                }
                return from_fields(a.negative_ != b.negative_, static_cast<std::uint16_t>(exponent), significand);
            }
        }
        return multiply_other(a, b);
    }
    friend Extended operator/(Extended a, Extended b);

    // Numeric comparison: NaNs are unordered, +0 equals -0.
    friend std::partial_ordering operator<=>(Extended a, Extended b);
    friend bool operator==(Extended a, Extended b);

    bool same_bits(Extended other) const
    {
        return negative_ == other.negative_ && biased_exponent_ == other.biased_exponent_ &&
               significand_ == other.significand_;
    }

private:
    static constexpr std::uint64_t integer_bit = std::uint64_t{1} << 63;

    static Extended from_other_double(double value);
    static Extended multiply_other(Extended a, Extended b);
    double narrowed_to_double(Rounding rounding) const;
    float narrowed_to_float() const;

    // The bits of a normal number in the binary interchange format of
    // significand_bits (the hidden one included) and exponent_bits, rounded
    // to nearest, ties to even, when it and its rounding lie in that format's
    // normal range; 0 otherwise, which no such number gives.
    std::uint64_t rounded_normal(int significand_bits, int exponent_bits) const
    {
        const std::int32_t bias = (std::int32_t{1} << (exponent_bits - 1)) - 1;
        const std::int32_t exponent = unbiased_exponent();
        if ((significand_ & integer_bit) == 0 || exponent < 1 - bias || exponent >= bias) {
            return 0;
        }
        const int dropped_bits = 64 - significand_bits;
        const std::uint64_t half = std::uint64_t{1} << (dropped_bits - 1);
        std::uint64_t kept = significand_ >> dropped_bits;
        const std::uint64_t dropped = significand_ & ((half << 1) - 1);
        if (dropped > half || (dropped == half && (kept & 1) != 0)) {
            ++kept;
        }
        auto biased = static_cast<std::uint64_t>(exponent + bias);
        if ((kept >> significand_bits) != 0) {  // carried into a new leading bit
            kept >>= 1;
            ++biased;
        }
        const int fraction_bits = significand_bits - 1;
        const std::uint64_t sign = negative_ ? std::uint64_t{1} << (fraction_bits + exponent_bits) : 0;
        return sign | (biased << fraction_bits) | (kept & ((std::uint64_t{1} << fraction_bits) - 1));
    }

    bool negative_ = false;
    std::uint16_t biased_exponent_ = 0;
    std::uint64_t significand_ = 0;
};

}  // namespace annotate::numeric
