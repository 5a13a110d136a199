#pragma once

// Independent checks of a value text, shared by the quick and the exhaustive
// tests: the C library's "%4.1f" where it must agree, and for the largest
// floats the same scaling done by the hardware's 80-bit format.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "numeric/value_formatter.hpp"

namespace annotate::numeric::checks {

// Below this magnitude the text is the C library's correctly rounded one.
inline constexpr double c_library_limit = 1e19;

inline bool hardware_has_extended_format()
{
    return std::numeric_limits<long double>::digits == 64;
}

// Holds one expected text without allocating.
struct TextBuffer {
    char bytes[400];
    std::string_view view() const { return bytes; }
};

inline TextBuffer c_library_text(double x)
{
    TextBuffer text;
    std::snprintf(text.bytes, sizeof text.bytes, "%4.1f", x);
    return text;
}

inline bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The text of an infinity or a not-a-number x: the one place the tests state
// these four.
inline std::string_view special_text(float x)
{
    if (std::isnan(x)) {
        return std::signbit(x) ? "-NAN" : "+NAN";
    }
    return std::signbit(x) ? "-INF" : "+INF";
}

// The text of a finite value: blanks up to four characters, an optional
// minus, digits, a point and one digit.
inline bool is_well_formed(std::string_view text)
{
    const std::size_t blanks = text.find_first_not_of(' ');
    if (blanks == std::string_view::npos) {
        return false;
    }
    if (blanks > 0 && text.size() != 4) {
        return false;
    }
    std::string_view number = text.substr(blanks);
    if (!number.empty() && number.front() == '-') {
        number.remove_prefix(1);
    }
    if (number.size() < 3 || number[number.size() - 2] != '.') {
        return false;
    }
    const std::string_view integer_part = number.substr(0, number.size() - 2);
    const bool digits_only = std::all_of(integer_part.begin(), integer_part.end(), is_digit);
    return digits_only && is_digit(number.back()) && text.size() >= 4;
}

// 10^k in the hardware's 80-bit format, exact for k up to 27.
inline long double exact_power_of_ten(int k)
{
    long double power = 1.0L;
    for (int i = 0; i < k; ++i) {
        power *= 10.0L;
    }
    return power;
}

// For floats of 10^19 and more: the first 19 significant digits (20 when the
// digit count estimated from the binary exponent and seven fraction bits was
// one short), from m / 10^k rounded to 64 bits and then to a whole number,
// with zeros after them. Worked in the hardware's 80-bit format and printed by
// the C library; only meaningful where hardware_has_extended_format().
inline std::string hardware_large_value_text(float x)
{
    const long double m = std::fabs(static_cast<long double>(x));
    int exponent = 0;
    const long double fraction = 2.0L * std::frexp(m, &exponent);
    const int binary_exponent = exponent - 1;
    const int leading_bits = static_cast<int>((fraction - 1.0L) * 128.0L);
    int integer_digits =
        static_cast<int>(std::ceil((19728.0 * binary_exponent + 154.0 * leading_bits) / 65536.0));

    int wanted = 19;
    const long double scaled = m / exact_power_of_ten(integer_digits - wanted);
    if (scaled > exact_power_of_ten(wanted)) {
        ++integer_digits;
        ++wanted;
    } else if (scaled < exact_power_of_ten(wanted - 1)) {
        --integer_digits;
        --wanted;
    }
    const long double whole = std::nearbyint(scaled);

    if (whole == exact_power_of_ten(wanted)) {
        ++integer_digits;
    }
    char computed[64];
    std::snprintf(computed, sizeof computed, "%.0Lf", whole);
    std::string digits = computed;
    digits.resize(static_cast<std::size_t>(integer_digits + 1), '0');

    std::string text = std::signbit(x) ? "-" : "";
    text.append(digits, 0, digits.size() - 1);
    text += '.';
    text += digits.back();
    return text;
}

// Empty when the value text of the float with these bits passes every check
// that applies to it; otherwise what went wrong.
inline std::string check_float_bits(std::uint32_t bits)
{
    const float value = std::bit_cast<float>(bits);
    const ValueText text = format_value(value);
    const std::string_view actual = text.view();

    std::string_view expected;
    std::string large_expected;
    TextBuffer small_expected;
    const bool finite = std::isfinite(value);
    if (!finite) {
        expected = special_text(value);
    } else if (std::fabs(value) < c_library_limit) {
        small_expected = c_library_text(value);
        expected = small_expected.view();
    } else if (hardware_has_extended_format()) {
        large_expected = hardware_large_value_text(value);
        expected = large_expected;
    }

    if (actual.size() > ValueText::max_length || (finite && !is_well_formed(actual)) ||
        (!expected.empty() && actual != expected)) {
        char bits_text[16];
        std::snprintf(bits_text, sizeof bits_text, "0x%08X", static_cast<unsigned>(bits));
        return std::string(bits_text) + " (" + std::to_string(value) + "): got \"" +
               std::string(actual) + "\", expected \"" + std::string(expected) + "\"";
    }
    return {};
}

}  // namespace annotate::numeric::checks
