#include "annotation/reference_lookup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "../support/scratch_files.hpp"

namespace annotate::annotation {
namespace {

using namespace std::string_literals;

TEST(FieldOf, TakesBytesUpToTheFirstZeroAndTheLineEnd)
{
    struct Case {
        std::string line;
        std::int64_t start;
        std::int64_t count;
        std::string expected;
    };
    const Case cases[] = {
        {"A001 widget\n", 0, 4, "A001"},
        {"AB\n", 0, 5, "AB\n"},            // a short line is its own key, line feed included
        {"A0\0x rest\n"s, 0, 4, "A0"},     // a zero byte ends the field
        {"A001", 0, 0, ""},
        {"A001", 0, -1, ""},
        {"A001", 2, 10, "01"},             // runs past the end of the line
        {"A001", 4, 2, ""},                // begins at the end
        {"A001", 40, 2, ""},               // begins past it
        {"A001", 0, std::numeric_limits<std::int32_t>::max(), "A001"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(field_of(c.line, c.start, c.count), c.expected) << c.line << " " << c.start << " " << c.count;
    }
}

TEST(CopyField, EndsTheCopyWithAZeroByte)
{
    char destination[20];
    std::memset(destination, 'q', sizeof destination);
    copy_field("A001                   05  000001000.00\n", 27, 12, destination);
    EXPECT_STREQ(destination, "000001000.00");
    copy_field("A001", 23, 2, destination);
    EXPECT_STREQ(destination, "");
}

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

class ReferenceLookup : public ::testing::Test {
protected:
    std::string annotate(const std::string& line, std::int32_t key_length)
    {
        textfiles::output_file output;
        EXPECT_FALSE(output.open_output(scratch.name("out.txt").c_str()));
        lookup.annotate_line(line, key_length, output);
        EXPECT_FALSE(output.close_output());
        return scratch.read("out.txt");
    }

    testing::ScratchFiles scratch;
    std::string reference_name = scratch.name("m-m.dat");
    reference_lookup lookup{reference_name.c_str()};
};

TEST_F(ReferenceLookup, SeesTheReferenceFileAsItIsForEachLine)
{
    scratch.write("m-m.dat", "A001                   05  000001000.00\n");
    EXPECT_EQ(annotate("A001 w\n", 4), "A001 w 1200.0\r\n");
    scratch.write("m-m.dat", "A001                   10  000001000.00\n");
    EXPECT_EQ(annotate("A001 w\n", 4), "A001 w 2400.0\r\n");
}

TEST_F(ReferenceLookup, ReportsAMissingReferenceFileAndKeepsTheLine)
{
    textfiles::output_file output;
    ASSERT_FALSE(output.open_output(scratch.name("out.txt").c_str()));
    const reference_trouble trouble = lookup.annotate_line("A001 w\n", 4, output);
    EXPECT_EQ(trouble.what, reference_trouble::kind::open);
    EXPECT_TRUE(trouble.error);
    EXPECT_FALSE(output.close_output());
    EXPECT_EQ(scratch.read("out.txt"), "A001 w\r\n");
}

TEST(WholeLines, JoinsPiecesAndReadsNoMoreAfterTheEnd)
{
    testing::ScratchFiles scratch;
    const std::string long_line = std::string(600, 'x') + "\n";
    scratch.write("lines.txt", "A\r\n" + long_line + "tail");
    textfiles::line_reader reader;
    ASSERT_FALSE(reader.open_for_reading(scratch.name("lines.txt").c_str()));
    whole_lines lines(reader);
    EXPECT_EQ(lines.next(), "A\n");
    EXPECT_EQ(lines.next(), long_line);
    EXPECT_EQ(lines.next(), "tail");
    // Bytes that arrive after the end was seen are not read: the end is final.
    scratch.write("lines.txt", "A\r\n" + long_line + "tail more\n");
    EXPECT_EQ(lines.next(), "");
    EXPECT_EQ(lines.next(), "");
}

}  // namespace
}  // namespace annotate::annotation
