#include "annotation/reference_lookup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "scratch_directory.hpp"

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

class Lookup : public ::testing::Test {
protected:
    std::optional<float> value_for(const std::string& line, std::int32_t key_length)
    {
        const LookupResult result = lookup.find(field_of(line, 0, key_length), key_length);
        EXPECT_EQ(result.trouble.what, ReferenceTrouble::Kind::none);
        return result.value;
    }

    testing::ScratchDirectory scratch;
    std::string reference_name = scratch.file("m-m.dat");
    ReferenceLookup lookup{reference_name.c_str()};
};

TEST_F(Lookup, SeesTheReferenceFileAsItIsForEachLine)
{
    scratch.write("m-m.dat", "A001                   05  000001000.00\n");
    EXPECT_EQ(value_for("A001 w\n", 4), 1200.0f);
    scratch.write("m-m.dat", "A001                   10  000001000.00\n");
    EXPECT_EQ(value_for("A001 w\n", 4), 2400.0f);
}

TEST_F(Lookup, ReportsAMissingReferenceFile)
{
    const LookupResult result = lookup.find("A001", 4);
    EXPECT_EQ(result.trouble.what, ReferenceTrouble::Kind::open);
    EXPECT_TRUE(result.trouble.error);
    EXPECT_FALSE(result.value);
}

// A line compared where it lies in the file, one taken in parts, and one with
// carriage returns anywhere in it all give what the same line gives read
// whole without them, for every block size.
TEST_F(Lookup, EveryWayALineComesAgreesWithTheDecodedLine)
{
    const std::string fields = "                   05  000001000.00";
    struct Case {
        std::string reference;
        std::string line;
        std::int32_t key_length;
    };
    const std::vector<Case> cases = {
        {"A001" + fields + "\n", "A001 w\n", 4},
        {"A001" + fields + "\n", "A002 w\n", 4},
        {"AB\n", "AB\n", 5},
        {"AB\n", "ABC\n", 5},
        {"A\0" "01" + fields + "\n", "A\n", 4},
        {"A\0" "01" + fields + "\n", "A\0" "99\n", 4},
        {"LONGKEY-" + std::string(60, 'k') + fields + "\n", "LONGKEY-" + std::string(60, 'k') + "\n", 68},
        {"LONGKEY-" + std::string(60, 'k') + "\n", "LONGKEY-" + std::string(60, 'k') + "\n", 80},
        {"LONGKEY-" + std::string(59, 'k') + "\n", "LONGKEY-" + std::string(60, 'k') + "\n", 80},
        {"miss" + fields + "\nA001" + fields + "\n", "A001 w\n", 4},
        {"A001" + fields + std::string(100, 'z'), "A001 w\n", 4},
        {"A001                   12  000000777.50\nA001" + fields + "\n", "A001\n", 0},
    };
    for (const Case& c : cases) {
        scratch.write("m-m.dat", c.reference);
        const std::optional<float> decoded = value_for(c.line, c.key_length);
        // The same table with a carriage return before any one byte, or at its end.
        std::vector<std::string> tables = {c.reference};
        for (std::size_t at = 0; at <= c.reference.size(); ++at) {
            tables.push_back(c.reference.substr(0, at) + "\r" + c.reference.substr(at));
        }
        for (const std::string& table : tables) {
            scratch.write("m-m.dat", table);
            for (const std::size_t block_size : {1u, 2u, 3u, 8u, 40u, 4096u}) {
                SCOPED_TRACE(::testing::PrintToString(table) + ", block " + std::to_string(block_size));
                ReferenceLookup small{reference_name.c_str(), block_size};
                const LookupResult result = small.find(field_of(c.line, 0, c.key_length), c.key_length);
                ASSERT_EQ(result.value, decoded);
                EXPECT_EQ(result.trouble.what, ReferenceTrouble::Kind::none);
            }
        }
    }
    scratch.write("m-m.dat", "A001" + fields + "\n");
    EXPECT_EQ(value_for("A001 w\n", 4), 1200.0f) << "the table above must give values too";
}

// The fast key compare says what comparing the key fields says.
TEST(HasKey, AgreesWithComparingTheKeyFields)
{
    const std::vector<std::string> lines = {
        "", "\n", "A", "A\n", "AB", "AB\n", "ABC\n", "ABCD", "AB\0D\n", std::string("\0AB", 3), "ABX\n", "abc\n",
    };
    for (const std::string& input : lines) {
        for (const std::string& reference : lines) {
            for (const std::int32_t key_length : {-1, 0, 1, 2, 3, 4, 5, 100}) {
                const std::string_view key = field_of(input, 0, key_length);
                EXPECT_EQ(has_key(reference, key, key_length), field_of(reference, 0, key_length) == key)
                    << ::testing::PrintToString(input) << " in " << ::testing::PrintToString(reference) << " with "
                    << key_length;
            }
        }
    }
}

}  // namespace
}  // namespace annotate::annotation
