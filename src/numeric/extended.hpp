#pragma once

#include <compare>
#include <cstdint>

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
    static Extended from_double(double value);         // exact, subnormals included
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
    double to_double(Rounding rounding = Rounding::nearest_even) const;
    float to_float() const;

    friend Extended operator*(Extended a, Extended b);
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
    bool negative_ = false;
    std::uint16_t biased_exponent_ = 0;
    std::uint64_t significand_ = 0;
};

}  // namespace annotate::numeric
