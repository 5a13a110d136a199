#include "annotation/line_fields.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace annotate::annotation {
namespace {

using namespace std::string_literals;

TEST(KeyLengthOf, CutsTowardZeroAndHoldsToTheSigned32BitRange)
{
    constexpr std::int32_t largest = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t smallest = std::numeric_limits<std::int32_t>::min();
    for (double whole = -5; whole <= 5; ++whole) {
        const auto expected = static_cast<std::int32_t>(whole);
        EXPECT_EQ(key_length_of(whole), expected) << whole;
        EXPECT_EQ(key_length_of(whole + (whole < 0 ? -0.75 : 0.75)), expected) << "cut toward zero from " << whole;
    }
    EXPECT_EQ(key_length_of(2147483646.9), largest - 1);
    EXPECT_EQ(key_length_of(2147483647.0), largest);
    EXPECT_EQ(key_length_of(1e300), largest);
    EXPECT_EQ(key_length_of(std::numeric_limits<double>::infinity()), largest);
    EXPECT_EQ(key_length_of(-2147483648.9), smallest);
    EXPECT_EQ(key_length_of(-1e300), smallest);
    EXPECT_EQ(key_length_of(-std::numeric_limits<double>::infinity()), smallest);
    EXPECT_EQ(key_length_of(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(key_length_of(-0.0), 0);
}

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

const std::vector<std::string>& sample_lines()
{
    static const std::vector<std::string> lines = {
        "", "\n", "A", "A\n", "AB", "AB\n", "ABC\n", "ABCD", "AB\0D\n"s, "\0AB"s, "ABX\n", "abc\n", "A\nB\n",
    };
    return lines;
}

const std::int32_t sample_key_lengths[] = {std::numeric_limits<std::int32_t>::min(), -1, 0, 1, 2, 3, 4, 5, 100};

// The key is the key field; a line has it when its key field is the same.
TEST(Key, IsTheKeyFieldAndALineHasItWhenItsKeyFieldIsTheSame)
{
    for (const std::string& input : sample_lines()) {
        for (const std::int32_t key_length : sample_key_lengths) {
            const Key key(input, key_length);
            EXPECT_EQ(key.bytes(), field_of(input, 0, key_length));
            for (const std::string& reference : sample_lines()) {
                EXPECT_EQ(key.begins(reference), field_of(reference, 0, key_length) == key.bytes())
                    << ::testing::PrintToString(input) << " in " << ::testing::PrintToString(reference) << " with "
                    << key_length;
            }
        }
    }
}

// A key that is an exact prefix may be looked for by its bytes alone: every
// line whose first bytes are the key's has it.
TEST(Key, AnExactPrefixIsFoundByItsBytesAlone)
{
    for (const std::string& input : sample_lines()) {
        for (const std::int32_t key_length : sample_key_lengths) {
            const Key key(input, key_length);
            if (!key.is_exact_prefix()) {
                continue;
            }
            EXPECT_EQ(key.bytes().size(), key.width());
            EXPECT_EQ(key.bytes().find('\n'), std::string_view::npos);
            for (const std::string& reference : sample_lines()) {
                EXPECT_EQ(key.begins(reference), reference.starts_with(key.bytes()))
                    << ::testing::PrintToString(input) << " in " << ::testing::PrintToString(reference);
            }
        }
    }
    EXPECT_TRUE(Key("ABC\n", 3).is_exact_prefix());
    EXPECT_FALSE(Key("AB\n", 3).is_exact_prefix()) << "holds its line feed";
    EXPECT_FALSE(Key("AB", 3).is_exact_prefix()) << "cut short by the end of its line";
    EXPECT_FALSE(Key("AB\0D\n"s, 4).is_exact_prefix()) << "cut short by a zero byte";
    EXPECT_FALSE(Key("ABC\n", 0).is_exact_prefix()) << "empty";
}

// A key gathered from a line's parts, however the line is cut, is the key of
// the whole line, complete as soon as its last byte or a zero byte has come.
// A line taken in parts of any size has the key exactly when the whole line
// begins with it; once the bytes taken decide, the answer stays.
TEST(KeyMatch, GivesTheAnswerOfTheWholeLineHoweverTheLineIsCut)
{
    for (const std::string& input : sample_lines()) {
        for (const std::int32_t key_length : sample_key_lengths) {
            const Key key(input, key_length);
            for (const std::string& line : sample_lines()) {
                for (std::size_t part_size = 1; part_size <= 3; ++part_size) {
                    KeyMatch match(key);
                    std::optional<bool> decided;
                    for (std::size_t start = 0; start < line.size(); start += part_size) {
                        match.compare(std::string_view(line).substr(start, part_size));
                        if (match.is_decided() && !decided) {
                            decided = match.has_key();
                        }
                    }
                    EXPECT_EQ(match.has_key(), key.begins(line))
                        << ::testing::PrintToString(input) << " in " << ::testing::PrintToString(line) << " with "
                        << key_length << " in parts of " << part_size;
                    EXPECT_EQ(decided.value_or(match.has_key()), match.has_key());
                }
            }
        }
    }
}

TEST(GatheredKey, IsTheKeyOfTheWholeLineHoweverItIsCut)
{
    for (const std::string& line : sample_lines()) {
        for (const std::int32_t key_length : sample_key_lengths) {
            for (std::size_t part_size = 1; part_size <= 4; ++part_size) {
                GatheredKey gathered(key_length);
                gathered.clear();
                bool complete = false;
                for (std::size_t start = 0; start < line.size() && !complete; start += part_size) {
                    complete = gathered.gather(std::string_view(line).substr(start, part_size));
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
    EXPECT_TRUE(reused.gather("A001 first"));
    reused.clear();
    EXPECT_FALSE(reused.gather("B0"));
    EXPECT_TRUE(reused.gather("02 second"));
    EXPECT_EQ(reused.key().bytes(), "B002") << "a second line starts afresh";
}

}  // namespace
}  // namespace annotate::annotation
