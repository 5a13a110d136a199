#include "numeric/value_formatter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numeric/digit_estimate.hpp"
#include "numeric/extended.hpp"
#include "value_text_checks.hpp"

namespace annotate::numeric {
namespace {

struct FormattingCase {
    float value;
    const char* text;
};

class FormatValueCase : public testing::TestWithParam<FormattingCase> {};

TEST_P(FormatValueCase, GivesTheExactText)
{
    const FormattingCase& c = GetParam();
    EXPECT_EQ(format_value(c.value).view(), c.text) << "value " << c.value;
}

constexpr float infinity = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, FormatValueCase,
    testing::Values(
        // Exact ties go to the even digit.
        FormattingCase{0.25f, " 0.2"}, FormattingCase{0.75f, " 0.8"},
        FormattingCase{1.25f, " 1.2"}, FormattingCase{2.25f, " 2.2"},
        FormattingCase{-2.25f, "-2.2"}, FormattingCase{-0.75f, "-0.8"},
        FormattingCase{2.5f, " 2.5"},
        // Everything else rounds by its exact binary value.
        FormattingCase{0.05f, " 0.1"}, FormattingCase{0.35f, " 0.3"},
        FormattingCase{0.45f, " 0.4"}, FormattingCase{0.04f, " 0.0"},
        FormattingCase{0.15f, " 0.2"},
        // The sign stays when every digit is zero.
        FormattingCase{-0.04f, "-0.0"}, FormattingCase{-0.05f, "-0.1"},
        FormattingCase{0.0f, " 0.0"}, FormattingCase{-0.0f, "-0.0"},
        FormattingCase{std::numeric_limits<float>::denorm_min(), " 0.0"},
        FormattingCase{-std::numeric_limits<float>::denorm_min(), "-0.0"},
        // Carries into a new digit; four characters get no blank.
        FormattingCase{9.96f, "10.0"}, FormattingCase{99.95f, "99.9"},
        FormattingCase{999.95f, "1000.0"}, FormattingCase{1234.56f, "1234.6"},
        FormattingCase{1200.0f, "1200.0"},
        FormattingCase{23760000253952.0f, "23760000253952.0"},
        FormattingCase{999999984306749440.0f, "999999984306749440.0"},
        // From 10^19 on, 19 significant digits, or 20 just above a power of ten.
        FormattingCase{11999999536803086336.0f, "11999999536803086340.0"},
        FormattingCase{100000002004087734272.0f, "100000002004087734270.0"},
        FormattingCase{9999999562023526247432192.0f, "9999999562023526247000000.0"},
        FormattingCase{std::numeric_limits<float>::max(),
                        "340282346638528859800000000000000000000.0"},
        FormattingCase{-std::numeric_limits<float>::max(),
                        "-340282346638528859800000000000000000000.0"},
        FormattingCase{infinity, "+INF"}, FormattingCase{-infinity, "-INF"},
        FormattingCase{std::numeric_limits<float>::quiet_NaN(), "+NAN"},
        FormattingCase{-std::numeric_limits<float>::quiet_NaN(), "-NAN"}));

TEST(FormatValue, LongestTextFitsTheStatedMaximum)
{
    EXPECT_EQ(format_value(-std::numeric_limits<float>::max()).view().size(),
              ValueText::max_length);
}

// Runs the independent checks over bit patterns and reports the first faults.
void expect_all_pass(const std::vector<std::uint32_t>& patterns)
{
    int reported = 0;
    for (const std::uint32_t bits : patterns) {
        const std::string fault = checks::check_float_bits(bits);
        if (!fault.empty()) {
            ADD_FAILURE() << fault;
            if (++reported == 10) {
                return;
            }
        }
    }
}

std::uint32_t bits_of(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

// The magnitudes within count patterns of centre's, with both signs.
void add_neighbours(float centre, std::int64_t count, std::vector<std::uint32_t>& patterns)
{
    const std::int64_t centre_bits = bits_of(std::fabs(centre));
    for (std::int64_t bits = std::max<std::int64_t>(centre_bits - count, 0);
         bits <= centre_bits + count; ++bits) {
        patterns.push_back(static_cast<std::uint32_t>(bits));
        patterns.push_back(static_cast<std::uint32_t>(bits) | 0x80000000u);
    }
}

float float_of(const std::string& text)
{
    return std::strtof(text.c_str(), nullptr);
}

class FormatValueAgainstIndependentChecks : public testing::Test {
protected:
    std::mt19937_64 random{20240617};
    std::vector<std::uint32_t> patterns;

    std::uint32_t random_bits() { return static_cast<std::uint32_t>(random()); }
    std::uint32_t random_sign() { return random_bits() & 0x80000000u; }
};

TEST_F(FormatValueAgainstIndependentChecks, RandomBitPatterns)
{
    for (int i = 0; i < 10'000'000; ++i) {
        patterns.push_back(random_bits());
    }
    expect_all_pass(patterns);
}

TEST_F(FormatValueAgainstIndependentChecks, ValuesNearExactTies)
{
    // Quarters that are ties, and their neighbours, up to where floats still
    // hold quarters.
    for (int i = 0; i < 500'000; ++i) {
        const auto whole = static_cast<float>(random() % (1u << 21));
        const float tie = whole + ((random() & 1) != 0 ? 0.75f : 0.25f);
        const std::uint32_t bits = bits_of(tie) + static_cast<std::uint32_t>(random() % 5) - 2;
        patterns.push_back(bits | random_sign());
    }
    expect_all_pass(patterns);
}

TEST_F(FormatValueAgainstIndependentChecks, ValuesNearHalfwayBetweenTenths)
{
    // Decimal halfway points such as 0.35 are never exact; their neighbours
    // must round by the exact binary value.
    for (int i = 0; i < 1'000'000; ++i) {
        const double tenths = static_cast<double>(random() % 100'000'000u);
        const auto halfway = static_cast<float>((tenths + 0.5) / 10.0);
        const std::uint32_t bits = bits_of(halfway) + static_cast<std::uint32_t>(random() % 7) - 3;
        patterns.push_back(bits | random_sign());
    }
    expect_all_pass(patterns);
}

TEST_F(FormatValueAgainstIndependentChecks, ValuesNearPowersOfTen)
{
    for (int power = -45; power <= 38; ++power) {
        add_neighbours(float_of("1e" + std::to_string(power)), 2000, patterns);
        // Just below a power of ten the rounding can carry into a new digit.
        add_neighbours(float_of("9.5e" + std::to_string(power - 1)), 2000, patterns);
    }
    expect_all_pass(patterns);
}

TEST_F(FormatValueAgainstIndependentChecks, Subnormals)
{
    for (int i = 0; i < 500'000; ++i) {
        patterns.push_back((random_bits() & 0x007FFFFFu) | random_sign());
    }
    expect_all_pass(patterns);
}

TEST_F(FormatValueAgainstIndependentChecks, LargestValuesInfinitiesAndNotANumbers)
{
    // Just above the largest float lie the infinity and the signaling
    // not-a-numbers; the quiet ones start at the top fraction bit.
    add_neighbours(std::numeric_limits<float>::max(), 2000, patterns);
    add_neighbours(std::numeric_limits<float>::quiet_NaN(), 2000, patterns);
    expect_all_pass(patterns);
}

TEST_F(FormatValueAgainstIndependentChecks, ValuesAroundTenToTheNineteen)
{
    // Where the C library's digits give way to 19 computed digits.
    add_neighbours(1e19f, 200'000, patterns);
    expect_all_pass(patterns);
}

TEST(FormatValueLargeFloats, AgreeWithTheHardwareExtendedFormat)
{
    if (!checks::hardware_has_extended_format()) {
        GTEST_SKIP() << "long double has no 64-bit significand here";
    }
    // The table's values, worked out independently as a check of the check.
    EXPECT_EQ(checks::hardware_large_value_text(100000002004087734272.0f),
              "100000002004087734270.0");
    EXPECT_EQ(checks::hardware_large_value_text(std::numeric_limits<float>::max()),
              "340282346638528859800000000000000000000.0");
}

// Any double gives a text; below 10^19 it is exact, because scaling by ten
// keeps all of a double's 53 bits within the 64-bit significand.
TEST(FormatValueRandom, BelowTenToTheNineteenMatchesTheCLibrary)
{
    std::mt19937 random{7};
    int reported = 0;
    for (int i = 0; i < 1'000'000 && reported < 10; ++i) {
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        if (!(std::fabs(value) < checks::c_library_limit)) {
            continue;
        }
        const auto expected_text = checks::c_library_text(value);
        const std::string_view expected = expected_text.view();
        if (format_value(value).view() != expected) {
            ADD_FAILURE() << value << ": got \"" << format_value(value).view() << "\", expected \""
                          << expected << "\"";
            ++reported;
        }
    }
}

TEST(FormatValueLarge, LargeValuesGiveAWellFormedCloseText)
{
    // 19 correct significant digits, less what the inexact large powers of ten lose.
    const long double tolerance = checks::hardware_has_extended_format() ? 1e-17L : 1e-15L;
    const float max = std::numeric_limits<float>::max();
    for (const float value : {1e38f, -1e38f, max, -max, 1e29f, 1.5e20f, 123456789e28f}) {
        const ValueText text = format_value(value);
        ASSERT_TRUE(checks::is_well_formed(text.view())) << text.view();
        const long double read_back = std::strtold(std::string(text.view()).c_str(), nullptr);
        EXPECT_NEAR(static_cast<double>(read_back / value - 1.0L), 0.0, static_cast<double>(tolerance)) << text.view();
        EXPECT_EQ(text.view().size(), checks::c_library_text(value).view().size()) << text.view();
    }
}

TEST(FormatValueTiny, TinyValuesGiveZero)
{
    for (const float value : {1e-30f, std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
                              0.0049f}) {
        EXPECT_EQ(format_value(value).view(), " 0.0") << value;
        EXPECT_EQ(format_value(-value).view(), "-0.0") << value;
    }
}

// The number of integer digits of a positive float, floor(log10 m) + 1, by
// comparison with the powers of ten rounded to the hardware's 64-bit
// significand: no float lies strictly between a power and its rounding.
int integer_digits_of(float m)
{
    static const std::vector<long double> powers = [] {
        std::vector<long double> table;
        for (int k = -46; k <= 39; ++k) {
            table.push_back(std::strtold(("1e" + std::to_string(k)).c_str(), nullptr));
        }
        return table;
    }();
    const auto above = std::upper_bound(powers.begin(), powers.end(), static_cast<long double>(m));
    return static_cast<int>(above - powers.begin()) - 46;
}

int estimate_of(float m)
{
    return estimated_integer_digits(Extended::from_double(static_cast<double>(m)));
}

::testing::AssertionResult estimate_is_exact_or_one_too_small(float m)
{
    const int estimate = estimate_of(m);
    const int digits = integer_digits_of(m);
    if (estimate == digits || estimate == digits - 1) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << m << " (bits " << std::hex << std::bit_cast<std::uint32_t>(m)
                                         << std::dec << "): estimate " << estimate << ", digits " << digits;
}

// The estimate depends on the binary exponent and the first 7 fraction bits
// only, and the number of digits grows with the value: for normal floats the
// smallest and the largest value of every such cell decide the bound for all
// of them; subnormals are taken one by one.
TEST(EstimatedIntegerDigits, IsExactOrOneTooSmallForEverySinglePrecisionValue)
{
    if (!checks::hardware_has_extended_format()) {
        GTEST_SKIP() << "counts digits with the 80-bit long double";
    }
    int failures = 0;
    for (std::uint32_t exponent = 1; exponent < 255 && failures < 10; ++exponent) {
        for (std::uint32_t leading_bits = 0; leading_bits < 128; ++leading_bits) {
            const std::uint32_t cell = exponent << 23 | leading_bits << 16;
            for (const std::uint32_t bits : {cell, cell | 0xFFFFu}) {
                const auto result = estimate_is_exact_or_one_too_small(std::bit_cast<float>(bits));
                EXPECT_TRUE(result);
                failures += result ? 0 : 1;
            }
        }
    }
    for (std::uint32_t bits = 1; bits < (1u << 23) && failures < 10; ++bits) {
        const auto result = estimate_is_exact_or_one_too_small(std::bit_cast<float>(bits));
        if (!result) {
            ADD_FAILURE() << result.message();
            ++failures;
        }
    }
    // At and just above a power of ten the estimate is one too small, as the legacy program's was.
    EXPECT_EQ(estimate_of(1.0f), 0);
    EXPECT_EQ(estimate_of(10.0f), 1);
    EXPECT_EQ(estimate_of(9.5f), 1);
    EXPECT_EQ(estimate_of(1e20f), 20);
    EXPECT_EQ(integer_digits_of(1e20f), 21);
}

}  // namespace
}  // namespace annotate::numeric
