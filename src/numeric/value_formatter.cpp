#include "numeric/value_formatter.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "numeric/digit_estimate.hpp"
#include "numeric/extended.hpp"
#include "numeric/powers_of_ten.hpp"
#include "numeric/significant_digits.hpp"
#include "numeric/wide_arithmetic.hpp"

namespace annotate::numeric {

// Writes a value text in place, a character at a time; it needs no bound
// check, since every text written here is one that ValueText describes.
class ValueTextBuilder {
public:
    explicit ValueTextBuilder(ValueText& text) : text_(text) {}
    void append(char c) { text_.bytes_[text_.length_++] = c; }
    void append(std::string_view bytes)
    {
        std::copy(bytes.begin(), bytes.end(), text_.bytes_.begin() + static_cast<std::ptrdiff_t>(text_.length_));
        text_.length_ += bytes.size();
    }
    // The blanks in front of a finite value's text of length characters: it
    // is written at least four characters wide.
    void pad_for(std::size_t length)
    {
        for (constexpr std::size_t min_length = 4; length < min_length; ++length) {
            append(' ');
        }
    }

private:
    ValueText& text_;
};

namespace {

// The largest single-precision value has 39 integer digits, and one digit
// follows the point; the text adds a sign and the point.
constexpr std::size_t max_digits = 39 + 1;
static_assert(max_digits + 2 == ValueText::max_length);

// The digits of a magnitude: the digit string, integer digits first and one
// digit after the point, and the number of integer digits.
struct DecimalDigits {
    // Not cleared, since clearing would cost more than the digits: filled
    // from the front, read only as far as filled.
    std::array<char, max_digits> digits;
    int count = 0;
    int integer_digits = 0;
};

void set_zero(DecimalDigits& result)
{
    result.digits[0] = '0';
    result.digits[1] = '0';
    result.count = 2;
    result.integer_digits = 1;
}

// s < 10^power for power >= -1; one tenth has no exact form, so the test
// below it is against the largest extended number under it.
bool below_power_of_ten(Extended s, int power)
{
    if (power >= 0) {
        return s < numeric::power_of_ten(power);
    }
    const Extended largest_below_one_tenth =
        Extended::from_fields(false, Extended::exponent_bias - 4, 0xCCCCCCCCCCCCCCCCu);
    return s <= largest_below_one_tenth;
}

// The whole number q as 128 bits, since with 20 wanted digits q lies just
// above 10^19, near 2^64.
Wide whole_bits(Extended q)
{
    if (q.is_zero()) {
        return {0, 0};
    }
    // The bound only keeps the shifts defined; q never comes near it.
    const int shift = std::min(q.unbiased_exponent() - 63, 63);
    const std::uint64_t significand = q.significand();
    if (shift <= -64) {
        return {0, 0};
    }
    if (shift < 0) {
        return {0, significand >> -shift};
    }
    if (shift == 0) {
        return {0, significand};
    }
    return {significand >> (64 - shift), significand << shift};
}

// Divides x by ten in place and returns the remainder, 32 bits at a time.
unsigned divide_by_ten(Wide& x)
{
    if (x.high == 0) {  // the usual case: values below 2^64
        const auto remainder = static_cast<unsigned>(x.low % 10);
        x.low /= 10;
        return remainder;
    }
    std::uint64_t limbs[4] = {x.high >> 32, x.high & 0xFFFFFFFFu, x.low >> 32, x.low & 0xFFFFFFFFu};
    std::uint64_t remainder = 0;
    for (std::uint64_t& limb : limbs) {
        const std::uint64_t current = (remainder << 32) | limb;
        limb = current / 10;
        remainder = current % 10;
    }
    x.high = (limbs[0] << 32) | limbs[1];
    x.low = (limbs[2] << 32) | limbs[3];
    return static_cast<unsigned>(remainder);
}

// The last `count` decimal digits of q, leading zeros included.
void write_digits(Extended q, int count, DecimalDigits& result)
{
    Wide value = whole_bits(q);
    for (int i = count - 1; i >= 0; --i) {
        result.digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + divide_by_ten(value));
    }
    result.count = count;
}

// A 1 and `zeros` zeros: the rounding carried into a new digit.
void write_power_of_ten(int zeros, DecimalDigits& result)
{
    result.digits[0] = '1';
    std::fill_n(result.digits.begin() + 1, zeros, '0');
    result.count = zeros + 1;
}

void pad_zeros(int length, DecimalDigits& result)
{
    while (result.count < length) {
        result.digits[static_cast<std::size_t>(result.count++)] = '0';
    }
}

// The digits of the rounded whole number q, which has `wanted` digits.
bool whole_digits(Extended q, int wanted, DecimalDigits& result)
{
    if (wanted == 0) {
        // Below one: only a carry into the first integer digit leaves a digit.
        if (q.is_zero()) {
            return false;
        }
        ++result.integer_digits;
        write_power_of_ten(0, result);
        return true;
    }
    // q and the power are whole numbers in the format's one normal encoding,
    // so equal values have equal bits.
    if (q.same_bits(numeric::power_of_ten(wanted))) {
        ++result.integer_digits;
        write_power_of_ten(wanted, result);
        return true;
    }
    write_digits(q, wanted, result);
    return true;
}

// The digits of a finite nonzero magnitude m, false when none is left: m
// scaled by a power of ten so that the wanted digits, at most
// max_significant_digits, lie before the point, rounded to a whole number,
// and zeros for the integer digits beyond them.
bool scaled_digits(Extended m, DecimalDigits& result)
{
    int integer_digits = estimated_integer_digits(m);
    int wanted = integer_digits + 1;
    // Tested before the correction, as the legacy program does: an estimate
    // below -1 digits leaves m under 10^-1 even when one too small, so at most
    // just above 10^-2, which is 0.0 either way.
    if (wanted < 0) {
        return false;
    }
    wanted = std::min(wanted, max_significant_digits);
    const Extended scaled = scaled_by_power_of_ten(m, wanted - integer_digits);

    // The estimate is corrected once, keeping the scaled value.
    if (scaled > numeric::power_of_ten(wanted)) {
        ++integer_digits;
        ++wanted;
    } else if (below_power_of_ten(scaled, wanted - 1)) {
        --integer_digits;
        --wanted;
    }
    if (wanted < 0) {
        return false;
    }

    result.integer_digits = integer_digits;
    if (!whole_digits(scaled.rounded_to_integer(), wanted, result)) {
        return false;
    }
    pad_zeros(result.integer_digits + 1, result);
    return true;
}

// The digits of a finite magnitude, into result so that they are never copied.
void magnitude_digits(Extended m, DecimalDigits& result)
{
    if (m.is_zero() || !scaled_digits(m, result)) {
        set_zero(result);
    }
}

// A single-precision magnitude as a whole significand below 2^24 times a
// power of two.
struct FloatParts {
    std::uint32_t significand;
    int exponent;
};

// The stored fraction bits of single precision; with the leading bit the
// significand has one more.
constexpr int fraction_bits = 23;

FloatParts parts_of(float x)
{
    constexpr int exponent_bias = 127;
    const auto bits = std::bit_cast<std::uint32_t>(x);
    const auto biased = static_cast<int>((bits >> fraction_bits) & 0xFF);
    const std::uint32_t fraction = bits & ((std::uint32_t{1} << fraction_bits) - 1);
    if (biased == 0) {  // zero or subnormal
        return {fraction, 1 - exponent_bias - fraction_bits};
    }
    return {fraction | (std::uint32_t{1} << fraction_bits), biased - exponent_bias - fraction_bits};
}

// Up to this exponent the digits come from the whole number of tenths, a
// fast path measured in docs/performance.md (the cost of one input line): the
// magnitude lies below 2^60, so ten times it fits 64 bits, and below 10^19,
// where the scaling too gives the exact value rounded to one decimal, ties to
// even (the tests check every value).
constexpr int max_tenths_exponent = 36;

// Ten times a significand lies below 2^(fraction_bits + 1) x 2^4, as 10 < 2^4.
constexpr int ten_fold_bits = fraction_bits + 1 + 4;

// 10 |x| rounded to a whole number, ties to even.
std::uint64_t nearest_tenths(FloatParts parts)
{
    const std::uint64_t ten_fold = std::uint64_t{parts.significand} * 10;
    if (parts.exponent >= 0) {
        return ten_fold << parts.exponent;
    }
    const int shift = -parts.exponent;
    if (shift > ten_fold_bits) {
        return 0;  // below one half, 2^(shift - 1)
    }
    const std::uint64_t whole = ten_fold >> shift;
    const std::uint64_t rest = ten_fold & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    return whole + (rest > half || (rest == half && (whole & 1) != 0) ? 1 : 0);
}

// The text of a whole number of tenths, as fixed_text writes it: blanks in
// front up to four characters, the sign, the integer digits (0 when there
// are none), the point and the last digit. Written from its end, since the
// digits come lowest first.
ValueText tenths_text(bool negative, std::uint64_t tenths)
{
    // 10 |x| < 2^64 has at most 20 digits; with the point and the sign, 22.
    std::array<char, 22> bytes;
    std::size_t first = bytes.size();
    bytes[--first] = static_cast<char>('0' + tenths % 10);
    tenths /= 10;
    bytes[--first] = '.';
    do {
        bytes[--first] = static_cast<char>('0' + tenths % 10);
        tenths /= 10;
    } while (tenths != 0);
    if (negative) {
        bytes[--first] = '-';
    }
    ValueText text;
    ValueTextBuilder builder(text);
    builder.pad_for(bytes.size() - first);
    builder.append(std::string_view(bytes.data() + first, bytes.size() - first));
    return text;
}

// The text of an infinity or a not-a-number.
ValueText special_text(std::string_view special)
{
    ValueText text;
    ValueTextBuilder builder(text);
    for (const char c : special) {
        builder.append(c);
    }
    return text;
}

// Sign, integer digits (0 when there are none), point and last digit, with
// blanks in front up to four characters.
ValueText fixed_text(bool negative, const DecimalDigits& digits)
{
    const int integer_digits = std::max(digits.integer_digits, 1);
    const int length = (negative ? 1 : 0) + integer_digits + 2;

    ValueText text;
    ValueTextBuilder builder(text);
    builder.pad_for(static_cast<std::size_t>(length));
    if (negative) {
        builder.append('-');
    }
    if (digits.integer_digits == 0) {
        builder.append('0');
    }
    for (int i = 0; i < digits.integer_digits; ++i) {
        builder.append(digits.digits[static_cast<std::size_t>(i)]);
    }
    builder.append('.');
    builder.append(digits.digits[static_cast<std::size_t>(digits.count - 1)]);
    return text;
}

// The text of a finite value from 2^60 on, by the digit method. Kept out of
// format_value, so that the usual value's path does not pay for this one's
// frame.
[[gnu::noinline]] ValueText scaled_text(bool negative, float x)
{
    DecimalDigits digits;
    magnitude_digits(Extended::from_double(static_cast<double>(x)).magnitude(), digits);
    return fixed_text(negative, digits);
}

}  // namespace

ValueText format_value(float x)
{
    const bool negative = std::signbit(x);
    if (std::isnan(x)) {
        return special_text(negative ? "-NAN" : "+NAN");
    }
    if (std::isinf(x)) {
        return special_text(negative ? "-INF" : "+INF");
    }
    if (const FloatParts parts = parts_of(x); parts.exponent <= max_tenths_exponent) {
        return tenths_text(negative, nearest_tenths(parts));
    }
    return scaled_text(negative, x);
}

}  // namespace annotate::numeric
