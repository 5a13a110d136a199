#include "textfiles/text_bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace textfiles = annotate::textfiles;

// The bytes as they decode, by the plain rule: every carriage return dropped.
std::string decoded(std::string_view raw)
{
    std::string bytes(raw);
    bytes.erase(std::remove(bytes.begin(), bytes.end(), '\r'), bytes.end());
    return bytes;
}

// What each helper says about raw, against the plain rule and the standard
// library's searches; the bytes sit at
// offset bytes into a larger buffer, so that the word loads meet every
// alignment.
void expect_helpers_agree(std::string_view raw, std::size_t offset)
{
    SCOPED_TRACE(::testing::PrintToString(std::string(raw)) + " at offset " + std::to_string(offset));
    std::string buffer(offset, '#');
    buffer += raw;
    const std::string_view placed = std::string_view(buffer).substr(offset);

    EXPECT_EQ(textfiles::find_byte(placed, textfiles::carriage_return), std::min(raw.find('\r'), raw.size()));
    EXPECT_EQ(textfiles::find_in_few(placed, textfiles::carriage_return), std::min(raw.find('\r'), raw.size()));
    EXPECT_EQ(textfiles::first_line_break(placed), std::min(raw.find_first_of("\r\n"), raw.size()));
    for (const char wanted : {'\0', '\n', '\x1A', '\x8D'}) {
        EXPECT_EQ(textfiles::find_byte(placed, wanted), std::min(raw.find(wanted), raw.size()))
            << "byte " << static_cast<int>(static_cast<unsigned char>(wanted));
        EXPECT_EQ(textfiles::find_in_few(placed, wanted), std::min(raw.find(wanted), raw.size()))
            << "byte " << static_cast<int>(static_cast<unsigned char>(wanted)) << ", eight at a time";
    }
    EXPECT_EQ(textfiles::only_carriage_returns(placed), decoded(raw).empty());

    std::string joined;
    textfiles::for_each_decoded_run(placed, [&](std::string_view stretch) {
        EXPECT_FALSE(stretch.empty());
        EXPECT_EQ(stretch.find('\r'), std::string_view::npos);
        EXPECT_GE(stretch.data(), placed.data());
        EXPECT_LE(stretch.data() + stretch.size(), placed.data() + placed.size()) << "a stretch lies in the bytes";
        joined += stretch;
    });
    EXPECT_EQ(joined, decoded(raw));

    const std::size_t left = textfiles::remove_carriage_returns(buffer.data() + offset, raw.size());
    EXPECT_EQ(buffer.substr(offset, left), decoded(raw));
    EXPECT_EQ(buffer.substr(0, offset), std::string(offset, '#')) << "nothing before the bytes is touched";
}

TEST(TextBytes, AreTheBytesOfTheRules)
{
    EXPECT_EQ(textfiles::line_feed, '\x0A');
    EXPECT_EQ(textfiles::carriage_return, '\x0D');
    EXPECT_EQ(textfiles::end_mark, '\x1A');
    EXPECT_EQ(textfiles::line_end, std::string_view("\x0D\x0A"));
}

TEST(TextBytes, HelpersAgreeWithThePlainRules)
{
    const std::vector<std::string> cases = {
        "",
        "\r",
        "\r\r\r",
        "K0000001 order",
        "K0000001\r\n",
        "\rK0000001",
        "K000\r0001",
        "K0000001\r",        // right after the first eight bytes
        "K000000\r1",        // the eighth byte
        "K0000001 order 000001\r\r\n",
        "a\rb\r\rc\r",
        std::string("\0\r\0", 3),
        "\x8D\x0D\xFF\x0C\x0E",  // bytes next to a carriage return's value and its high-bit twin
        "\x8D\x8D\x8D\x8D\x8D\x8D\x8D\x8D\x8D",
        std::string(7, 'x') + "\r" + std::string(8, 'y') + "\r",
        "K0000001 order\n",
        "K0000001\n\r",
        std::string("K0\x01\0\x01\n\x01\r", 8),  // ones above a zero byte, which the word test may also mark
        std::string(17, '\x0B') + "\n",
    };
    for (const std::string& raw : cases) {
        for (std::size_t offset = 0; offset < 9; ++offset) {
            expect_helpers_agree(raw, offset);
        }
    }
}

// Random bytes with carriage returns dense and sparse, of every length up to
// a few words, and bytes that the word test could take for one.
TEST(TextBytes, HelpersAgreeOnRandomBytes)
{
    std::mt19937_64 random(20261221);
    const std::string alphabet("\r\r\n\x1A\x0C\x0E\x8D\x01\x00\xFFKx", 12);
    for (std::size_t size = 0; size <= 40; ++size) {
        for (int round = 0; round < 200; ++round) {
            const bool dense = round % 2 == 0;
            std::string raw(size, 'x');
            for (char& c : raw) {
                const auto pick = static_cast<std::size_t>(random() % (dense ? alphabet.size() : 8 * alphabet.size()));
                c = pick < alphabet.size() ? alphabet[pick] : static_cast<char>('a' + pick % 26);
            }
            expect_helpers_agree(raw, static_cast<std::size_t>(random() % 8));
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

}  // namespace
