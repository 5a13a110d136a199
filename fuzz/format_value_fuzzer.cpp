// format_value on every single-precision bit pattern: a well-formed text of
// one decimal, at least four characters, and below 10^19 exactly the C
// library's "%4.1f"; above it, 19 or 20 correct digits and zeros.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "numeric/value_formatter.hpp"
#include "value_text_checks.hpp"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Blanks, an optional minus sign, digits without leading zeros, ".", one digit.
void check_shape(std::string_view text, bool negative)
{
    const std::size_t blanks = text.find_first_not_of(' ');
    FUZZ_CHECK(blanks != std::string_view::npos);
    FUZZ_CHECK(text.size() >= 4);
    FUZZ_CHECK(blanks == 0 || text.size() == 4);  // blanks only to fill four characters
    std::string_view number = text.substr(blanks);
    FUZZ_CHECK((number.front() == '-') == negative);
    if (negative) {
        number.remove_prefix(1);
    }
    FUZZ_CHECK(number.size() >= 3);
    FUZZ_CHECK(number[number.size() - 2] == '.');
    FUZZ_CHECK(is_digit(number.back()));
    const std::string_view integer = number.substr(0, number.size() - 2);
    for (const char c : integer) {
        FUZZ_CHECK(is_digit(c));
    }
    FUZZ_CHECK(integer.size() == 1 || integer.front() != '0');
}

std::string printed(const char* format, double x)
{
    char text[400];
    const int length = std::snprintf(text, sizeof text, format, x);
    return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) {
        return 0;
    }
    std::uint32_t bits;
    std::memcpy(&bits, data, sizeof bits);
    float single;
    std::memcpy(&single, &bits, sizeof single);
    const double x = single;
    // The sign of the float itself: RISC-V and MIPS convert a float
    // not-a-number to their default double one, whose sign is plus.
    const bool negative = std::signbit(single);

    const annotate::numeric::ValueText result = annotate::numeric::format_value(single);
    const std::string_view text = result.view();
    FUZZ_CHECK(text.size() <= annotate::numeric::ValueText::max_length);

    if (!std::isfinite(single)) {
        FUZZ_CHECK(text == annotate::numeric::checks::special_text(single));
        return 0;
    }
    check_shape(text, negative);
    if (std::fabs(x) < 1e19) {
        FUZZ_CHECK(text == printed("%4.1f", x));
        return 0;
    }
    // Large values: as many integer digits as the exact value, the leading
    // ones correct to within the last of 19 significant digits, zeros after.
    const std::string exact = printed("%.1f", x);
    FUZZ_CHECK(text.size() == exact.size());
    FUZZ_CHECK(text.substr(text.size() - 2) == ".0");
    const std::string_view integer = text.substr(0, text.size() - 2);
    const std::size_t significant = integer.find_last_not_of('0') + 1 - integer.find_first_not_of("-");
    FUZZ_CHECK(significant <= 20);
    const long double shown = std::strtold(std::string(text).c_str(), nullptr);
    FUZZ_CHECK(std::fabs(shown - static_cast<long double>(x)) <= std::fabs(static_cast<long double>(x)) * 1e-18L);
    return 0;
}
