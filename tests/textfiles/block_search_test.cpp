#include "textfiles/block_search.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "every_kernel.hpp"

namespace {

using annotate::textfiles::BlockSearch;
using Kernel = BlockSearch::Kernel;

// The stop by its definition, one position after the other.
std::size_t model_stop(std::string_view bytes, std::string_view prefix)
{
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        // The stop is the line feed before the prefix, not the prefix itself. In "\nK000" with
        // prefix "K0000", 5 > 5 fails, so a cut prefix is no match. With an empty prefix each line
        // feed matches, even the last byte.
        if (bytes[at] == '\n' && bytes.size() - at > prefix.size() && bytes.substr(at + 1, prefix.size()) == prefix) {
            return at;
        }
        // A carriage return as the last byte counts as lone. In "\r\r\n" the first one is lone
        // too, because a carriage return follows it.
        if (bytes[at] == '\r' && (at + 1 == bytes.size() || bytes[at + 1] != '\n')) {
            return at;
        }
        if (bytes[at] == '\x1A') {
            return at;  // the data end there
        }
    }
    return bytes.size();
}

// The bytes in a heap block of exactly their size, starting offset bytes
// into it: a load past either end is then seen by AddressSanitizer, and the
// vector loads meet every alignment.
class ExactBlock {
public:
    ExactBlock(std::string_view bytes, std::size_t offset)
        : storage_(new char[offset + bytes.size() + 1]), bytes_(storage_.get() + offset, bytes.size())
    {
        bytes.copy(storage_.get() + offset, bytes.size());
    }
    std::string_view bytes() const { return bytes_; }

private:
    // Declared before bytes_, because members are initialised in this order and the view is built
    // from this pointer.
    std::unique_ptr<char[]> storage_;
    std::string_view bytes_;
};

class BlockSearchKernel : public annotate::testing::WithEveryKernel {
protected:
    std::size_t stop_in(std::string_view bytes, std::string_view prefix, std::size_t offset = 0) const
    {
        // The copy need only live until find returns, as the result is an index and not a pointer
        // into it.
        const ExactBlock block(bytes, offset);
        return kernel.find(block.bytes(), prefix);
    }

    BlockSearch kernel = search();
};

TEST_P(BlockSearchKernel, StopsAtTheFirstLineWithThePrefixLoneCarriageReturnOrEndMark)
{
    const std::string lines = "\nK0000001 a\r\nK0000002 b\r\nK0000003 c\r\n";
    const std::string long_lines = std::string(100, 'x') + "\nK0000002" + std::string(100, 'y') + "\n";
    // Bytes whose low four bits are those of a carriage return or of an end
    // mark, alone and before a line feed, over more than a few steps.
    std::string alike;
    for (int round = 0; round < 40; ++round) {
        alike += "-=]m}\x1D\x8D\x9D\xAD\xFD*:JZjz\x2A\x8A\x9A\xDA\xFA" "-\n=\n\x8D\n\xFD\nZ\n\x9A\n\xFA\n";
    }
    struct Case {
        const char* title;
        std::string bytes;
        std::string prefix;
        std::size_t stop;
    };
    const std::vector<Case> cases = {
        {"the line with the prefix", lines, "K0000002", 12},
        {"the first line", lines, "K0000001", 0},
        {"none", lines, "K0000004", lines.size()},
        {"carriage returns before line feeds are passed", lines + "Q\r\r\n", "Z", lines.size() + 1},
        {"a lone carriage return first", "\nab\rc\nK1\n", "K1", 3},
        {"the prefix first", "\nK1\nab\rc\n", "K1", 0},
        {"a carriage return at the end", "\nab\r", "K1", 3},
        {"the prefix cut by the end", "\nK000", "K0000", 5},
        {"the prefix right to the end", "\nK0000", "K0000", 0},
        {"without a line feed in front", "K1\nK2\n", "K", 2},
        {"a prefix with a zero byte", std::string("\nA\0B\n\nA\0C\n", 10), std::string("A\0C", 3), 5},
        {"past a vector's width", long_lines, "K0000002", 100},
        {"first and last byte right, middle wrong", "\nK0X01\nK0001\n", "K0001", 6},
        {"an empty prefix", "ab\ncd\n", "", 2},
        {"an end mark first", "\nab\x1A\nK1\n", "K1", 3},
        {"the prefix before an end mark", "\nK1\n\x1A", "K1", 0},
        {"a carriage return right before an end mark", "\nab\r\x1A\n", "K1", 3},
        {"an end mark past a vector's width", long_lines + "\x1A\nK0000003\n", "K0000003", long_lines.size()},
        {"empty bytes", "", "K", 0},
        {"bytes that share a stop's low four bits", alike + "\nK0000002\n", "K0000002", alike.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(model_stop(c.bytes, c.prefix), c.stop) << "the model disagrees";
        for (std::size_t offset = 0; offset < 65; ++offset) {
            ASSERT_EQ(stop_in(c.bytes, c.prefix, offset), c.stop) << "at offset " << offset;
        }
    }
}

// Random blocks of table-like lines: lines that begin with the prefix, near
// misses of it (a byte changed, cut short) and anything, with carriage returns
// anywhere, zero bytes, end marks and short lines among them.
class RandomBlocks {
public:
    explicit RandomBlocks(std::uint64_t seed) : random_(seed) {}

    std::size_t below(std::size_t bound)
    {
        // The distribution includes both ends, hence bound - 1. The bound must not be 0, which
        // would wrap round to the largest value.
        return static_cast<std::size_t>(std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random_));
    }

    std::string prefix()
    {
        // Most as long as keys are; some longer than the widest vector shift.
        std::string prefix(below(4) == 0 ? 13 + below(28) : below(13), 'K');
        for (std::size_t i = 1; i < prefix.size(); ++i) {
            prefix[i] = static_cast<char>('0' + below(3));
        }
        return prefix;
    }

    // Dense: the prefix and lone carriage returns come often. Sparse: at most
    // one line with the prefix and one lone carriage return, each anywhere, so
    // that the whole block is searched.
    std::string block(std::size_t size, std::string_view prefix, bool dense)
    {
        std::string bytes;
        while (bytes.size() < size) {
            bytes += line(prefix, dense) + (below(3) == 0 ? "\r\n" : "\n");
        }
        // The cut can fall anywhere, so a block may end within a prefix or between a carriage
        // return and its line feed.
        bytes.resize(size);
        if (!dense && below(2) == 0) {
            // Appended, not "\n" + a temporary string: GCC 12 warns falsely (-Wrestrict) on that when it optimises.
            const std::string with_prefix = std::string("\n").append(prefix);
            // Replacing near the end can lengthen the block: at size 1 with a 12-byte prefix, one
            // byte gives way to 13. The last resize brings it back to size.
            bytes.replace(below(size), with_prefix.size(), with_prefix);
        }
        if (!dense && below(2) == 0) {
            bytes[below(size)] = '\r';
        }
        if (!dense && below(4) == 0) {
            bytes[below(size)] = '\x1A';
        }
        bytes.resize(size);
        return bytes;
    }

private:
    std::string line(std::string_view prefix, bool dense)
    {
        const std::size_t kind = below(4);
        // Kind 0 in a dense block takes the whole prefix; otherwise kinds 0 and 1 take its first 0
        // to n bytes, and kinds 2 and 3 nothing. The + 1 allows the full length and keeps the
        // bound above 0 for an empty prefix.
        std::string line(kind == 0 && dense ? prefix : kind <= 1 ? prefix.substr(0, below(prefix.size() + 1)) : "");
        // Prefixes made by prefix() hold no 'Z', so the changed byte is sure to differ.
        if (kind <= 1 && !line.empty() && (!dense || kind == 1)) {
            line[below(line.size())] = 'Z';  // a near miss
        }
        // The length keeps the zero byte and the two characters after it.
        const std::string alphabet("xK0\n\r\0\x1A\xFF", 8);
        for (std::size_t tail = below(kind == 3 ? 6 : 60); tail > 0; --tail) {
            const char c = alphabet[below(alphabet.size())];
            // Sparse blocks get 'y' instead, or these bytes would stop most searches early.
            line += (c == '\r' || c == '\x1A') && !dense ? 'y' : c;
        }
        return line;
    }

    std::mt19937_64 random_;
};

// Every kernel stops where the portable one does, and where the definition
// says, for prefixes of 0 to 40 bytes and blocks of 1 byte to 1 MiB.
TEST_P(BlockSearchKernel, AgreesWithThePortableKernelOnRandomBlocks)
{
    const BlockSearch portable(*BlockSearch::kernel_named("portable"));
    RandomBlocks random(20240611);
    std::vector<std::size_t> sizes;
    // Every size up to 300 leaves each possible remainder after whole vectors. The larger sizes
    // are powers of two with both neighbours, up to 1048577.
    for (std::size_t size = 1; size <= 300; ++size) {
        sizes.push_back(size);
    }
    for (std::size_t size = 512; size <= std::size_t{1} << 20; size *= 2) {
        sizes.insert(sizes.end(), {size - 1, size, size + 1});
    }
    for (const std::size_t size : sizes) {
        // Small sizes are cheap and get 60 rounds each; large ones get 4, still two dense and two
        // sparse.
        const int rounds = size <= 300 ? 60 : 4;
        for (int round = 0; round < rounds; ++round) {
            const std::string prefix = random.prefix();
            const std::string bytes = random.block(size, prefix, round % 2 == 0);
            const std::size_t expected = portable.find(bytes, prefix);
            ASSERT_EQ(stop_in(bytes, prefix, random.below(64)), expected)
                << "size " << size << ", prefix " << ::testing::PrintToString(prefix);
            ASSERT_EQ(expected, model_stop(bytes, prefix)) << "the portable kernel and the definition";
        }
    }
}

ANNOTATE_WITH_EVERY_KERNEL(BlockSearchKernel);

TEST(BlockSearch, ListsEachKernelOnceWithThePortableOneLastAndFindsThemByName)
{
    const std::span<const Kernel> kernels = BlockSearch::kernels();
    ASSERT_FALSE(kernels.empty());
    std::set<std::string> names;
    for (const Kernel kernel : kernels) {
        EXPECT_TRUE(names.insert(kernel.name()).second) << kernel.name() << " is listed twice";
        EXPECT_FALSE(std::string(kernel.name()).empty());
        EXPECT_EQ(BlockSearch::kernel_named(kernel.name()), kernel);
    }
    EXPECT_STREQ(kernels.back().name(), "portable");
    EXPECT_FALSE(BlockSearch::kernel_named("avx").has_value());
    EXPECT_FALSE(BlockSearch::kernel_named("").has_value());
}

// Each kernel has the suites of every kernel run with it, and one that runs
// here is searched with as itself, not replaced by the portable one.
TEST(BlockSearch, EveryKernelThisProcessorRunsIsUnderTest)
{
    std::set<std::string> tested;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int suite = 0; suite < unit.total_test_suite_count(); ++suite) {
        const ::testing::TestSuite& tests = *unit.GetTestSuite(suite);
        if (std::string_view(tests.name()) != "EveryKernel/BlockSearchKernel") {
            continue;
        }
        for (int test = 0; test < tests.total_test_count(); ++test) {
            const std::string_view name = tests.GetTestInfo(test)->name();
            tested.emplace(name.substr(name.rfind('/') + 1));
        }
    }
    for (const Kernel kernel : BlockSearch::kernels()) {
        EXPECT_TRUE(tested.count(kernel.name()) == 1) << kernel.name() << " has no tests";
        if (kernel.runs_here()) {
            EXPECT_EQ(BlockSearch(kernel).kernel(), kernel) << kernel.name();
        }
    }
}

TEST(BlockSearch, AKernelThisProcessorLacksGivesThePortableOne)
{
    const Kernel portable = BlockSearch::kernels().back();
    EXPECT_STREQ(portable.name(), "portable");
    EXPECT_TRUE(portable.runs_here());
    for (const Kernel kernel : BlockSearch::kernels()) {
        // Asking for a kernel that cannot run is no error; the search reports the portable one as
        // its kernel instead.
        EXPECT_EQ(BlockSearch(kernel).kernel(), kernel.runs_here() ? kernel : portable) << kernel.name();
    }
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    EXPECT_TRUE(BlockSearch::kernel_named("sse2")->runs_here()) << "every x86-64 has SSE2";
#endif
#if defined(__aarch64__)
    EXPECT_TRUE(BlockSearch::kernel_named("neon")->runs_here()) << "every aarch64 has Advanced SIMD";
    EXPECT_EQ(BlockSearch::best_here(), BlockSearch::kernel_named("neon"));
#endif
}

TEST(BlockSearch, TheBestKernelHereIsTheFirstThatRunsAndTheOneASearchTakesUnlessNamed)
{
    const Kernel best = BlockSearch::best_here();
    EXPECT_TRUE(best.runs_here());
    EXPECT_EQ(BlockSearch().kernel(), best);
    for (const Kernel kernel : BlockSearch::kernels()) {
        // Kernels after the best may run here as well, so only those listed before it are checked.
        if (kernel == best) {
            break;
        }
        EXPECT_FALSE(kernel.runs_here()) << kernel.name() << " runs here and is listed before " << best.name();
    }
}

}  // namespace
