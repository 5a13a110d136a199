#include "numeric/number_reader.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "numeric/extended.hpp"
#include "numeric/powers_of_ten.hpp"

namespace annotate::numeric {

namespace {

// The window of the legacy program's reader, counted from the number's first
// byte after the white space: a longer number ends there. It stays because
// the output must be the same bytes: a digit, a decimal point or an exponent
// beyond it would change the value.
constexpr std::size_t max_bytes_looked_at = 32767;
constexpr int max_significant_digits = 19;
// Far enough above the largest exponent that still gives a finite factor,
// and far from overflowing an int even after the point position is added.
constexpr int exponent_saturation = 100000;

bool is_white_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Walks the number's bytes, never past the end it was given. A zero byte
// continues nothing, so it ends the number wherever it stands.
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

// The number's bytes: after the white space, and at most as many as the
// reader may look at.
Cursor number_of(std::string_view text)
{
    const char* next = text.data();
    const char* const end = next + text.size();
    while (next != end && is_white_space(*next)) {
        ++next;
    }
    return Cursor(next, next + std::min(static_cast<std::size_t>(end - next), max_bytes_looked_at));
}

// What the digits and the decimal point say, before any exponent.
struct Digits {
    bool any_digit = false;
    std::uint64_t significand = 0;  // the first significant digits, at most 19
    int kept_digits = 0;
    // Significant digits before the point, or minus the zeros between the
    // point and the first significant digit.
    int point_position = 0;
};

// The digits up to the next byte that is no digit, on one side of the point.
void read_digit_run(Cursor& cursor, bool after_point, Digits& digits)
{
    if (digits.kept_digits == 0) {
        // Zeros before the first significant digit only place the point.
        for (; cursor.peek() == '0'; cursor.advance()) {
            digits.any_digit = true;
            digits.point_position -= after_point ? 1 : 0;
        }
    }
    for (char c = cursor.peek(); is_digit(c); cursor.advance(), c = cursor.peek()) {
        digits.any_digit = true;
        digits.point_position += after_point ? 0 : 1;
        // Digits past the first 19 are dropped, not rounded.
        if (digits.kept_digits < max_significant_digits) {
            digits.significand = digits.significand * 10 + static_cast<unsigned>(c - '0');
            ++digits.kept_digits;
        }
    }
}

Digits read_digits(Cursor& cursor)
{
    Digits digits;
    read_digit_run(cursor, false, digits);
    if (cursor.accept('.')) {
        read_digit_run(cursor, true, digits);
    }
    return digits;
}

// The exponent after "e" or "E"; zero when no digit follows the letter.
int read_written_exponent(Cursor& cursor)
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

// Rounds to double precision, cutting the largest finite values toward zero
// and dropping magnitudes below the smallest subnormal to zero.
double to_double_by_reader_rules(Extended value)
{
    // Zeros take the last branch below and stay zeros of their sign.
    if (!value.is_finite()) {
        return value.to_double();
    }
    // Zeros and denormals lie below every power of two asked about here.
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
Extended value_of(const Digits& digits, int written_exponent)
{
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
    // Most fields are whole numbers, often with a fraction of zeros: then the
    // quotient is a whole number below 2^64, exact in the format, as the
    // rounded quotient would be.
    if (decimal_exponent < 0 && -decimal_exponent < static_cast<int>(whole_powers_of_ten.size())) {
        const std::uint64_t divisor = whole_powers_of_ten[static_cast<std::size_t>(-decimal_exponent)];
        if (digits.significand % divisor == 0) {
            return Extended::from_uint64(digits.significand / divisor);
        }
    }
    return scaled_by_power_of_ten(Extended::from_uint64(digits.significand), decimal_exponent);
}

// The unsigned number after the sign: an infinity or NaN word, or digits
// with an optional exponent; zero when there is none.
Extended read_unsigned(Cursor& cursor, bool has_sign)
{
    if (has_sign && cursor.peek() == 'I') {
        return cursor.accept_word("INF") ? Extended::infinity(false) : Extended::zero(false);
    }
    if (has_sign && cursor.peek() == 'N') {
        return cursor.accept_word("NAN") ? Extended::quiet_nan(false) : Extended::zero(false);
    }
    const Digits digits = read_digits(cursor);
    if (!digits.any_digit) {
        return Extended::zero(false);
    }
    return value_of(digits, read_written_exponent(cursor));
}

}  // namespace

double read_number(std::string_view text)
{
    Cursor cursor = number_of(text);
    const bool negative = cursor.accept('-');
    const bool has_sign = negative || cursor.accept('+');
    const Extended value = read_unsigned(cursor, has_sign);
    return to_double_by_reader_rules(negative ? value.negated() : value);
}

}  // namespace annotate::numeric
