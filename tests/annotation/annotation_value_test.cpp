#include "annotation/annotation_value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "numeric/value_formatter.hpp"

namespace annotate::annotation {
namespace {

TEST(AnnotationValue, KnownResults)
{
    EXPECT_EQ(annotation_value(5, 1000), 1200.0f);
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

}  // namespace
}  // namespace annotate::annotation
