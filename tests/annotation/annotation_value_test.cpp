#include "annotation/annotation_value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numeric/value_formatter.hpp"

namespace annotate::annotation {
namespace {

TEST(AnnotationValue, KnownResults)
{
    EXPECT_EQ(annotation_value(5, 1000), 1200.0f);
    // The exact product is 23759999999976.24. Single precision values of this size lie 2097152
    // apart, and the nearest one is 23760000253952.
    EXPECT_EQ(annotation_value(99, 999999999999.0), 23760000253952.0f);
    EXPECT_EQ(annotation_value(25, 0.125), 0.75f);
    EXPECT_EQ(annotation_value(-5, 1000), -1200.0f);
    EXPECT_EQ(annotation_value(0, 1000), 0.0f);
    EXPECT_TRUE(std::isinf(annotation_value(99, 9.9e37)));
    EXPECT_TRUE(std::isnan(annotation_value(0, std::numeric_limits<double>::infinity())));
    EXPECT_EQ(annotation_value(5, -std::numeric_limits<double>::infinity()), -std::numeric_limits<float>::infinity());
}

// The legacy computation in the hardware's own extended format.
float hardware_value(double rate, double amount)
{
    volatile long double percent = 0xA3D70A3D70A3D70Ap-70L;
    volatile long double share_extended = static_cast<long double>(rate) * percent;
    // The share is rounded to double before the amount comes in; left in extended format, it could
    // change the last bit of the result. The volatile variables make each step get stored in its
    // own type.
    volatile double share = static_cast<double>(share_extended);
    volatile long double product = static_cast<long double>(amount) * static_cast<long double>(share);
    volatile long double scaled = product * 24.0L;
    return static_cast<float>(scaled);
}

TEST(AnnotationValue, MatchesTheExtendedHardware)
{
    if (std::numeric_limits<long double>::digits != 64) {
        GTEST_SKIP() << "long double is not the 80-bit extended format here";
    }
    std::mt19937_64 random(20261220);
    std::uniform_int_distribution<int> rates(-9, 99);
    std::uniform_int_distribution<std::int64_t> cents(-99999999999, 999999999999);
    std::uniform_int_distribution<int> scales(0, 12);
    for (int i = 0; i < 300000; ++i) {
        const double rate = rates(random);
        const double amount = static_cast<double>(cents(random)) / std::pow(10.0, scales(random));
        const float expected = hardware_value(rate, amount);
        const float actual = annotation_value(rate, amount);
        // Comparing the bytes tells -0.0 from 0.0, which == would let pass; a rate of zero with a
        // negative amount gives -0.0.
        ASSERT_EQ(std::memcmp(&expected, &actual, sizeof expected), 0)
            << "rate " << rate << " amount " << amount << ": " << expected << " vs " << actual;
    }
}

// A blank, then the value text, the longest and the infinities' never cut.
TEST(AnnotationText, IsABlankAndTheValueText)
{
    constexpr float infinity = std::numeric_limits<float>::infinity();
    constexpr float max = std::numeric_limits<float>::max();
    for (const float value : {1200.0f, 0.25f, -0.04f, 1234.56f, infinity, -infinity, max, -max}) {
        std::string expected = " ";
        expected += numeric::format_value(value).view();
        EXPECT_EQ(AnnotationText(value).view(), expected) << value;
    }
}

// The last value is used again only for the same bytes of both fields:
// lines drawn from a few, with the bytes outside the fields changed, fields
// that differ in one byte, in their length, or only past a zero byte, and
// lines too short to reach them.
TEST(LastValue, GivesWhatTheLineItselfGives)
{
    const std::vector<std::string> lines = {
        "K0000001 item 00001    05  000001000.00",
        "K0000002 item 00002    05  000001000.00",
        "K0000003 item 00003    06  000001000.00",
        "K0000004 item 00004    05  000001000.01",
        "K0000005 item 00005    05  1000        ",
        "K0000006 item 00006    05  1000",
        std::string("K0000007 item 00007    05  1000\0" "99999999", 39),
        std::string("K0000008 item 00008    5\0  000001000.00", 39),
        "K0000009 item 00009    5   000001000.00",
        "K0000010 item 00010    00  000001000.00",
        "K0000011 short",
        "K0000012 item 00012    99  999999999999\r\n",
    };
    std::mt19937_64 random(20270104);
    LastValue last;
    for (int round = 0; round < 2000; ++round) {
        std::string line = lines[static_cast<std::size_t>(random() % lines.size())];
        line[random() % 8 + 1] = static_cast<char>('0' + random() % 10);  // the key's bytes, outside the fields
        const std::optional<float> expected = reference_value(line);
        const std::optional<float> got = last.of(line);
        ASSERT_EQ(got.has_value(), expected.has_value()) << line;
        if (expected) {
            ASSERT_EQ(std::memcmp(&*got, &*expected, sizeof(float)), 0) << line;
        }
    }
}

}  // namespace
}  // namespace annotate::annotation
