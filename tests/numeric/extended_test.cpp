/*
 * Checks the software extended-precision type bit for bit, first against the processor's own
 * 80-bit long double and then against tables of known encodings. The hardware tests draw operands
 * from a seeded generator, run each one through both implementations and stop at the first
 * difference. Operands cross over as raw sign, exponent and significand fields, so neither side's
 * conversions can hide an error in the other. Where long double is some other format those tests
 * skip themselves, and the tables still run. The floating-point rounding mode is shared state: the
 * hardware side obeys it, so it has to be round-to-nearest except inside the one scope that
 * changes it.
 */
#include "numeric/extended.hpp"
#include "numeric/wide_arithmetic.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using annotate::numeric::Extended;
using annotate::numeric::multiply_wide;
using annotate::numeric::Wide;
using Rounding = Extended::Rounding;

// The 80-bit format stores its leading one explicitly in bit 63. Normal numbers and infinities
// have it set, denormals have it clear.
constexpr std::uint64_t integer_bit = std::uint64_t{1} << 63;
// Just below the integer bit; in a NaN it tells quiet (set) from signaling (clear).
constexpr std::uint64_t quiet_bit = std::uint64_t{1} << 62;
constexpr std::uint16_t bias = Extended::exponent_bias;
constexpr std::uint16_t max_biased = Extended::max_biased_exponent;

Extended fields(bool negative, std::uint16_t biased, std::uint64_t significand)
{
    return Extended::from_fields(negative, biased, significand);
}

// Prints the raw fields in hex, because a decimal value would hide a NaN's payload and merge
// neighbouring encodings. The number 1 comes out as +3fff:8000000000000000.
std::string describe(Extended x)
{
    std::ostringstream text;
    text << (x.negative() ? '-' : '+') << std::hex << x.biased_exponent() << ':' << x.significand();
    return text.str();
}

std::string describe_bits(std::uint64_t bits)
{
    std::ostringstream text;
    text << std::hex << bits;
    return text.str();
}

// Compares encodings instead of using ==, under which -0 equals +0 and a NaN differs from itself.
// Both of those would make the rounding and NaN checks useless. On failure the result carries both
// encodings into the test's message.
testing::AssertionResult same_bits(Extended actual, Extended expected)
{
    if (actual.same_bits(expected)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << describe(actual) << ", expected " << describe(expected);
}

// --- The hardware's 80-bit format as an independent check ------------------

constexpr bool hardware_has_extended = std::numeric_limits<long double>::digits == 64;
// Both conversions copy sizeof(long double) bytes through a 16-byte buffer, so a larger type would
// overrun it. The check holds on all platforms, since the functions are compiled even where the
// tests that call them are skipped.
static_assert(sizeof(long double) <= 16);

// x86 layout: the significand in bytes 0-7, sign and exponent in bytes 8-9.
long double to_hardware(Extended x)
{
    // Zeroed because the format fills only 10 bytes; without this the padding copied into the long
    // double would come from uninitialized memory.
    unsigned char bytes[16] = {};
    const std::uint64_t significand = x.significand();
    // The sign goes into bit 15 above the 15-bit exponent: -1 has exponent 0x3FFF and is stored as
    // 0xBFFF.
    const auto sign_and_exponent =
        static_cast<std::uint16_t>(x.biased_exponent() | (x.negative() ? 0x8000u : 0u));
    std::memcpy(bytes, &significand, 8);
    std::memcpy(bytes + 8, &sign_and_exponent, 2);
    long double value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

Extended from_hardware(long double value)
{
    // Reverses to_hardware through the same byte positions. The padding is copied into the buffer
    // too, but only bytes 0 to 9 are read back, so its content can't affect a comparison.
    unsigned char bytes[16] = {};
    std::memcpy(bytes, &value, sizeof value);
    std::uint64_t significand;
    std::uint16_t sign_and_exponent;
    std::memcpy(&significand, bytes, 8);
    std::memcpy(&sign_and_exponent, bytes + 8, 2);
    return fields((sign_and_exponent & 0x8000u) != 0,
                  static_cast<std::uint16_t>(sign_and_exponent & 0x7FFFu), significand);
}

// Volatile operands keep the compiler from folding the operations away.
Extended hardware_product(Extended a, Extended b)
{
    // The multiplication runs in the thread's current rounding mode, and its result is taken back
    // as bits without passing through a narrower type.
    volatile long double x = to_hardware(a);
    volatile long double y = to_hardware(b);
    return from_hardware(x * y);
}

Extended hardware_quotient(Extended a, Extended b)
{
    volatile long double x = to_hardware(a);
    volatile long double y = to_hardware(b);
    return from_hardware(x / y);
}

std::uint64_t hardware_double_bits(Extended a)
{
    // The narrowing has to happen at run time, since the truncation test changes the rounding mode
    // around calls to this function. A conversion folded by the compiler would ignore that mode.
    volatile long double x = to_hardware(a);
    const auto narrowed = static_cast<double>(x);
    return std::bit_cast<std::uint64_t>(narrowed);
}

std::uint32_t hardware_float_bits(Extended a)
{
    volatile long double x = to_hardware(a);
    const auto narrowed = static_cast<float>(x);
    return std::bit_cast<std::uint32_t>(narrowed);
}

std::uint64_t double_bits(double value)
{
    return std::bit_cast<std::uint64_t>(value);
}

std::uint32_t float_bits(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

// Sets the thread's floating-point rounding mode for the length of a block and puts the earlier
// one back on exit, also when the block is left early. Copying is disabled because a second
// destructor would restore the mode a second time, perhaps after other code had changed it.
class RoundingModeScope {
public:
    // The old mode is read in the initializer, before the body replaces it; the other way round,
    // the destructor would restore the new mode.
    explicit RoundingModeScope(int mode) : saved_(std::fegetround()) { std::fesetround(mode); }
    ~RoundingModeScope() { std::fesetround(saved_); }
    RoundingModeScope(const RoundingModeScope &) = delete;
    RoundingModeScope &operator=(const RoundingModeScope &) = delete;

private:
    int saved_;
};

class AgainstHardware : public testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so the byte-level conversions are
    // not used on a long double with another layout.
    void SetUp() override
    {
        if (!hardware_has_extended) {
            GTEST_SKIP() << "long double is not the 80-bit extended format on this platform";
        }
    }
};

// --- Random operands, biased toward the hard cases --------------------------

class OperandSource {
public:
    explicit OperandSource(std::uint64_t seed) : random_(seed) {}

    // The other draws all come down to this engine. Its output is fixed by the seed, so a failure
    // shows up again when the test is rerun.
    std::uint64_t bits() { return random_(); }
    // The bound must not be zero. The remainder favours small values slightly, which is negligible
    // for the small bounds used here.
    std::uint64_t below(std::uint64_t bound) { return random_() % bound; }
    bool coin() { return (random_() & 1) != 0; }
    std::int64_t between(std::int64_t low, std::int64_t high)
    {
        // Both ends are included, hence the + 1: between(-3, 66) picks from 70 values. low must
        // not exceed high.
        return low + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(high - low + 1)));
    }

    // A normalized significand: random, sparse, all ones, or with a run
    // below some position that puts it on or next to a rounding boundary.
    std::uint64_t significand()
    {
        // Cases 0 to 4 each come up one time in eight and the plain random pattern three times in
        // eight. Each branch leaves bit 63 set, which finite() relies on to build a normal number
        // and denormal() relies on to stay nonzero.
        switch (below(8)) {
        case 0:
            return odd_with_bits(between(1, 64));  // few significant bits
        case 1:
            return ~std::uint64_t{0} << below(4);  // all ones: carries
        case 2:
            return integer_bit | (bits() >> between(1, 63));  // one bit, then low bits
        case 3:
            return integer_bit;
        case 4:
            return with_boundary_tail(integer_bit | bits());
        default:
            return integer_bit | bits();
        }
    }

    // An odd number of exactly count bits, placed at the top of 64 bits.
    std::uint64_t odd_with_bits(std::int64_t count)
    {
        // Setting the lowest and highest of the count bits fixes the length exactly. With count =
        // 3 the result is 101 or 111 in binary, shifted left by 61. count must lie in 1 to 64.
        const std::uint64_t odd = (bits() | 1) | (std::uint64_t{1} << (count - 1));
        // A shift by 64 is undefined in C++, so the full-width case skips the mask.
        const std::uint64_t trimmed = count == 64 ? odd : odd & ((std::uint64_t{1} << count) - 1);
        return trimmed << (64 - count);
    }

    // The bits below a random position replaced by 100..0, 011..1 or 100..01.
    std::uint64_t with_boundary_tail(std::uint64_t significand)
    {
        // The position is the number of low bits replaced. At 11 the 53 bits above it are a
        // double's precision, so a tail of 0x400 is an exact tie, 0x3FF falls just short and 0x401
        // just past. Stopping at 62 leaves the integer bit alone.
        const auto position = static_cast<unsigned>(between(1, 62));
        const std::uint64_t half = std::uint64_t{1} << (position - 1);
        const std::uint64_t kept = significand & ~((std::uint64_t{1} << position) - 1);
        switch (below(3)) {
        case 0:
            return kept | half;
        case 1:
            return kept | (half - 1);
        default:
            return kept | half | 1;
        }
    }

    Extended special()
    {
        const bool negative = coin();
        const std::uint64_t payloads[] = {1, 2, 3, 0x3FFFFFFFFFFFFFFF, bits() & 0x3FFFFFFFFFFFFFFF};
        // Forcing the low bit keeps the payload nonzero. With a zero payload the signaling pattern
        // in case 4 would be the encoding of infinity. The values also stay below bit 62, so they
        // can't set the quiet bit by accident.
        const std::uint64_t payload = payloads[below(5)] | 1;
        switch (below(6)) {
        case 0:
            return Extended::zero(negative);
        case 1:
            return Extended::infinity(negative);
        case 2:
        case 3:
            // Half of these have no payload at all, the form that invalid operations produce, so
            // NaNs from earlier invalid results are covered as inputs.
            return fields(negative, max_biased, integer_bit | quiet_bit | (coin() ? payload : 0));
        case 4:
            return fields(negative, max_biased, integer_bit | payload);  // signaling
        default:
            return fields(negative, max_biased, integer_bit | quiet_bit | payload);
        }
    }

    // Shifting by at least 1 clears the integer bit, as exponent 0 requires, and by at most 63
    // leaves at least the value 1, so this never yields zero.
    Extended denormal() { return fields(coin(), 0, significand() >> between(1, 63)); }

    Extended finite(std::int64_t biased)
    {
        // The exponent must be from 1 to max_biased - 1. Zero would pair the denormal exponent
        // with a set integer bit, and max_biased would give an infinity or a NaN.
        return fields(coin(), static_cast<std::uint16_t>(biased), significand());
    }

    // A pair whose exact result has its leading bit near 2^(target - bias),
    // target being a biased exponent; combine gives the result's biased
    // exponent from the operands' ones.
    template <typename Combine>
    std::pair<std::int64_t, std::int64_t> exponents_for(std::int64_t target, Combine combine)
    {
        // Draws the first exponent until the second is also that of a normal number. The loop ends
        // only if some first exponent fits the target. At the extremes few do: for a product with
        // target -16300 the second exponent is 83 - a, so only 1 to 82 work.
        for (;;) {
            const std::int64_t a = between(1, max_biased - 1);
            const std::int64_t b = combine(target, a);
            if (b >= 1 && b <= max_biased - 1) {
                return {a, b};
            }
        }
    }

    // Where the exact result should land: anywhere, near 1, at the overflow
    // edge or in and below the denormal range.
    std::int64_t result_exponent()
    {
        // Two draws in five fall to the last case, around and below biased exponent 1, where
        // results lose precision and finally round to the smallest denormal or to zero. Targets
        // may lie outside the encodable exponents on purpose, since they describe the exact result
        // before rounding.
        switch (below(5)) {
        case 0:
            return between(-16300, 49100);  // reachable from operands of both operations
        case 1:
            return between(bias - 70, bias + 70);
        case 2:
            // The largest finite exponent is max_biased - 1, so this range straddles the point
            // where rounding gives infinity.
            return between(max_biased - 4, max_biased + 2);
        default:
            return between(-70, 3);
        }
    }

    template <typename Combine> std::pair<Extended, Extended> pair(Combine combine)
    {
        // A quarter of the pairs contain a special or denormal operand, on either side. The
        // remaining three quarters are normal operands whose exponents are chosen together,
        // because independent ones would seldom land the result near a limit.
        switch (below(16)) {
        case 0:
            return {special(), coin() ? special() : finite(between(1, max_biased - 1))};
        case 1:
            return {finite(between(1, max_biased - 1)), special()};
        case 2:
            return {denormal(), coin() ? denormal() : finite(between(1, max_biased - 1))};
        case 3:
            return {finite(between(1, max_biased - 1)), denormal()};
        default: {
            const auto [a, b] = exponents_for(result_exponent(), combine);
            return {finite(a), finite(b)};
        }
        }
    }

private:
    std::mt19937_64 random_;
};

std::int64_t multiplier_exponent(std::int64_t target, std::int64_t a)
{
    // Multiplying adds the exponents and counts the bias twice, so the result's biased exponent is
    // about a + b - bias; this solves for b. Significands in [1, 2) have a product below 4, which
    // can raise it by one.
    return target + bias - a;
}

std::int64_t divisor_exponent(std::int64_t target, std::int64_t a)
{
    // Solves a - b + bias = target for b. The quotient of two significands in [1, 2) lies between
    // 1/2 and 2, so the real exponent can be one lower.
    return a - target + bias;
}

// Significands whose product has exactly 65 significant bits: an exact tie.
std::pair<Extended, Extended> tie_product(OperandSource &source)
{
    // An m-bit and an n-bit integer multiply to m + n - 1 or m + n bits, so lengths adding up to
    // 65 or 66 can both give 65. Two odd factors make an odd product, whose last bit, when it is
    // the 65th, is exactly half a unit of the 64-bit result.
    const std::int64_t a_bits = source.between(2, 64);
    // With a_bits = 2 this gives 63 or 64, and with a_bits = 64 it gives 1 or 2, all lengths that
    // odd_with_bits accepts.
    const std::int64_t b_bits =
        std::clamp<std::int64_t>(65 - a_bits + static_cast<std::int64_t>(source.below(2)), 1, 64);
    // Half the pairs aim at bias, a result near 1, where rounding takes place at the 64th bit. The
    // others may end up in the denormal range, where the cut falls higher, or overflow.
    const auto [a, b] =
        source.exponents_for(source.coin() ? source.result_exponent() : bias, multiplier_exponent);
    return {fields(source.coin(), static_cast<std::uint16_t>(a), source.odd_with_bits(a_bits)),
            fields(source.coin(), static_cast<std::uint16_t>(b), source.odd_with_bits(b_bits))};
}

std::uint64_t inverse_modulo_2_64(std::uint64_t odd)
{
    // Newton's iteration on wrapping arithmetic; the argument must be odd, since even numbers have
    // no inverse here. Correct bits grow 3, 6, 12, 24, 48, 96, so four steps would fall short of
    // 64 and five are enough. For 3 the first step gives 3 * (2 - 9) = -21, and 3 * -21 = -63,
    // which is 1 modulo 64.
    std::uint64_t inverse = odd;  // right in the lowest 3 bits; each step doubles that
    for (int step = 0; step < 5; ++step) {
        inverse *= 2 - odd * inverse;
    }
    return inverse;
}

// A quotient a/b within a tiny odd multiple of 1/(2b) units of the last place
// from a halfway point (a true tie cannot occur above the denormal range).
// With H odd and 2^64 <= H < 2^65, a = (H b + s) / 2^64 makes
// a/b x 2^63 = H/2 + s/(2b).
std::pair<Extended, Extended> near_tie_quotient(OperandSource &source)
{
    // Keeps b odd, so that it has an inverse, and in [2^61, 2^62). The a derived below is then
    // less than 2^63 and can't overflow 64 bits.
    const std::uint64_t b = (source.bits() >> 2) | (std::uint64_t{1} << 61) | 1;
    // s is one of ±1, ±3, ±5 and ±7, so the quotient lies just above or just below the halfway
    // point.
    const std::int64_t offset =
        (source.coin() ? 1 : -1) * static_cast<std::int64_t>(2 * source.below(4) + 1);
    // Solves t b = -s modulo 2^64, with the negative offset wrapping as intended. t is odd because
    // both factors are, which makes H odd and H/2 a halfway point.
    const std::uint64_t t = static_cast<std::uint64_t>(-offset) * inverse_modulo_2_64(b);
    // H = 2^64 + t, so a = b + (t b + s) / 2^64, and the low half of t b is -s.
    const Wide product = multiply_wide(t, b);
    // For s = 3 the low half of t b is 2^64 - 3, so adding s carries one into the high half. For s
    // = -3 the low half is 3 and adding s clears it without a carry.
    const std::uint64_t a = b + product.high + (offset > 0 ? 1 : 0);
    // Normalizing scales a and b by powers of two, which moves the quotient's exponent but leaves
    // its significand, and so the near tie, unchanged. The exponents are then chosen freely.
    const int a_shift = std::countl_zero(a);
    const int b_shift = std::countl_zero(b);
    const auto [a_biased, b_biased] =
        source.exponents_for(source.coin() ? source.result_exponent() : bias, divisor_exponent);
    return {fields(source.coin(), static_cast<std::uint16_t>(a_biased), a << a_shift),
            fields(source.coin(), static_cast<std::uint16_t>(b_biased), b << b_shift)};
}

// Every fourth pair comes from a tie generator, so 262,144 of the 1,048,576 pairs in each
// operation's test aim at a halfway point.
constexpr int pairs_per_operation = 1 << 20;
constexpr int conversions_per_kind = 1 << 18;

// A conversion's input: mostly finite with the unbiased exponent in
// [low, high], sometimes denormal or special.
Extended conversion_input(OperandSource &source, std::int64_t low, std::int64_t high)
{
    switch (source.below(16)) {
    case 0:
        return source.special();
    case 1:
        return source.denormal();
    default:
        // The clamp keeps the biased exponent within the normal range, as finite() requires,
        // whatever bounds the caller passes. The widest range used, -16382 to 16383, maps exactly
        // onto 1 to 32766.
        return source.finite(
            std::clamp<std::int64_t>(bias + source.between(low, high), 1, max_biased - 1));
    }
}

// Inputs around the double range: its overflow edge, its subnormals, the
// rest of it and beyond it.
Extended double_conversion_input(OperandSource &source)
{
    // A double's largest exponent is 1023, its smallest normal is 2^-1022 and its smallest
    // subnormal 2^-1074. The first two ranges extend past these limits so that rounding to
    // infinity, to a subnormal and to zero all occur.
    switch (source.below(4)) {
    case 0:
        return conversion_input(source, 1020, 1026);
    case 1:
        return conversion_input(source, -1080, -1018);
    case 2:
        return conversion_input(source, -1022, 1023);
    default:
        return conversion_input(source, -16382, 16383);
    }
}

}  // namespace

TEST_F(AgainstHardware, MultiplicationRoundsLikeTheHardware)
{
    OperandSource source(0x6D756C7469706C79);
    for (int i = 0; i < pairs_per_operation; ++i) {
        // In most pairs rounding depends on bits far from a tie, so a wrong tie rule could go
        // unnoticed without the special generator. The failure message prints both operands in
        // hex, enough to repeat one case alone.
        const auto [a, b] = i % 4 == 0 ? tie_product(source) : source.pair(multiplier_exponent);
        ASSERT_TRUE(same_bits(a * b, hardware_product(a, b)))
            << describe(a) << " * " << describe(b);
    }
}

TEST_F(AgainstHardware, DivisionRoundsLikeTheHardware)
{
    OperandSource source(0x6469766964650001);
    for (int i = 0; i < pairs_per_operation; ++i) {
        // Exact ties don't occur for normal quotients, so the hard case is a remainder that only
        // just decides the direction; dropping it or misjudging its size would round the wrong
        // way.
        const auto [a, b] = i % 4 == 0 ? near_tie_quotient(source) : source.pair(divisor_exponent);
        ASSERT_TRUE(same_bits(a / b, hardware_quotient(a, b)))
            << describe(a) << " / " << describe(b);
    }
}

TEST_F(AgainstHardware, ToDoubleRoundsToNearestLikeTheHardware)
{
    OperandSource source(0x746F646F75626C65);
    for (int i = 0; i < conversions_per_kind; ++i) {
        const Extended x = double_conversion_input(source);
        ASSERT_EQ(describe_bits(double_bits(x.to_double())), describe_bits(hardware_double_bits(x)))
            << describe(x);
    }
}

TEST_F(AgainstHardware, ToDoubleTowardZeroTruncatesLikeTheHardware)
{
    OperandSource source(0x7472756E63617465);
    // The inputs are stored so that both sides see the same values in separate passes, and only
    // the hardware pass runs with the changed mode.
    std::vector<Extended> inputs;
    for (int i = 0; i < conversions_per_kind; ++i) {
        inputs.push_back(double_conversion_input(source));
    }
    std::vector<std::uint64_t> hardware;
    hardware.reserve(inputs.size());
    {
        // The inner block ends before the comparison, so to_double runs in the restored mode and
        // must truncate because of its argument, not because of the processor's setting.
        const RoundingModeScope toward_zero(FE_TOWARDZERO);
        for (const Extended x : inputs) {
            hardware.push_back(hardware_double_bits(x));
        }
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        ASSERT_EQ(describe_bits(double_bits(inputs[i].to_double(Rounding::toward_zero))),
                  describe_bits(hardware[i]))
            << describe(inputs[i]);
    }
}

TEST_F(AgainstHardware, ToFloatRoundsLikeTheHardware)
{
    OperandSource source(0x746F666C6F617421);
    for (int i = 0; i < conversions_per_kind; ++i) {
        // A float's smallest normal is 2^-126 and its smallest subnormal 2^-149, so half the draws
        // concentrate on gradual underflow. The other range passes 2^128 and so covers overflow.
        const Extended x = source.coin() ? conversion_input(source, -160, -120)
                                         : conversion_input(source, -130, 130);
        ASSERT_EQ(describe_bits(float_bits(x.to_float())), describe_bits(hardware_float_bits(x)))
            << describe(x);
    }
}

TEST_F(AgainstHardware, RoundingToIntegerMatchesNearbyint)
{
    OperandSource source(0x726F756E64696E74);
    for (int i = 0; i < conversions_per_kind; ++i) {
        // Below 2^-1 the result is zero, and from 2^63 upward a 64-bit significand has no fraction
        // bits left, so -3 to 66 takes in both ends and the ties between them.
        const Extended x = conversion_input(source, -3, 66);
        volatile long double hardware_input = to_hardware(x);
        // nearbyint follows the current rounding mode, which is round-to-nearest-even by default,
        // the rule rounded_to_integer is held to here.
        const Extended hardware =
            from_hardware(std::nearbyint(static_cast<long double>(hardware_input)));
        ASSERT_TRUE(same_bits(x.rounded_to_integer(), hardware)) << describe(x);
    }
}

TEST_F(AgainstHardware, FromDoubleIsExactLikeTheHardwareLoad)
{
    OperandSource source(0x66726F6D646F7562);
    for (int i = 0; i < conversions_per_kind; ++i) {
        std::uint64_t bits = source.bits();
        switch (source.below(4)) {
        case 0:  // subnormal or zero
            bits &= ~(std::uint64_t{0x7FF} << 52) >> source.below(53);
            break;
        case 1:  // infinity or NaN
            // Sets all exponent bits, then clears the 52 fraction bits half the time to get an
            // infinity. Otherwise the random fraction stays, which gives quiet and signaling NaNs
            // with varied payloads.
            bits = (bits | (std::uint64_t{0x7FF} << 52)) &
                   ~(source.coin() ? (~std::uint64_t{0} >> 12) : 0);
            break;
        default:
            break;
        }
        volatile double value = std::bit_cast<double>(bits);
        const long double hardware = value;
        ASSERT_TRUE(same_bits(Extended::from_double(value), from_hardware(hardware)))
            << describe_bits(bits);
    }
}

TEST_F(AgainstHardware, FromUint64IsExact)
{
    OperandSource source(0x66726F6D75363421);
    for (int i = 0; i < conversions_per_kind; ++i) {
        // Shifting by 0 to 63 spreads the values over all bit lengths; unshifted draws would
        // nearly all have their top bits in use and need little normalizing.
        volatile std::uint64_t value = source.bits() >> source.below(64);
        // Exact where the test runs; where long double is double (armhf) it
        // is skipped, but still built.
        const auto hardware = static_cast<long double>(value);
        ASSERT_TRUE(same_bits(Extended::from_uint64(value), from_hardware(hardware))) << value;
    }
}

TEST_F(AgainstHardware, FromScaledIntegerMatchesLdexp)
{
    OperandSource source(0x6C646578706C2121);
    for (int i = 0; i < conversions_per_kind; ++i) {
        // The generated significand has its top bit set, so even a shift by 63 leaves 1. The value
        // is never zero and length is from 1 to 64.
        const std::uint64_t value = source.significand() >> source.below(64);
        const int length = 64 - std::countl_zero(value);
        std::int64_t power = 0;
        switch (source.below(4)) {
        case 0:  // the result's leading bit at the overflow edge
            // The leading bit of the result has exponent power + length - 1, so subtracting length
            // here places it from 16379 to 16385, around the largest finite exponent 16383,
            // however long the value is.
            power = source.between(16380, 16386) - length;
            break;
        case 1:  // and in and below the denormal range
            power = source.between(-16450, -16378) - length;
            // Puts the leading bit between 2^-16451 and 2^-16379. That spans the smallest normal,
            // 2^-16382, the smallest denormal, 2^-16445, and values that round to zero.
            break;
        case 2:
            // With the extreme powers, an implementation that adds the value's length to the power
            // in 32 bits would overflow and could return a finite number instead of infinity or
            // zero.
            power = source.coin() ? std::numeric_limits<std::int32_t>::max()
                                  : std::numeric_limits<std::int32_t>::min();
            break;
        default:
            power = source.between(-16500, 16500);
            break;
        }
        const bool negative = source.coin();
        volatile long double hardware_value = static_cast<long double>(value);
        // The sign is applied before scaling, so a result that underflows to zero must keep it, as
        // must the value under test.
        const long double hardware =
            std::ldexp(negative ? -hardware_value : hardware_value, static_cast<int>(power));
        const Extended ours =
            Extended::from_scaled_integer(value, static_cast<std::int32_t>(power), negative);
        ASSERT_TRUE(same_bits(ours, from_hardware(hardware))) << value << " x 2^" << power;
    }
}

TEST_F(AgainstHardware, ComparisonMatchesTheHardware)
{
    OperandSource source(0x636F6D7061726521);
    for (int i = 0; i < conversions_per_kind; ++i) {
        auto [a, b] = source.pair(divisor_exponent);
        switch (source.below(4)) {
        case 0:
            b = a;
            break;
        case 1: {
            // A neighbour with the same integer bit: an encoding the operations make.
            const std::uint64_t next = source.coin() ? a.significand() + 1 : a.significand() - 1;
            // Stepping across a change of the integer bit, such as from all ones to zero, would
            // make an encoding that doesn't fit the exponent. In that case b keeps its originally
            // drawn value.
            if ((next >> 63) == (a.significand() >> 63)) {
                // The sign is chosen at random, so close magnitudes are compared both with equal
                // and with opposite signs, where the order of the significands reverses for
                // negatives.
                b = fields(a.negative() != source.coin(), a.biased_exponent(), next);
            }
            break;
        }
        case 2:
            b = source.coin() ? a.negated() : Extended::zero(source.coin());
            break;
        default:
            break;
        }
        volatile long double x = to_hardware(a);
        volatile long double y = to_hardware(b);
        // If none of the three comparisons holds, one operand is a NaN, so unordered needs no
        // separate test.
        const std::partial_ordering expected = x < y    ? std::partial_ordering::less
                                               : x > y  ? std::partial_ordering::greater
                                               : x == y ? std::partial_ordering::equivalent
                                                        : std::partial_ordering::unordered;
        ASSERT_TRUE((a <=> b) == expected) << describe(a) << " <=> " << describe(b);
        // Equality is a separate operator and must agree with the ordering: true for -0 and +0,
        // false for a NaN compared with itself.
        ASSERT_EQ(a == b, expected == std::partial_ordering::equivalent)
            << describe(a) << " == " << describe(b);
    }
}

// --- Cases with known bits, independent of the hardware --------------------

namespace {

Extended power_of_two(std::int32_t power, bool negative = false)
{
    return Extended::from_scaled_integer(1, power, negative);
}

Extended default_nan()
{
    // The result x86 hardware gives for an invalid operation that has no NaN operand: a quiet NaN
    // with the sign set and an empty payload.
    return fields(true, max_biased, integer_bit | quiet_bit);
}

// One table row. The operation under test has already run when the row is built, so the loop over
// the table only compares encodings and prints the name of a failing row.
struct KnownResult {
    const char *name;
    Extended actual;
    Extended expected;
};

}  // namespace

TEST(ExtendedKnownBits, ArithmeticAndScaling)
{
    const Extended one = Extended::from_uint64(1);
    const Extended two = Extended::from_uint64(2);
    const Extended three = Extended::from_uint64(3);
    const Extended five = Extended::from_uint64(5);
    const Extended smallest_normal = fields(false, 1, integer_bit);
    const Extended largest = fields(false, max_biased - 1, ~std::uint64_t{0});
    // Worked ties: (2^63+1) x 3 = 3 x 2^63 + 3 needs 65 bits, and halving it gives
    // 0xC000000000000001.8 in hex, which goes up to the even ...02. (2^63+3) x 3 halves to ...04.8
    // and stays at ...04. For 1/100, 0.01 = 1.28 x 2^-7, so the exponent is 0x3FFF - 7 = 0x3FF8.
    // Double fractions move up by 11 bits, which is why the NaN payload 3 is expected as 3 << 11.
    const KnownResult cases[] = {
        {"1/100, the nearest to 0.01", one / Extended::from_uint64(100),
         fields(false, 0x3FF8, 0xA3D70A3D70A3D70A)},
        {"2^-16445, the smallest denormal", power_of_two(-16445), fields(false, 0, 1)},
        {"half of it, a tie, goes to even zero", power_of_two(-16446), Extended::zero(false)},
        {"0.75 of it rounds up", Extended::from_scaled_integer(3, -16447), fields(false, 0, 1)},
        {"1.5 of it, a tie, goes to even 2", Extended::from_scaled_integer(3, -16446),
         fields(false, 0, 2)},
        {"the smallest normal halved is exact", smallest_normal / two, fields(false, 0, quiet_bit)},
        {"the smallest denormal halved, a tie, goes to zero", fields(true, 0, 1) / two,
         Extended::zero(true)},
        {"the smallest denormal x 1.5, a tie, goes to even 2",
         fields(false, 0, 1) * Extended::from_scaled_integer(3, -1), fields(false, 0, 2)},
        {"(2^63+1) x 3, a tie, rounds up to even", Extended::from_uint64(integer_bit + 1) * three,
         fields(false, 0x403F, 0xC000000000000002)},
        {"(2^63+3) x 3, a tie, stays even", Extended::from_uint64(integer_bit + 3) * three,
         fields(false, 0x403F, 0xC000000000000004)},
        {"the largest finite x 2 overflows", largest * two, Extended::infinity(false)},
        {"2^16384 overflows", power_of_two(16384), Extended::infinity(false)},
        {"2^16383 is the top power", power_of_two(16383),
         fields(false, max_biased - 1, integer_bit)},
        {"0 x infinity is invalid", Extended::zero(false) * Extended::infinity(false),
         default_nan()},
        {"0/0 is invalid", Extended::zero(false) / Extended::zero(true), default_nan()},
        {"infinity/infinity is invalid", Extended::infinity(true) / Extended::infinity(false),
         default_nan()},
        {"-1/+0 is negative infinity", one.negated() / Extended::zero(false),
         Extended::infinity(true)},
        {"infinity/-0 is negative infinity", Extended::infinity(false) / Extended::zero(true),
         Extended::infinity(true)},
        {"-0 x 5 is -0", Extended::zero(true) * five, Extended::zero(true)},
        {"5/-infinity is -0", five / Extended::infinity(true), Extended::zero(true)},
        {"a signaling NaN comes back quiet", fields(false, max_biased, integer_bit | 5) * one,
         fields(false, max_biased, integer_bit | quiet_bit | 5)},
        {"of two NaNs the larger significand",
         fields(true, max_biased, integer_bit | quiet_bit | 1) /
             fields(false, max_biased, integer_bit | quiet_bit | 2),
         fields(false, max_biased, integer_bit | quiet_bit | 2)},
        {"of two equal NaNs the positive one",
         fields(true, max_biased, integer_bit | quiet_bit | 1) *
             fields(false, max_biased, integer_bit | quiet_bit | 1),
         fields(false, max_biased, integer_bit | quiet_bit | 1)},
        {"from_double(1)", Extended::from_double(1.0), fields(false, bias, integer_bit)},
        {"from_double(-0)", Extended::from_double(-0.0), Extended::zero(true)},
        {"from_double of the smallest subnormal",
         Extended::from_double(std::bit_cast<double>(std::uint64_t{1})),
         fields(false, bias - 1074, integer_bit)},
        {"from_double of a signaling NaN quiets it",
         Extended::from_double(std::bit_cast<double>(std::uint64_t{0xFFF0000000000003})),
         fields(true, max_biased, integer_bit | quiet_bit | (3u << 11))},
        {"from_uint64(2^64-1)", Extended::from_uint64(~std::uint64_t{0}),
         fields(false, bias + 63, ~std::uint64_t{0})},
        {"from_scaled_integer(0) keeps the sign", Extended::from_scaled_integer(0, 5, true),
         Extended::zero(true)},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure.
    for (const KnownResult &known : cases) {
        EXPECT_TRUE(same_bits(known.actual, known.expected)) << known.name;
    }
}

TEST(ExtendedKnownBits, RoundingToIntegerTiesToEvenAndKeepsTheSign)
{
    // 2^63 - 0.5 is written as (2^64 - 1) x 2^-1. Its neighbours are the odd 2^63 - 1 and the even
    // 2^63, so rounding up carries through all the bits into a new exponent. Results that reach
    // zero from below must be -0, which same_bits can tell apart from +0.
    const KnownResult cases[] = {
        {"0.5", Extended::from_double(0.5).rounded_to_integer(), Extended::zero(false)},
        {"1.5", Extended::from_double(1.5).rounded_to_integer(), Extended::from_uint64(2)},
        {"2.5", Extended::from_double(2.5).rounded_to_integer(), Extended::from_uint64(2)},
        {"2.5000001", Extended::from_double(2.5000001).rounded_to_integer(),
         Extended::from_uint64(3)},
        {"-0.3", Extended::from_double(-0.3).rounded_to_integer(), Extended::zero(true)},
        {"-0.5", Extended::from_double(-0.5).rounded_to_integer(), Extended::zero(true)},
        {"-1.5", Extended::from_double(-1.5).rounded_to_integer(), Extended::from_double(-2.0)},
        {"2^63 - 0.5, a tie, goes to even 2^63",
         Extended::from_scaled_integer(~std::uint64_t{0}, -1).rounded_to_integer(),
         power_of_two(63)},
        {"2^64 - 1 is whole", Extended::from_uint64(~std::uint64_t{0}).rounded_to_integer(),
         Extended::from_uint64(~std::uint64_t{0})},
        {"a denormal", fields(true, 0, 1).rounded_to_integer(), Extended::zero(true)},
        {"infinity", Extended::infinity(true).rounded_to_integer(), Extended::infinity(true)},
    };
    for (const KnownResult &known : cases) {
        EXPECT_TRUE(same_bits(known.actual, known.expected)) << known.name;
    }
}

TEST(ExtendedKnownBits, NarrowingToDoubleAndFloat)
{
    const double largest_double = std::numeric_limits<double>::max();
    const Extended largest = fields(false, max_biased - 1, ~std::uint64_t{0});
    // Doubles just above 2^53 are 2 apart, so this lies halfway between 2^53+2 and 2^53+4. The
    // second has the even significand and wins to nearest, while truncation gives the first.
    const Extended two_53_plus_3 = Extended::from_uint64((std::uint64_t{1} << 53) + 3);
    struct Case {
        const char *name;
        std::uint64_t actual;
        std::uint64_t expected;
    };
    // Results are held as integers, so -0 and NaN payloads are checked too. The largest float is
    // 2^128 - 2^104. (2^25-1) x 2^103 = 2^128 - 2^103 is halfway from there to 2^128, and the even
    // choice overflows. (2^25-3) x 2^103 is halfway to the float below, whose significand is even,
    // hence the maximum's bits minus 1. Narrowing the NaN drops the low 11 payload bits, so the 7
    // disappears and the 5 remains.
    const Case cases[] = {
        {"2^53+1, a tie, goes to even 2^53",
         double_bits(Extended::from_uint64((std::uint64_t{1} << 53) + 1).to_double()),
         double_bits(9007199254740992.0)},
        {"2^53+3, a tie, goes to even 2^53+4", double_bits(two_53_plus_3.to_double()),
         double_bits(9007199254740996.0)},
        {"2^53+3 toward zero", double_bits(two_53_plus_3.to_double(Rounding::toward_zero)),
         double_bits(9007199254740994.0)},
        {"2^64-1 carries into 2^64",
         double_bits(Extended::from_uint64(~std::uint64_t{0}).to_double()),
         double_bits(18446744073709551616.0)},
        {"the largest extended overflows", double_bits(largest.to_double()),
         double_bits(std::numeric_limits<double>::infinity())},
        {"the largest extended toward zero", double_bits(largest.to_double(Rounding::toward_zero)),
         double_bits(largest_double)},
        {"-infinity toward zero stays infinite",
         double_bits(Extended::infinity(true).to_double(Rounding::toward_zero)),
         double_bits(-std::numeric_limits<double>::infinity())},
        {"2^-1075, a tie, goes to zero", double_bits(power_of_two(-1075).to_double()), 0},
        {"3 x 2^-1076 rounds up to the smallest subnormal",
         double_bits(Extended::from_scaled_integer(3, -1076).to_double()), 1},
        {"3 x 2^-1076 toward zero",
         double_bits(
             Extended::from_scaled_integer(3, -1076, true).to_double(Rounding::toward_zero)),
         std::uint64_t{1} << 63},
        {"a NaN keeps its sign and the top of its payload",
         double_bits(
             fields(true, max_biased, integer_bit | (std::uint64_t{5} << 11) | 7).to_double()),
         0xFFF8000000000005},
        {"float: 2^-150, a tie, goes to zero", float_bits(power_of_two(-150).to_float()), 0},
        {"float: 3 x 2^-151 rounds up",
         float_bits(Extended::from_scaled_integer(3, -151).to_float()), 1},
        {"float: 2^24+1, a tie, goes to even 2^24",
         float_bits(Extended::from_uint64((1u << 24) + 1).to_float()), float_bits(16777216.0f)},
        {"float: halfway above the largest overflows",
         float_bits(Extended::from_scaled_integer((1u << 25) - 1, 103).to_float()),
         float_bits(std::numeric_limits<float>::infinity())},
        {"float: halfway below the largest goes to even",
         float_bits(Extended::from_scaled_integer((1u << 25) - 3, 103).to_float()),
         float_bits(std::numeric_limits<float>::max()) - 1},
        {"float: -0", float_bits(Extended::zero(true).to_float()), 0x80000000u},
    };
    for (const Case &known : cases) {
        EXPECT_EQ(describe_bits(known.actual), describe_bits(known.expected)) << known.name;
    }
}

TEST(ExtendedKnownBits, ComparisonIsNumeric)
{
    // Ascending, with -0 and +0 as equal twins.
    const std::vector<std::vector<Extended>> ascending = {
        {Extended::infinity(true)},
        {fields(true, max_biased - 1, ~std::uint64_t{0})},
        {Extended::from_uint64(1).negated()},
        {fields(true, 0, 1)},
        {Extended::zero(true), Extended::zero(false)},
        {fields(false, 0, 1)},
        {fields(false, 0, quiet_bit)},
        {fields(false, 1, integer_bit)},
        {Extended::from_uint64(1)},
        {Extended::from_uint64(integer_bit + 1)},
        {fields(false, max_biased - 1, ~std::uint64_t{0})},
        {Extended::infinity(false)},
    };
    // Compares each entry with all others in both orders, so the positions i and j give the
    // expected answer. Values sharing a position must compare equal, and a new value must be
    // inserted at its numeric place.
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            for (const Extended a : ascending[i]) {
                for (const Extended b : ascending[j]) {
                    EXPECT_TRUE((a <=> b) == (i <=> j)) << describe(a) << " <=> " << describe(b);
                    EXPECT_EQ(a == b, i == j) << describe(a) << " == " << describe(b);
                }
            }
        }
    }
    // One quiet and one signaling NaN. Each must be unordered with itself, with zero and with
    // infinity, on either side of the operator.
    const Extended nans[] = {Extended::quiet_nan(false), fields(true, max_biased, integer_bit | 1)};
    for (const Extended nan : nans) {
        for (const Extended other : {nan, Extended::zero(false), Extended::infinity(false)}) {
            EXPECT_TRUE((nan <=> other) == std::partial_ordering::unordered) << describe(nan);
            EXPECT_TRUE((other <=> nan) == std::partial_ordering::unordered) << describe(nan);
            EXPECT_FALSE(nan == other) << describe(nan);
        }
    }
}

TEST(ExtendedKnownBits, ClassificationAndSign)
{
    using Kind = Extended::Kind;
    struct Case {
        const char *name;
        Extended value;
        Kind kind;
        // The expected answers are spelled out instead of derived from kind, so a predicate that
        // disagrees with kind() shows up. Zero, denormal and normal all count as finite.
        bool nan, infinity, zero, finite;
    };
    const Case cases[] = {
        {"-0", Extended::zero(true), Kind::zero, false, false, true, true},
        {"denormal", fields(false, 0, 1), Kind::denormal, false, false, false, true},
        {"normal", Extended::from_uint64(7), Kind::normal, false, false, false, true},
        {"largest finite", fields(false, max_biased - 1, ~std::uint64_t{0}), Kind::normal, false, false, false, true},
        {"infinity", Extended::infinity(true), Kind::infinity, false, true, false, false},
        {"quiet NaN", Extended::quiet_nan(false), Kind::nan, true, false, false, false},
        {"signaling NaN", fields(false, max_biased, integer_bit | 1), Kind::nan, true, false, false, false},
    };
    for (const Case &known : cases) {
        EXPECT_EQ(known.value.kind(), known.kind) << known.name;
        EXPECT_EQ(known.value.is_nan(), known.nan) << known.name;
        EXPECT_EQ(known.value.is_infinity(), known.infinity) << known.name;
        EXPECT_EQ(known.value.is_zero(), known.zero) << known.name;
        EXPECT_EQ(known.value.is_finite(), known.finite) << known.name;
    }
    // A negative start value with a low significand bit set shows that negated and magnitude
    // change the sign alone. Taking the magnitude and negating it must give back x.
    const Extended x = fields(true, 0x4001, integer_bit | 9);
    EXPECT_TRUE(same_bits(x.negated(), fields(false, 0x4001, integer_bit | 9)));
    EXPECT_TRUE(same_bits(x.magnitude(), fields(false, 0x4001, integer_bit | 9)));
    EXPECT_TRUE(same_bits(x.magnitude().negated(), x));
}

#ifndef NDEBUG
// The wide division is exact only for a divisor with its top bit set and a
// quotient that fits 64 bits; builds with assertions stop on anything else.
TEST(WideDivisionDeathTest, RefusesOperandsOutsideItsPreconditions)
{
    using annotate::numeric::divide_wide;
    // Arguments are the high word, the low word and the divisor. A death test runs its statement
    // in a child process, so the failed assertion doesn't end the test run.
    EXPECT_DEATH(divide_wide(0, 5, 3), "");                          // top bit of the divisor clear
    EXPECT_DEATH(divide_wide(integer_bit, 0, integer_bit), "");      // high not below the divisor
    EXPECT_DEATH(divide_wide(integer_bit + 1, 0, integer_bit), "");  // the quotient needs 65 bits
    // The largest high word allowed, one below the divisor: (2^63 - 1) x 2^64 / 2^63 = 2^64 - 2,
    // which still fits 64 bits. It shows that the checks don't reject valid operands next to the
    // limit.
    EXPECT_EQ(divide_wide(integer_bit - 1, 0, integer_bit).quotient, ~std::uint64_t{0} - 1);
}
#endif
