#include "annotation/reference_lookup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "every_kernel.hpp"
#include "reference_lines.hpp"
#include "scratch_directory.hpp"

namespace annotate::annotation {
namespace {

using namespace std::string_literals;

class Lookup : public ::testing::Test {
protected:
    std::optional<float> value_for(const std::string& line, std::int32_t key_length)
    {
        const LookupResult result = lookup.find(Key(line, key_length));
        EXPECT_FALSE(result.trouble.action);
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
    const LookupResult result = lookup.find(Key("A001", 4));
    EXPECT_EQ(result.trouble.action, FileAction::open);
    EXPECT_TRUE(result.trouble.error);
    EXPECT_FALSE(result.value);
}

// Lookups with each kernel of the block search, against the value that the
// first decoded line with the key gives.
class LookupWithEveryKernel : public testing::WithEveryKernel {
protected:
    LookupResult find_with_block(std::size_t block_size, std::string_view line, std::int32_t key_length)
    {
        ReferenceLookup lookup{reference_name.c_str(), block_size, search()};
        return lookup.find(Key(line, key_length));
    }

    testing::ScratchDirectory scratch;
    std::string reference_name = scratch.file("m-m.dat");
};

// The first line of the whole table decoded at once whose key field is the
// input line's; its value.
std::optional<float> decoded_table_value(const std::string& table, std::string_view line, std::int32_t key_length)
{
    std::string decoded = table.substr(0, table.find('\x1A'));
    decoded.erase(std::remove(decoded.begin(), decoded.end(), '\r'), decoded.end());
    const std::string_view key = field_of(line, 0, key_length);
    for (std::size_t position = 0; position < decoded.size();) {
        const std::size_t end = std::min(decoded.find('\n', position), decoded.size() - 1) + 1;
        const std::string_view reference = std::string_view(decoded).substr(position, end - position);
        if (field_of(reference, 0, key_length) == key) {
            return reference_value(reference);
        }
        position = end;
    }
    return std::nullopt;
}

// A line compared where it lies in the file, one taken in parts, and one with
// carriage returns anywhere in it all give what the same line gives read
// whole without them, for every block size.
TEST_P(LookupWithEveryKernel, EveryWayALineComesAgreesWithTheDecodedLine)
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
        const std::optional<float> decoded = decoded_table_value(c.reference, c.line, c.key_length);
        // The same table with a carriage return before any one byte, or at its end.
        std::vector<std::string> tables = {c.reference};
        for (std::size_t at = 0; at <= c.reference.size(); ++at) {
            tables.push_back(c.reference.substr(0, at) + "\r" + c.reference.substr(at));
        }
        for (const std::string& table : tables) {
            scratch.write("m-m.dat", table);
            for (const std::size_t block_size : {1u, 2u, 3u, 8u, 40u, 4096u}) {
                SCOPED_TRACE(::testing::PrintToString(table) + ", block " + std::to_string(block_size));
                const LookupResult result = find_with_block(block_size, c.line, c.key_length);
                ASSERT_EQ(result.value, decoded);
                EXPECT_FALSE(result.trouble.action);
            }
        }
    }
    EXPECT_EQ(decoded_table_value("A001" + fields + "\n", "A001 w\n", 4), 1200.0f)
        << "the table above must give values too";
}

// Random tables: keys of up to 12 bytes from a few letters, so that lines
// share keys and begin with each other's; fields that give values; carriage
// returns anywhere, zero bytes, short lines and, rarely, an end mark. Input
// lines are table lines, cut anywhere or not, and other bytes; key lengths
// from -1 to 10; blocks from 1 byte to 1 MiB.
TEST_P(LookupWithEveryKernel, AgreesWithTheDecodedTableOnRandomTables)
{
    std::mt19937_64 random(77031);
    const auto below = [&random](std::size_t bound) {
        return static_cast<std::size_t>(std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random));
    };
    const auto some_key = [&] {
        std::string key(below(13), 'K');
        for (char& c : key) {
            c = "K01\0"[below(below(20) == 0 ? 4 : 3)];
        }
        return key;
    };
    const auto with_carriage_returns = [&](std::string line, std::size_t one_in) {
        for (std::size_t at = 0; at < line.size(); ++at) {
            if (below(one_in) == 0) {
                line.insert(at++, 1, '\r');
            }
        }
        return line;
    };
    for (int round = 0; round < 60; ++round) {
        std::vector<std::string> lines;
        for (std::size_t count = below(30); count > 0; --count) {
            const std::size_t kind = below(4);
            std::string line = kind <= 1 ? testing::reference_line(some_key(), std::to_string(1 + below(99)),
                                                                   std::to_string(below(100000)), "")
                                         : some_key() + std::string(below(kind == 2 ? 4 : 40), 'x');
            lines.push_back(line + (below(8) == 0 ? "" : "\n"));
        }
        std::string table;
        const std::size_t carriage_return_one_in = round % 2 == 0 ? 40 : 100000;
        for (const std::string& line : lines) {
            const bool line_feed = !line.empty() && line.back() == '\n';
            table += with_carriage_returns(line.substr(0, line.size() - (line_feed ? 1 : 0)), carriage_return_one_in) +
                     (below(2) == 0 ? "\r" : "") + (line_feed ? "\n" : "");
        }
        if (round % 10 == 9 && !table.empty()) {
            table[below(table.size())] = '\x1A';
        }
        scratch.write("m-m.dat", table);
        for (std::int32_t key_length = -1; key_length <= 10; ++key_length) {
            for (int input = 0; input < 3; ++input) {
                std::string line = lines.empty() || input == 2 ? some_key() + "\n" : lines[below(lines.size())];
                if (input == 1) {
                    line = line.substr(0, below(line.size() + 1)) + "\n";
                }
                const std::optional<float> expected = decoded_table_value(table, line, key_length);
                for (const std::size_t block_size : {1u, 3u, 8u, 33u, 47u, 64u, 4096u, 1u << 20}) {
                    SCOPED_TRACE(::testing::PrintToString(table) + ", line " + ::testing::PrintToString(line) +
                                 ", key length " + std::to_string(key_length) + ", block " + std::to_string(block_size));
                    const LookupResult result = find_with_block(block_size, line, key_length);
                    ASSERT_EQ(result.value, expected);
                    ASSERT_FALSE(result.trouble.action);
                }
            }
        }
    }
}

// A table of the benchmark's kind, 5000 lines of 48 bytes with CR LF, with
// a lone carriage return in one line's key, duplicate keys, and keys found on
// every line of some blocks and on the last line.
TEST_P(LookupWithEveryKernel, AgreesWithTheDecodedTableOnALargeTable)
{
    std::string table;
    for (int n = 0; n < 5000; ++n) {
        // Appended, not "K" + a temporary string: GCC 12 warns falsely (-Wrestrict) on that when it optimises.
        std::string key = std::string("K").append(std::to_string(1000000 + n % 4990));
        if (n == 2500) {
            key.insert(3, 1, '\r');
        }
        table += testing::reference_line(key, std::to_string(1 + n % 99), std::to_string(n), "123456789\r\n");
    }
    scratch.write("m-m.dat", table);
    for (const std::size_t block_size : {4096u, 65536u, 1u << 20}) {
        for (int n = 0; n < 5000; n += n < 100 || n > 4900 || (n > 2400 && n < 2600) ? 1 : 97) {
            const std::string line = std::string("K").append(std::to_string(1000000 + n)).append(" order\n");
            SCOPED_TRACE(line + ", block " + std::to_string(block_size));
            ASSERT_EQ(find_with_block(block_size, line, 8).value, decoded_table_value(table, line, 8));
        }
    }
}

ANNOTATE_WITH_EVERY_KERNEL(LookupWithEveryKernel);

}  // namespace
}  // namespace annotate::annotation
