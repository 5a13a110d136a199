#include "numeric/number_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace annotate::numeric {
namespace {

std::uint64_t bits_of(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double from_bits(std::uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;
constexpr std::uint64_t quiet_bit = std::uint64_t{1} << 51;
constexpr std::uint64_t positive_zero = 0;
constexpr std::uint64_t negative_zero = sign_bit;
constexpr std::uint64_t positive_infinity = 0x7FF0000000000000;
constexpr std::uint64_t negative_infinity = 0xFFF0000000000000;

// Compares bits, so that the sign of a zero counts; any quiet NaN of the
// expected sign matches a NaN.
void expect_reads_as(const std::string& text, double expected)
{
    SCOPED_TRACE("text \"" + text + "\"");
    const double actual = read_number(text);
    if (std::isnan(expected)) {
        ASSERT_TRUE(std::isnan(actual));
        EXPECT_NE(bits_of(actual) & quiet_bit, 0u);
        EXPECT_EQ(std::signbit(actual), std::signbit(expected));
    } else {
        EXPECT_EQ(bits_of(actual), bits_of(expected)) << "read " << actual << ", expected " << expected;
    }
}

struct Case {
    std::string text;
    double expected;
};

const double quiet_nan = std::numeric_limits<double>::quiet_NaN();

TEST(ReadNumber, EdgeCases)
{
    const Case cases[] = {
        {"", 0.0},
        {"  \n", 0.0},
        {"5\n", 5.0},
        {" 12.5     \n", 12.5},
        {" 5", 5.0},
        {"05", 5.0},
        {"5 ", 5.0},
        {"5%", 5.0},
        {"-", -0.0},
        {"+ 5", 0.0},
        {"+-5", 0.0},
        {"- 5", -0.0},
        {".", 0.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"-.5", -0.5},
        {"1,5", 1.0},
        {"1.2.3", 1.2},
        {"1e5", 100000.0},
        {"1E+05", 100000.0},
        {"1e", 1.0},
        {"e5", 0.0},
        {"007", 7.0},
        {"\v7", 7.0},
        {"0.000", 0.0},
        {"0e99999", 0.0},
        {"+INF", from_bits(positive_infinity)},
        {"-INF", from_bits(negative_infinity)},
        {"+NAN", quiet_nan},
        {"-NAN", -quiet_nan},
        {"INF", 0.0},
        {"inf", 0.0},
        {"+inf", 0.0},
        {"+IN", 0.0},
        {"-IN", -0.0},
        {"1e5000", from_bits(positive_infinity)},
        {"-1e5000", from_bits(negative_infinity)},
        {"1e-5000", 0.0},
        // 1234567890123456789 x 10^4, rounded to 64 bits and then to double;
        // the digits 1999 are dropped.
        {"12345678901234567891999", from_bits(0x4484EA15B273B38A)},
        {"\x80" "5", 0.0},
        {"\xA0" "5", 0.0},
    };
    for (const Case& c : cases) {
        expect_reads_as(c.text, c.expected);
    }
}

TEST(ReadNumber, SyntaxDetails)
{
    const Case cases[] = {
        {"\t\n\v\f\r 5", 5.0},
        {"\b5", 0.0},
        {"1e+", 1.0},
        {"1e-", 1.0},
        {"1ex", 1.0},
        {"1e+-5", 1.0},
        {"1e 5", 1.0},
        {"2.5E-1", 0.25},
        {"1e0000000000000000000000000000000003", 1000.0},
        {".e5", 0.0},
        {"-e5", -0.0},
        {"+.5", 0.5},
        {"-5.", -5.0},
        {"-0", -0.0},
        {"+0", 0.0},
        {"-0.0e5", -0.0},
        {"0x10", 0.0},
        {"1_000", 1.0},
        {"+INFINITY", from_bits(positive_infinity)},
        {"-INFx", from_bits(negative_infinity)},
        {"-NANCY", -quiet_nan},
        {"+Inf", 0.0},
        {"-NaN", -0.0},
        {"+NA", 0.0},
        {"+I5", 0.0},
        {"+N", 0.0},
        {"NAN", 0.0},
        // Leading zeros place the point and do not count among the 19 digits.
        {"00000000000000000000000000001", 1.0},
        {"0.00000000000000000000000000001e29", 1.0},
        {"1000000000000000000000", 1e21},
        // The digits after the first 19 are dropped, not rounded: an exact
        // tie between 2^53 and 2^53 + 2 remains, which goes to the even one.
        {"9007199254740993.0000001", 9007199254740992.0},
        {"9007199254740993.0005", 9007199254740992.0},
        // The written exponent alone decides beyond 4932.
        {"1e99999999999999999999999", from_bits(positive_infinity)},
        {"-1e99999999999999999999999", from_bits(negative_infinity)},
        {"1e-99999999999999999999999", 0.0},
        {"-1e-99999999999999999999999", -0.0},
        {"0.0001e4933", from_bits(positive_infinity)},
        {"100000e-4933", 0.0},
        {"-1e4933", from_bits(negative_infinity)},
        {"-1e-4933", -0.0},
        {"0e-999999999999999999", 0.0},
    };
    for (const Case& c : cases) {
        expect_reads_as(c.text, c.expected);
    }
}

// Worked out with exact rational arithmetic, rounding where the reader rounds.
TEST(ReadNumber, ValuesBeyondTheExactPowers)
{
    struct BitsCase {
        const char* text;
        std::uint64_t expected;
    };
    const BitsCase cases[] = {
        // From 2^1023 up the value is cut toward zero (the nearest would be
        // ...8A0, ...15D and infinity for the next two).
        {"1e308", 0x7FE1CCF385EBC89F},
        {"9e307", 0x7FE005419221015C},
        {"1.7976931348623158e308", 0x7FEFFFFFFFFFFFFF},
        {"1.7976931348623159e308", 0x7FEFFFFFFFFFFFFF},
        {"-1.7976931348623159e308", 0xFFEFFFFFFFFFFFFF},
        // 2^1024 and above.
        {"1.797693134862315908e308", positive_infinity},
        {"-1.8e308", negative_infinity},
        {"1e4932", positive_infinity},
        {"9999999999999999999e4932", positive_infinity},
        // Below 2^-1074 the value is zero, even where the nearest double
        // would be the smallest subnormal.
        {"4.9406564584124654e-324", positive_zero},
        {"3e-324", positive_zero},
        {"-3e-324", negative_zero},
        {"2.5e-324", positive_zero},
        {"1e-400", positive_zero},
        {"1e-4932", positive_zero},
        // Subnormals round to nearest.
        {"4.9406564584124655e-324", 0x0000000000000001},
        {"5e-324", 0x0000000000000001},
        {"7.4e-324", 0x0000000000000001},
        {"7.5e-324", 0x0000000000000002},
        {"2.2250738585072014e-308", 0x0010000000000000},
        {"1.2345678901234567890123e300", 0x7E3D7EE8BCBBD352},
    };
    for (const BitsCase& c : cases) {
        expect_reads_as(c.text, from_bits(c.expected));
    }
}

TEST(ReadNumber, WrittenExponentAloneDecidesBeyond4932)
{
    // The point position would bring each of these well into range.
    const std::string one_and_zeros = "1" + std::string(5000, '0');
    const std::string zeros_and_one = "0." + std::string(5000, '0') + "1";
    expect_reads_as(one_and_zeros + "e-4933", 0.0);
    expect_reads_as("-" + one_and_zeros + "e-4933", -0.0);
    expect_reads_as(zeros_and_one + "e4933", from_bits(positive_infinity));
    // Worked out with exact rational arithmetic: 10^68 and 10^-69.
    expect_reads_as(one_and_zeros + "e-4932", from_bits(0x4E0DAC74463A989F));
    expect_reads_as(zeros_and_one + "e4932", from_bits(0x319B9B6364F30304));
}

TEST(ReadNumber, LooksAtMostAt32767BytesAfterTheWhiteSpace)
{
    const std::string leading_zeros(32762, '0');
    std::string digits = leading_zeros + "12345";
    digits.resize(40000, '9');
    // Were the cut not there, the value would be near 10^7000: infinite.
    expect_reads_as(digits, 12345.0);
    expect_reads_as(std::string(5000, ' ') + digits, 12345.0);
    // The sign counts among the bytes.
    expect_reads_as("-" + digits, -1234.0);
    // The exponent's digit lies beyond the cut.
    expect_reads_as(std::string(32765, '0') + "5e1", 5.0);
    expect_reads_as(std::string(32764, '0') + "5e1", 50.0);
    // A nonzero digit beyond the cut is not seen at all.
    expect_reads_as("-" + std::string(32766, '0') + "7", -0.0);
}

// ---------------------------------------------------------------------------
// Against glibc's strtold, where the powers of ten involved are exact and the
// only rounding to 64 bits is the one of the product or quotient.

class DecimalTextGenerator {
public:
    explicit DecimalTextGenerator(std::uint64_t seed) : random_(seed) {}

    std::string next()
    {
        std::string text = pick({"", "", " ", "\t", "\n ", "\r\v\f", "   "});
        text += pick({"", "", "+", "-"});
        text += number();
        text += pick({"", "", "", " ", "\n", "%", ",5", ";x", "/", "#", "_9", "\x80", "\xFF", "z", "\r\n"});
        return text;
    }

private:
    // Digits with at most 19 significant ones before any trailing zeros, and
    // an exponent that puts the decimal exponent within -27..27.
    std::string number()
    {
        const int leading = chance(2) ? 0 : uniform(1, chance(4) ? 30 : 3);
        const int significant = chance(50) ? 0 : uniform(1, 19);
        const int trailing = chance(3) ? uniform(1, 8) : 0;
        std::string digits(static_cast<std::size_t>(leading), '0');
        for (int i = 0; i < significant; ++i) {
            digits += static_cast<char>('0' + uniform(i == 0 ? 1 : 0, 9));
        }
        digits.append(static_cast<std::size_t>(significant == 0 ? 0 : trailing), '0');
        if (digits.empty()) {
            digits = "0";
        }

        const int length = static_cast<int>(digits.size());
        const int point = chance(3) ? -1 : uniform(0, length);
        int point_position = 0;
        int kept = 0;
        if (significant > 0) {
            const int all_significant = length - leading;
            kept = all_significant < 19 ? all_significant : 19;
            point_position = point < 0 ? all_significant : point - leading;
        }
        if (point >= 0) {
            digits.insert(static_cast<std::size_t>(point), ".");
        }
        const int decimal_exponent = uniform(-27, 27);
        return digits + exponent(decimal_exponent - point_position + kept);
    }

    std::string exponent(int written)
    {
        if (written == 0) {
            return pick({"", "", "e", "E+", "e0", "e-000", "E+0", "e-"});
        }
        std::string text = pick({"e", "E"});
        if (written < 0) {
            text += "-";
        } else if (chance(2)) {
            text += "+";
        }
        text.append(static_cast<std::size_t>(chance(3) ? uniform(1, 3) : 0), '0');
        return text + std::to_string(written < 0 ? -written : written);
    }

    int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(int one_in) { return uniform(1, one_in) == 1; }

    template <std::size_t N>
    const char* pick(const char* const (&choices)[N])
    {
        return choices[uniform(0, static_cast<int>(N) - 1)];
    }

    std::mt19937_64 random_;
};

TEST(ReadNumber, AgreesWithStrtoldWhereThePowersAreExact)
{
    if (std::numeric_limits<long double>::digits != 64) {
        GTEST_SKIP() << "long double has no 64-bit significand here";
    }
    DecimalTextGenerator generator(20240517);
    for (int i = 0; i < 400000; ++i) {
        const std::string text = generator.next();
        const double expected = static_cast<double>(std::strtold(text.c_str(), nullptr));
        const double actual = read_number(text);
        ASSERT_EQ(bits_of(actual), bits_of(expected)) << "text \"" << text << "\"";
    }
}

// The reader takes a quotient that comes out whole, as in "1000.00", without
// dividing; these texts lie on either side of each limit of that shortcut:
// the largest whole power of ten, quotients that need rounding to double,
// 19 digits, and remainders of one.
TEST(ReadNumber, WholeQuotientsAgreeWithStrtoldAtTheirLimits)
{
    if (std::numeric_limits<long double>::digits != 64) {
        GTEST_SKIP() << "long double has no 64-bit significand here";
    }
    const char* const texts[] = {
        "1000.00", "000001000.00", "-0000017.50", "250.50", "0.10", "5.", "5.0", "05",
        "1.000000000000000000", "1.000000000000000001", "0.1000000000000000000", "0.1234567890123456789",
        "9999999999999999999e-1", "9999999999999999990e-1", "9999999999999999990e-19", "9999999999999999990e-20",
        "1e-19", "1e-20", "10e-19", "10e-20", "100000000000000000e-19", "1000000000000000000e-19",
        // Whole quotients above 2^53 are rounded to double once: ties to even.
        "9007199254740993.000", "9007199254740995.00", "9007199254740993.001", "18014398509481987.00",
        "9223372036854775807.0", "9223372036854775808.0", "9223372036854775809e-0",
        "1844674407370955161.5", "9999999999999999999.0", "-9999999999999999999.00",
    };
    for (const char* text : texts) {
        const double expected = static_cast<double>(std::strtold(text, nullptr));
        EXPECT_EQ(bits_of(read_number(text)), bits_of(expected)) << "text \"" << text << "\"";
    }
    // Whole multiples of every power up to and past the largest whole one.
    std::mt19937_64 random(20240602);
    for (int i = 0; i < 200000; ++i) {
        const int digits = 1 + static_cast<int>(random() % 19);
        const int power = static_cast<int>(random() % 22);
        std::string text = std::to_string(random() % 9 + 1);
        while (static_cast<int>(text.size()) < digits) {
            text += static_cast<char>('0' + random() % 10);
        }
        const int zeros = static_cast<int>(random() % static_cast<std::uint64_t>(digits));
        text.replace(text.size() - static_cast<std::size_t>(zeros), std::string::npos,
                     static_cast<std::size_t>(zeros), '0');
        text += "e-" + std::to_string(power);
        const double expected = static_cast<double>(std::strtold(text.c_str(), nullptr));
        ASSERT_EQ(bits_of(read_number(text)), bits_of(expected)) << "text \"" << text << "\"";
    }
}

// The whole numbers that take the reader's shortcut (digits, maybe a point
// and zeros, nothing that continues the number, below 2^53) and their
// neighbours just past each of its limits, which take the general path.
TEST(ReadNumber, PlainWholeNumbersOnEitherSideOfTheirShortcut)
{
    const std::string zeros(40, '0');
    const Case cases[] = {
        {"9007199254740991", 9007199254740991.0},  // 2^53 - 1
        {"9007199254740992", 9007199254740992.0},  // 2^53
        {"9007199254740993", 9007199254740992.0},  // 2^53 + 1: a tie, to even
        {"9007199254740995.00", 9007199254740996.0},
        {"-9007199254740993.000", -9007199254740992.0},
        {"1234567890123456789", static_cast<double>(1234567890123456789ULL)},   // 19 digits
        {"9999999999999999999", static_cast<double>(9999999999999999999ULL)},
        {"12345678901234567890", static_cast<double>(12345678901234567890ULL)}, // 20 digits
        {"18446744073709551615", static_cast<double>(18446744073709551610ULL)}, // the 20th dropped
        {"0000000000000000001", 1.0},
        {"00000000000000000001", 1.0},
        {"-0.00", -0.0},
        {"+0.00", 0.0},
        {"+05", 5.0},
        {"5.00e1", 50.0},
        {"5.00E-1", 0.5},
        {"5.00e", 5.0},
        {"5.005", 5.005},
        {"5.00.5", 5.0},
        {"1." + zeros, 1.0},
        {"1." + zeros + "5", 1.0},
        {"1." + zeros + "e2", 100.0},
        {"000001000.00 ", 1000.0},
        {"05 ", 5.0},
        {"05\x1A", 5.0},
        {"000001000.00\x1A" "5", 1000.0},
        {"-3\x1A", -3.0},
    };
    const bool has_x87_long_double = std::numeric_limits<long double>::digits == 64;
    for (const Case& c : cases) {
        expect_reads_as(c.text, c.expected);
        if (has_x87_long_double) {
            // The 80-bit format rounds once to 64 bits, as the reader does.
            EXPECT_EQ(bits_of(read_number(c.text)), bits_of(static_cast<double>(std::strtold(c.text.c_str(), nullptr))))
                << "text \"" << c.text << "\"";
        }
    }
    // The window of 32767 bytes ends in the zeros: the digit after them is not seen.
    expect_reads_as("7." + std::string(32765, '0') + "1e9", 7.0);
}

// ---------------------------------------------------------------------------
// The text placed so that its zero byte is the last readable byte before an
// inaccessible page: any read past it faults.

class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t readable_pages)
    {
        page_ = page_size();
        readable_ = readable_pages * page_;
#ifdef _WIN32
        base_ = static_cast<char*>(
            VirtualAlloc(nullptr, readable_ + page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old_protection;
        guarded_ = base_ != nullptr && VirtualProtect(base_ + readable_, page_, PAGE_NOACCESS, &old_protection);
#else
        void* mapping = mmap(nullptr, readable_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = mapping == MAP_FAILED ? nullptr : static_cast<char*>(mapping);
        guarded_ = base_ != nullptr && mprotect(base_ + readable_, page_, PROT_NONE) == 0;
#endif
    }

    ~GuardedBuffer()
    {
        if (base_ == nullptr) {
            return;
        }
#ifdef _WIN32
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, readable_ + page_);
#endif
    }

    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    bool guarded() const { return guarded_; }
    std::size_t capacity() const { return readable_; }

    // The bytes end right at the guard page.
    const char* place_at_end(const std::string& bytes)
    {
        char* start = base_ + readable_ - bytes.size();
        std::memcpy(start, bytes.data(), bytes.size());
        return start;
    }

private:
    static std::size_t page_size()
    {
#ifdef _WIN32
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize;
#else
        return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
    }

    std::size_t page_ = 0;
    std::size_t readable_ = 0;
    char* base_ = nullptr;
    bool guarded_ = false;
};

TEST(ReadNumber, NeverReadsPastTheEndOfItsBytes)
{
    GuardedBuffer buffer(1);
    ASSERT_TRUE(buffer.guarded());
    const char* const texts[] = {"",    " ",   "\n",  "5",    "-",    "+",   "+I",    "+IN",   "+INF", "-N",
                                 "-NA", "-NAN", ".",  "1.",   "-.",   "1e",  "1e+",   "1E-",   "1e5",  "12.5e-3",
                                 "007", "0.0", "0e", "1.2.", "5 ",  "1e0", "\v\t", "-IN"};
    for (const std::string_view text : texts) {
        SCOPED_TRACE("text \"" + std::string(text) + "\"");
        const double expected = read_number(std::string(text));
        EXPECT_EQ(bits_of(read_number({buffer.place_at_end(std::string(text)), text.size()})), bits_of(expected));
    }
}

TEST(ReadNumber, StopsAfter32767BytesOfALongerText)
{
    GuardedBuffer buffer(32768 / 4096 + 1);
    ASSERT_TRUE(buffer.guarded());
    ASSERT_GE(buffer.capacity(), 32767u + 3u);
    // Blanks do not count; the last digit touches the guard page.
    std::string bytes = "  " + std::string(32762, '0') + "12345" + std::string(100, '9');
    EXPECT_EQ(read_number({buffer.place_at_end(bytes), bytes.size()}), 12345.0);
}

// A zero byte ends the text wherever it stands, as the end of a
// zero-terminated string did; nothing after it is looked at.
TEST(ReadNumber, AZeroByteEndsTheText)
{
    const Case cases[] = {
        {std::string("12\0" "34", 5), 12.0},
        {std::string("1\0" "e5", 4), 1.0},
        {std::string("1e\0" "5", 4), 1.0},
        {std::string("1.\0" "5", 4), 1.0},
        {std::string(" \0" " 5", 4), 0.0},
        {std::string("-\0" "INF", 5), -0.0},
        {std::string("+IN\0" "F", 5), 0.0},
        {std::string("\0" "7", 2), 0.0},
        {std::string("0.000\0" "1", 7), 0.0},
    };
    for (const Case& c : cases) {
        expect_reads_as(c.text, c.expected);
    }
}

}  // namespace
}  // namespace annotate::numeric
