#include "numeric/extended.hpp"

#include "numeric/wide_arithmetic.hpp"

#include <bit>
#include <optional>

namespace annotate::numeric {

namespace {

constexpr std::uint64_t integer_bit = std::uint64_t{1} << 63;
constexpr std::uint64_t quiet_bit = std::uint64_t{1} << 62;
constexpr std::int64_t min_normal_exponent = 1 - Extended::exponent_bias;
constexpr std::int64_t max_finite_biased_exponent = Extended::max_biased_exponent - 1;

using Kind = Extended::Kind;

// A finite nonzero number as significand x 2^(exponent - 63), the
// significand's top bit set: denormals normalized, whatever their exponent.
struct Unpacked {
    std::uint64_t significand;
    std::int64_t exponent;
};

Unpacked unpack_normal(Extended x)
{
    return {x.significand(), std::int64_t{x.biased_exponent()} - Extended::exponent_bias};
}

Unpacked unpack(Extended x)
{
    const std::uint64_t significand = x.significand();
    if (x.biased_exponent() == 0) {
        const int shift = std::countl_zero(significand);
        return {significand << shift, min_normal_exponent - shift};
    }
    return unpack_normal(x);
}

// value >> count, every bit shifted out kept as a sticky bit in bit 0.
Wide shift_right_sticky(Wide value, std::int64_t count)
{
    if (count <= 0) {
        return value;
    }
    if (count >= 128) {
        return {0, (value.high | value.low) != 0 ? 1u : 0u};
    }
    if (count >= 64) {
        const auto shift = static_cast<unsigned>(count - 64);
        const std::uint64_t lost = value.low | (shift == 0 ? 0 : value.high << (64 - shift));
        return {0, (value.high >> shift) | (lost != 0 ? 1u : 0u)};
    }
    const auto shift = static_cast<unsigned>(count);
    const std::uint64_t lost = value.low << (64 - shift);
    return {value.high >> shift,
            (value.low >> shift) | (value.high << (64 - shift)) | (lost != 0 ? 1u : 0u)};
}

// The top half rounded to nearest, ties to even, by the bits of the low half.
bool rounds_up(Wide value)
{
    const bool round_bit = (value.low & integer_bit) != 0;
    const bool sticky = (value.low << 1) != 0;
    return round_bit && (sticky || (value.high & 1) != 0);
}

// (value.high : value.low) x 2^(exponent - 127), its top bit set, rounded
// once to the format: below the normal range straight to the denormal grid.
Extended round_to_format(bool negative, Wide value, std::int64_t exponent)
{
    std::int64_t biased = exponent + Extended::exponent_bias;
    if (biased > max_finite_biased_exponent) {
        return Extended::infinity(negative);
    }
    if (biased < 1) {
        value = shift_right_sticky(value, 1 - biased);
        biased = 0;
    }
    std::uint64_t significand = value.high;
    if (rounds_up(value)) {
        ++significand;
        if (significand == 0) {  // carried out of a full significand
            significand = integer_bit;
            ++biased;
        } else if (biased == 0 && (significand & integer_bit) != 0) {
            biased = 1;  // a denormal rounded up to the smallest normal number
        }
    }
    if (biased > max_finite_biased_exponent) {
        return Extended::infinity(negative);
    }
    return Extended::from_fields(negative, static_cast<std::uint16_t>(biased), significand);
}

Extended default_nan()
{
    return Extended::quiet_nan(true);
}

Extended quieted(Extended nan)
{
    return Extended::from_fields(nan.negative(), nan.biased_exponent(),
                                 nan.significand() | quiet_bit);
}

// So that every result agrees bit for bit with the x87 hardware, even where
// the tool cannot tell (a not-a-number rate times a not-a-number amount): of
// two NaNs the one with the larger significand, of equal ones the positive.
Extended larger_nan(Extended a, Extended b)
{
    if (a.significand() != b.significand()) {
        return a.significand() > b.significand() ? a : b;
    }
    return a.negative() ? b : a;
}

// The result of an arithmetic operation that has a NaN operand.
std::optional<Extended> nan_result(Extended a, Extended b)
{
    const Kind kind_a = a.kind();
    const Kind kind_b = b.kind();
    if (kind_a == Kind::nan && kind_b == Kind::nan) {
        return quieted(larger_nan(a, b));
    }
    if (kind_a == Kind::nan) {
        return quieted(a);
    }
    if (kind_b == Kind::nan) {
        return quieted(b);
    }
    return std::nullopt;
}

Extended multiply_finite(bool negative, Unpacked a, Unpacked b)
{
    Wide product = multiply_wide(a.significand, b.significand);
    std::int64_t exponent = a.exponent + b.exponent + 1;
    if ((product.high & integer_bit) == 0) {
        product = {(product.high << 1) | (product.low >> 63), product.low << 1};
        --exponent;
    }
    return round_to_format(negative, product, exponent);
}

// Two 64-bit quotient digits, the remainder kept as a sticky bit: enough to
// round at any position, denormal results included.
Extended divide_finite(bool negative, Unpacked a, Unpacked b)
{
    std::int64_t exponent = a.exponent - b.exponent;
    WideDivision upper{};
    if (a.significand >= b.significand) {
        upper = divide_wide(a.significand >> 1, a.significand << 63, b.significand);
    } else {
        upper = divide_wide(a.significand, 0, b.significand);
        --exponent;
    }
    const WideDivision lower = divide_wide(upper.remainder, 0, b.significand);
    const Wide quotient{upper.quotient, lower.quotient | (lower.remainder != 0 ? 1u : 0u)};
    return round_to_format(negative, quotient, exponent);
}

// Of numbers that are not NaNs, by their fields alone, since the encodings
// the operations make are in the order of their values, exponent first.
std::strong_ordering compare_magnitudes(Extended a, Extended b)
{
    if (a.biased_exponent() != b.biased_exponent()) {
        return a.biased_exponent() <=> b.biased_exponent();
    }
    return a.significand() <=> b.significand();
}

// A binary interchange format narrower than the extended one.
struct BinaryFormat {
    int significand_bits;  // the hidden bit included
    int exponent_bits;
    int min_exponent;
    int max_exponent;
};

constexpr BinaryFormat double_format{53, 11, -1022, 1023};
constexpr BinaryFormat float_format{24, 8, -126, 127};

struct NarrowLayout {
    std::uint64_t hidden_bit;
    std::uint64_t all_ones_exponent;  // in place
    std::uint64_t sign_bit;
};

NarrowLayout layout_of(BinaryFormat format)
{
    const std::uint64_t hidden_bit = std::uint64_t{1} << (format.significand_bits - 1);
    const std::uint64_t all_ones_exponent = ((std::uint64_t{1} << format.exponent_bits) - 1)
                                            << (format.significand_bits - 1);
    const std::uint64_t sign_bit = std::uint64_t{1}
                                   << (format.significand_bits - 1 + format.exponent_bits);
    return {hidden_bit, all_ones_exponent, sign_bit};
}

// The bits of a finite nonzero magnitude in the narrower format, rounded once
// to nearest even or toward zero, subnormal results included.
std::uint64_t narrowed_magnitude(Unpacked x, BinaryFormat format, Extended::Rounding rounding)
{
    const NarrowLayout layout = layout_of(format);
    std::int64_t shift = 64 - format.significand_bits;
    std::int64_t exponent = x.exponent;
    if (exponent < format.min_exponent) {
        shift += format.min_exponent - exponent;
        exponent = format.min_exponent;
    }
    const Wide parts = shift_right_sticky(Wide{x.significand, 0}, shift);
    std::uint64_t significand = parts.high;
    if (rounding == Extended::Rounding::nearest_even && rounds_up(parts)) {
        ++significand;
    }
    if ((significand >> format.significand_bits) != 0) {  // carried into a new leading bit
        significand >>= 1;
        ++exponent;
    }
    if (exponent > format.max_exponent) {
        // Toward zero stops at the largest finite number, just below the infinity.
        return rounding == Extended::Rounding::nearest_even ? layout.all_ones_exponent
                                                            : layout.all_ones_exponent - 1;
    }
    const std::int64_t bias = format.max_exponent;  // as in every binary interchange format
    const std::uint64_t biased =
        (significand & layout.hidden_bit) != 0 ? static_cast<std::uint64_t>(exponent + bias) : 0;
    return (biased << (format.significand_bits - 1)) | (significand & (layout.hidden_bit - 1));
}

// The bits of x in the narrower format, sign included; a NaN keeps the top of
// its payload and is quiet.
std::uint64_t narrowed(Extended x, BinaryFormat format, Extended::Rounding rounding)
{
    const NarrowLayout layout = layout_of(format);
    const std::uint64_t quiet = layout.hidden_bit >> 1;
    const std::uint64_t sign = x.negative() ? layout.sign_bit : 0;
    switch (x.kind()) {
    case Kind::nan: {
        const std::uint64_t payload =
            (x.significand() & ~integer_bit) >> (64 - format.significand_bits);
        return sign | layout.all_ones_exponent | payload | quiet;
    }
    case Kind::infinity:
        return sign | layout.all_ones_exponent;
    case Kind::zero:
        return sign;
    case Kind::denormal:
    case Kind::normal:
        break;
    }
    return sign | narrowed_magnitude(unpack(x), format, rounding);
}

// x rounded to a whole number, ties to even; x finite with |x| < 2^63.
std::uint64_t nearest_whole(Unpacked x)
{
    if (x.exponent < -1) {
        return 0;
    }
    const auto fraction_bits = static_cast<unsigned>(63 - x.exponent);  // 1 to 64
    const std::uint64_t whole = fraction_bits == 64 ? 0 : x.significand >> fraction_bits;
    const std::uint64_t fraction = fraction_bits == 64
                                       ? x.significand
                                       : x.significand & ((std::uint64_t{1} << fraction_bits) - 1);
    const std::uint64_t half = std::uint64_t{1} << (fraction_bits - 1);
    const bool up = fraction > half || (fraction == half && (whole & 1) != 0);
    return up ? whole + 1 : whole;
}

}  // namespace

Extended Extended::from_uint64(std::uint64_t value)
{
    return from_scaled_integer(value, 0);
}

Extended Extended::from_other_double(double value)
{
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const bool negative = (bits >> 63) != 0;
    const auto biased = static_cast<std::int32_t>((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    if (biased == 0x7FF) {
        if (fraction == 0) {
            return infinity(negative);
        }
        // Loading a signaling NaN quiets it.
        return from_fields(negative, max_biased_exponent,
                           integer_bit | quiet_bit | (fraction << 11));
    }
    if (biased == 0) {
        return from_scaled_integer(fraction, -1074, negative);
    }
    return from_scaled_integer(fraction | (std::uint64_t{1} << 52), biased - 1075, negative);
}

Extended Extended::from_scaled_integer(std::uint64_t value, std::int32_t power_of_two,
                                       bool negative)
{
    if (value == 0) {
        return zero(negative);
    }
    const int shift = std::countl_zero(value);
    const std::int64_t exponent = std::int64_t{63 - shift} + power_of_two;
    const std::int64_t biased = exponent + Extended::exponent_bias;
    // In the normal range every bit of value fits: nothing to round.
    if (biased >= 1 && biased <= max_finite_biased_exponent) {
        return from_fields(negative, static_cast<std::uint16_t>(biased), value << shift);
    }
    return round_to_format(negative, Wide{value << shift, 0}, exponent);
}

Extended Extended::zero(bool negative)
{
    return from_fields(negative, 0, 0);
}

Extended Extended::infinity(bool negative)
{
    return from_fields(negative, max_biased_exponent, integer_bit);
}

Extended Extended::quiet_nan(bool negative)
{
    return from_fields(negative, max_biased_exponent, integer_bit | quiet_bit);
}

Extended Extended::rounded_to_integer() const
{
    switch (kind()) {
    case Kind::nan:
        return quieted(*this);
    case Kind::zero:
    case Kind::infinity:
        return *this;
    case Kind::denormal:
    case Kind::normal:
        break;
    }
    const Unpacked unpacked = unpack(*this);
    if (unpacked.exponent >= 63) {
        return *this;  // no fraction bits left
    }
    return from_scaled_integer(nearest_whole(unpacked), 0, negative_);
}

double Extended::narrowed_to_double(Rounding rounding) const
{
    return std::bit_cast<double>(narrowed(*this, double_format, rounding));
}

float Extended::narrowed_to_float() const
{
    return std::bit_cast<float>(
        static_cast<std::uint32_t>(narrowed(*this, float_format, Rounding::nearest_even)));
}

Extended Extended::multiply_other(Extended a, Extended b)
{
    if (a.kind() == Kind::normal && b.kind() == Kind::normal) {
        return multiply_finite(a.negative() != b.negative(), unpack_normal(a), unpack_normal(b));
    }
    if (const auto result = nan_result(a, b)) {
        return *result;
    }
    const bool negative = a.negative() != b.negative();
    const Kind kind_a = a.kind();
    const Kind kind_b = b.kind();
    if (kind_a == Kind::infinity || kind_b == Kind::infinity) {
        if (kind_a == Kind::zero || kind_b == Kind::zero) {
            return default_nan();
        }
        return Extended::infinity(negative);
    }
    if (kind_a == Kind::zero || kind_b == Kind::zero) {
        return Extended::zero(negative);
    }
    return multiply_finite(negative, unpack(a), unpack(b));
}

Extended operator/(Extended a, Extended b)
{
    if (a.kind() == Kind::normal && b.kind() == Kind::normal) {
        return divide_finite(a.negative() != b.negative(), unpack_normal(a), unpack_normal(b));
    }
    if (const auto result = nan_result(a, b)) {
        return *result;
    }
    const bool negative = a.negative() != b.negative();
    const Kind kind_a = a.kind();
    const Kind kind_b = b.kind();
    if (kind_a == Kind::infinity) {
        return kind_b == Kind::infinity ? default_nan() : Extended::infinity(negative);
    }
    if (kind_b == Kind::infinity) {
        return Extended::zero(negative);
    }
    if (kind_b == Kind::zero) {
        return kind_a == Kind::zero ? default_nan() : Extended::infinity(negative);
    }
    if (kind_a == Kind::zero) {
        return Extended::zero(negative);
    }
    return divide_finite(negative, unpack(a), unpack(b));
}

std::partial_ordering operator<=>(Extended a, Extended b)
{
    if (a.is_nan() || b.is_nan()) {
        return std::partial_ordering::unordered;
    }
    if (a.is_zero() && b.is_zero()) {
        return std::partial_ordering::equivalent;
    }
    if (a.negative() != b.negative()) {
        return a.negative() ? std::partial_ordering::less : std::partial_ordering::greater;
    }
    const std::strong_ordering magnitudes = compare_magnitudes(a, b);
    return a.negative() ? 0 <=> magnitudes : magnitudes;
}

bool operator==(Extended a, Extended b)
{
    return (a <=> b) == 0;
}

}  // namespace annotate::numeric
