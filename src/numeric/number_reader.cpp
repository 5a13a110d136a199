#include "numeric/number_reader.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "numeric/extended.hpp"
#include "numeric/powers_of_ten.hpp"
#include "numeric/significant_digits.hpp"

namespace annotate::numeric {

namespace {

// The legacy reader's window, from the number's first byte after the white
// space: a number ends there, so nothing beyond it counts.
constexpr std::size_t window_size = 32767;
// Since any exponent beyond largest_finite_power_of_ten reads as infinity or
// zero, the written exponent's digits are added only while it lies below
// this, which keeps it and the point position far from overflowing an int.
constexpr int exponent_saturation = largest_finite_power_of_ten + 1;
static_assert(10 * exponent_saturation + static_cast<int>(window_size) < std::numeric_limits<int>::max(),
              "a saturated exponent and the point position fit an int");

bool is_white_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The eight bytes from bytes on, the first in the lowest byte of the word.
std::uint64_t word_at(const char* bytes)
{
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, bytes, sizeof word);
    } else {
        for (int i = 7; i >= 0; --i) {
            word = (word << 8) | static_cast<unsigned char>(bytes[i]);
        }
    }
    return word;
}

// Walks the number's bytes, never past the end it was given; a zero byte
// ends the number wherever it stands, since it continues nothing.
class Cursor {
public:
    Cursor(const char* next, const char* end) : next_(next), end_(end) {}

    char peek() const { return next_ != end_ ? *next_ : '\0'; }

    void advance() { ++next_; }

    bool accept(char wanted)
    {
        if (wanted == '\0' || peek() != wanted) {
            return false;
        }
        advance();
        return true;
    }

    bool accept_word(const char* word)
    {
        for (; *word != '\0'; ++word) {
            if (!accept(*word)) {
                return false;
            }
        }
        return true;
    }

private:
    const char* next_;
    const char* end_;
};

// A number's bytes: after the white space, and no more than the window.
struct NumberBytes {
    const char* begin;
    const char* end;
};

NumberBytes number_of(std::string_view text)
{
    const char* next = text.data();
    const char* const end = next + text.size();
    while (next != end && is_white_space(*next)) {
        ++next;
    }
    return {next, next + std::min(static_cast<std::size_t>(end - next), window_size)};
}

// What the text of a number says, before any conversion: its kind and, for
// digits, the significand and where the decimal point goes.
struct ParsedNumber {
    enum class Kind {
        no_number,  // reads as zero
        digits,
        infinity,
        not_a_number,
    };
    Kind kind = Kind::no_number;
    bool negative = false;
    std::uint64_t significand = 0;  // the first significant digits, at most max_significant_digits
    int kept_digits = 0;
    // Significant digits before the point, or minus the zeros between the
    // point and the first significant digit.
    int point_position = 0;
    int written_exponent = 0;
};

// The digits on one side of the point; true when there was at least one.
bool read_digits(Cursor& cursor, bool after_point, ParsedNumber& parsed)
{
    bool any_digit = false;
    if (parsed.kept_digits == 0) {
        // Zeros before the first significant digit only place the point.
        for (; cursor.peek() == '0'; cursor.advance()) {
            any_digit = true;
            parsed.point_position -= after_point ? 1 : 0;
        }
    }
    for (char c = cursor.peek(); is_digit(c); cursor.advance(), c = cursor.peek()) {
        any_digit = true;
        parsed.point_position += after_point ? 0 : 1;
        // Digits past the kept ones are dropped, not rounded.
        if (parsed.kept_digits < max_significant_digits) {
            parsed.significand = parsed.significand * 10 + static_cast<unsigned>(c - '0');
            ++parsed.kept_digits;
        }
    }
    return any_digit;
}

// The exponent after "e" or "E"; zero when no digit follows the letter.
int read_exponent(Cursor& cursor)
{
    if (!cursor.accept('e') && !cursor.accept('E')) {
        return 0;
    }
    bool negative = false;
    if (cursor.accept('-')) {
        negative = true;
    } else {
        cursor.accept('+');
    }
    int magnitude = 0;
    while (is_digit(cursor.peek())) {
        if (magnitude < exponent_saturation) {
            magnitude = magnitude * 10 + (cursor.peek() - '0');
        }
        cursor.advance();
    }
    return negative ? -magnitude : magnitude;
}

// A sign, then an infinity or NaN word (only after a sign), or digits with
// at most one point and an optional exponent.
ParsedNumber parse(Cursor& cursor)
{
    ParsedNumber parsed;
    parsed.negative = cursor.accept('-');
    const bool has_sign = parsed.negative || cursor.accept('+');
    if (has_sign && cursor.peek() == 'I') {
        parsed.kind = cursor.accept_word("INF") ? ParsedNumber::Kind::infinity : ParsedNumber::Kind::no_number;
        return parsed;
    }
    if (has_sign && cursor.peek() == 'N') {
        parsed.kind = cursor.accept_word("NAN") ? ParsedNumber::Kind::not_a_number : ParsedNumber::Kind::no_number;
        return parsed;
    }
    bool any_digit = read_digits(cursor, false, parsed);
    if (cursor.accept('.')) {
        any_digit = read_digits(cursor, true, parsed) || any_digit;
    }
    if (any_digit) {
        parsed.kind = ParsedNumber::Kind::digits;
        parsed.written_exponent = read_exponent(cursor);
    }
    return parsed;
}

// The value as the legacy reader narrows it to double: rounded, but the
// largest finite values cut toward zero and those below the smallest
// subnormal dropped to zero.
double reader_double(Extended value)
{
    if (!value.is_finite()) {
        return value.to_double();  // an infinity or a NaN as it is
    }
    // A zero's or a denormal's exponent lies below -1074: a zero of its sign.
    const std::int64_t exponent = value.unbiased_exponent();
    if (exponent >= 1024) {
        return Extended::infinity(value.negative()).to_double();
    }
    if (exponent >= 1023) {
        return value.to_double(Extended::Rounding::toward_zero);
    }
    if (exponent < -1074) {
        return Extended::zero(value.negative()).to_double();
    }
    return value.to_double();
}

// S x 10^E, rounded once to 64 bits.
Extended value_of(const ParsedNumber& digits)
{
    const int written_exponent = digits.written_exponent;
    if (digits.kept_digits == 0) {
        return Extended::zero(false);
    }
    if (written_exponent > largest_finite_power_of_ten) {
        return Extended::infinity(false);
    }
    if (written_exponent < -largest_finite_power_of_ten) {
        return Extended::zero(false);
    }
    const int decimal_exponent = written_exponent + digits.point_position - digits.kept_digits;
    // A fast path measured in docs/performance.md (the cost of one input
    // line): most fields are whole numbers, often with a fraction of zeros,
    // whose quotient is a whole number below 2^64, exact as the rounded
    // quotient would be.
    if (decimal_exponent < 0 && -decimal_exponent < static_cast<int>(whole_powers_of_ten.size())) {
        const std::uint64_t divisor = whole_powers_of_ten[static_cast<std::size_t>(-decimal_exponent)];
        if (digits.significand % divisor == 0) {
            return Extended::from_uint64(digits.significand / divisor);
        }
    }
    return scaled_by_power_of_ten(Extended::from_uint64(digits.significand), decimal_exponent);
}

Extended magnitude_of(const ParsedNumber& parsed)
{
    switch (parsed.kind) {
    case ParsedNumber::Kind::digits:
        return value_of(parsed);
    case ParsedNumber::Kind::infinity:
        return Extended::infinity(false);
    case ParsedNumber::Kind::not_a_number:
        return Extended::quiet_nan(false);
    case ParsedNumber::Kind::no_number:
        break;
    }
    return Extended::zero(false);
}

// The parsed number as the legacy reader converts it.
double converted(const ParsedNumber& parsed)
{
    const Extended magnitude = magnitude_of(parsed);
    return reader_double(parsed.negative ? magnitude.negated() : magnitude);
}

// Every whole number below 2^53 is a double.
constexpr std::uint64_t exact_whole_limit = std::uint64_t{1} << 53;

// Whether all eight bytes of word are digits: the high half of each byte is
// 3, and adding 6 to it does not carry into that half.
bool is_eight_digits(std::uint64_t word)
{
    constexpr std::uint64_t high_halves = 0xF0F0F0F0F0F0F0F0ULL;
    const std::uint64_t carried = ((word + 0x0606060606060606ULL) & high_halves) >> 4;
    return ((word & high_halves) | carried) == 0x3333333333333333ULL;
}

// The value of eight digits, the first in the lowest byte: pairs, then
// quadruples, then all eight, each step one multiply.
std::uint64_t value_of_eight_digits(std::uint64_t word)
{
    word -= 0x3030303030303030ULL;
    word = word * 10 + (word >> 8);  // each even byte: two digits
    constexpr std::uint64_t pair_mask = 0x000000FF000000FFULL;
    const std::uint64_t first = (word & pair_mask) * (100 + (1000000ULL << 32));
    const std::uint64_t second = ((word >> 16) & pair_mask) * (1 + (10000ULL << 32));
    return (first + second) >> 32;
}

// The usual field, read in one pass: a sign or none, up to 19 digits, maybe a
// point and zeros, and after them nothing that continues the number (no
// digit, no exponent). Below 2^53 its value is its own double, exactly what
// the general path gives; any other text gives nothing.
//
// It reads the text itself rather than a ParsedNumber because the general
// parse's bookkeeping is what it saves: the point's position and the kept
// digits kept up byte by byte, the zeros after the point taken as digits and
// divided out again, the look for an exponent. Built on ParsedNumber instead,
// it was measured to cost more (see docs/performance.md).
std::optional<double> plain_whole_number(NumberBytes number)
{
    const char* next = number.begin;
    const char* const end = number.end;
    const bool negative = next != end && *next == '-';
    if (next != end && (*next == '-' || *next == '+')) {
        ++next;
    }
    std::uint64_t whole = 0;
    int digits = 0;
    // Eight digits at a time while they stay within the kept ones.
    while (digits + 8 <= max_significant_digits && end - next >= 8) {
        const std::uint64_t word = word_at(next);
        if (!is_eight_digits(word)) {
            break;
        }
        whole = whole * 100000000 + value_of_eight_digits(word);
        digits += 8;
        next += 8;
    }
    for (; next != end && is_digit(*next); ++next) {
        if (++digits > max_significant_digits) {
            return std::nullopt;
        }
        whole = whole * 10 + static_cast<unsigned>(*next - '0');
    }
    if (next != end && *next == '.') {
        for (++next; next != end && *next == '0'; ++next) {
        }
    }
    const char after = next != end ? *next : '\0';
    if (digits == 0 || whole >= exact_whole_limit || is_digit(after) || after == 'e' || after == 'E') {
        return std::nullopt;
    }
    const auto magnitude = static_cast<double>(whole);
    return negative ? -magnitude : magnitude;
}

// Every other number, through the general parse and conversion. Kept out of
// read_number, so that the plain field's path does not pay for this one's
// frame.
[[gnu::noinline]] double general_number(NumberBytes number)
{
    Cursor cursor(number.begin, number.end);
    return converted(parse(cursor));
}

}  // namespace

double read_number(std::string_view text)
{
    const NumberBytes number = number_of(text);
    if (const std::optional<double> plain = plain_whole_number(number)) {
        return *plain;
    }
    return general_number(number);
}

}  // namespace annotate::numeric
