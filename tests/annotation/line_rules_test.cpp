/*
 * Checks the rules that join an input line to a table line, from the field cut out of a line,
 * through the key made of it, to the value and the text added. The key tests run through every
 * pairing of a few short lines and key lengths and hold Key to field_of, and GatheredKey in turn
 * to Key. The rules for odd lines are thus stated once, in the field cases at the top.
 */
#include "annotation/line_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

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
    // The lines with a zero byte need the s suffix: built from a plain literal, the string would
    // end at that byte and the case would test nothing.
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

const std::vector<std::string>& sample_lines()
{
    // Chosen to differ in one respect at a time: with and without a line feed, with a zero byte
    // inside or in front, in one letter, in case.
    static const std::vector<std::string> lines = {
        "", "\n", "A", "A\n", "AB", "AB\n", "ABC\n", "ABCD", "AB\0D\n"s, "\0AB"s, "ABX\n", "abc\n", "A\nB\n",
    };
    return lines;
}

// The first three lengths give an empty key, and 100 is longer than any sample line, the longest
// of which has five bytes.
const std::int32_t sample_key_lengths[] = {std::numeric_limits<std::int32_t>::min(), -1, 0, 1, 2, 3, 4, 5, 100};

// The key is the key field; a line has it when its key field is the same.
TEST(Key, IsTheKeyFieldAndALineHasItWhenItsKeyFieldIsTheSame)
{
    for (const std::string& input : sample_lines()) {
        for (const std::int32_t key_length : sample_key_lengths) {
            const Key key(input, key_length);
            EXPECT_EQ(key.bytes(), field_of(input, 0, key_length));
            for (const std::string& reference : sample_lines()) {
                // This is more than a test for a prefix. With length 4, "AB\0D\n" gives the key
                // "AB", which the line "AB" has and "ABC\n" has not, since its own field is
                // "ABC\n". An empty key from length 0 is had by every line, but one made empty by
                // a leading zero byte only by lines whose field is empty too.
                EXPECT_EQ(key.begins(reference), field_of(reference, 0, key_length) == key.bytes())
                    << ::testing::PrintToString(input) << " in " << ::testing::PrintToString(reference) << " with "
                    << key_length;
            }
        }
    }
}

// A whole key may be looked for by its bytes alone: every line whose first
// bytes are the key's has it.
TEST(Key, AWholeKeyIsFoundByItsBytesAlone)
{
    for (const std::string& input : sample_lines()) {
        for (const std::int32_t key_length : sample_key_lengths) {
            const Key key(input, key_length);
            if (!key.is_whole()) {
                continue;
            }
            EXPECT_EQ(key.bytes().size(), key.width());
            EXPECT_EQ(key.bytes().find('\n'), std::string_view::npos);
            for (const std::string& reference : sample_lines()) {
                // The condition above matters: "AB" at length 3 is not whole, and "ABC\n" starts
                // with its bytes although its field is "ABC".
                EXPECT_EQ(key.begins(reference), reference.starts_with(key.bytes()))
                    << ::testing::PrintToString(input) << " in " << ::testing::PrintToString(reference);
            }
        }
    }
    // The loop above would pass untested if no key ever counted as whole; these fixed answers rule
    // that out.
    EXPECT_TRUE(Key("ABC\n", 3).is_whole());
    EXPECT_FALSE(Key("AB\n", 3).is_whole()) << "holds its line feed";
    EXPECT_FALSE(Key("AB", 3).is_whole()) << "cut short by the end of its line";
    EXPECT_FALSE(Key("AB\0D\n"s, 4).is_whole()) << "cut short by a zero byte";
    EXPECT_FALSE(Key("ABC\n", 0).is_whole()) << "empty";
}

// A key gathered from a line's parts, however the line is cut, is the key of
// the whole line, complete as soon as its last byte or a zero byte has come.
TEST(GatheredKey, IsTheKeyOfTheWholeLineHoweverItIsCut)
{
    for (const std::string& line : sample_lines()) {
        for (const std::int32_t key_length : sample_key_lengths) {
            for (std::size_t part_size = 1; part_size <= 4; ++part_size) {
                GatheredKey gathered(key_length);
                gathered.clear();
                bool complete = false;
                // The loop stops once the key is complete, so nothing is taken after that. For an
                // empty line nothing is taken at all, and the key must still equal that of the
                // whole line.
                for (std::size_t start = 0; start < line.size() && !complete; start += part_size) {
                    complete = gathered.take(std::string_view(line).substr(start, part_size));
                }
                const Key whole(line, key_length);
                EXPECT_EQ(gathered.key().bytes(), whole.bytes())
                    << ::testing::PrintToString(line) << " in parts of " << part_size << " with " << key_length;
                EXPECT_EQ(gathered.key().is_cut_short(), whole.is_cut_short());
            }
        }
    }
    GatheredKey reused(4);
    reused.clear();
    EXPECT_TRUE(reused.take("A001 first"));
    reused.clear();
    EXPECT_FALSE(reused.take("B0"));
    // "B0" fills two of the four bytes and "02" the rest; what follows in this part is left out of
    // the key.
    EXPECT_TRUE(reused.take("02 second"));
    EXPECT_EQ(reused.key().bytes(), "B002") << "a second line starts afresh";
}

TEST(AnnotationValue, KnownResults)
{
    EXPECT_EQ(annotation_value(5, 1000), 1200.0f);
    EXPECT_EQ(annotation_value(99, 999999999999.0), 23760000253952.0f);
    EXPECT_EQ(annotation_value(25, 0.125), 0.75f);
    EXPECT_EQ(annotation_value(-5, 1000), -1200.0f);
    EXPECT_EQ(annotation_value(0, 1000), 0.0f);
    // 99 percent of 9.9e37 times 24 is about 2.35e39, beyond the largest single precision value of
    // about 3.4e38.
    EXPECT_TRUE(std::isinf(annotation_value(99, 9.9e37)));
    EXPECT_TRUE(std::isnan(annotation_value(0, std::numeric_limits<double>::infinity())));
    EXPECT_EQ(annotation_value(5, -std::numeric_limits<double>::infinity()), -std::numeric_limits<float>::infinity());
}

// The legacy computation in the hardware's own extended format.
float hardware_value(double rate, double amount)
{
    // This is 0.01 to 64 significant bits, finer than a double holds, so it is written out in
    // hexadecimal.
    volatile long double percent = 0xA3D70A3D70A3D70Ap-70L;
    volatile long double share_extended = static_cast<long double>(rate) * percent;
    volatile double share = static_cast<double>(share_extended);
    volatile long double product = static_cast<long double>(amount) * static_cast<long double>(share);
    volatile long double scaled = product * 24.0L;
    return static_cast<float>(scaled);
}

TEST(AnnotationValue, MatchesTheExtendedHardware)
{
    // With fewer or more digits the steps of hardware_value would round elsewhere, and a
    // difference would say nothing about annotation_value.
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

// A blank, then the value text: at least four characters, never cut.
TEST(AnnotationText, IsABlankAndTheValueText)
{
    struct Case {
        float value;
        const char* expected;
    };
    // 0.25 lies halfway and goes to the even digit, 0.2; padded to four characters and set after
    // the blank, it shows two blanks. -0.04 keeps its sign when it rounds to zero. The largest
    // value shows 19 digits and then zeros, not its exact digits.
    const Case cases[] = {
        {1200.0f, " 1200.0"}, {0.25f, "  0.2"}, {-0.04f, " -0.0"}, {1234.56f, " 1234.6"},
        {std::numeric_limits<float>::infinity(), " +INF"},
        {std::numeric_limits<float>::max(), " 340282346638528859800000000000000000000.0"},
        {-std::numeric_limits<float>::max(), " -340282346638528859800000000000000000000.0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnnotationText(c.value).view(), c.expected) << c.value;
    }
}

}  // namespace
}  // namespace annotate::annotation
