// read_number on arbitrary bytes: it never reads past the end of its bytes,
// stops at a zero byte as at their end, gives the same bits every time, and
// treats the sign and leading white space alike on every text. Numbers of at
// most 19 digits with a power of ten exact in 64 bits must agree with the C
// library's strtold rounded to double, since they take a single rounding.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "fuzz_check.hpp"
#include "numeric/number_reader.hpp"

namespace {

std::uint64_t bits_of(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The text with prefix in front, in a heap block that ends right after it:
// a read past its end is a heap overflow.
double read_exactly(std::string_view prefix, std::string_view text)
{
    const std::size_t length = prefix.size() + text.size();
    std::unique_ptr<char[]> bytes(new char[length + 1]);
    std::memcpy(bytes.get(), prefix.data(), prefix.size());
    std::memcpy(bytes.get() + prefix.size(), text.data(), text.size());
    return annotate::numeric::read_number({bytes.get(), length});
}

// S x 10^E with S below 10^19 and |E| at most 27, from the first nine bytes.
void check_against_strtold(const std::uint8_t* data, std::size_t size)
{
    if constexpr (std::numeric_limits<long double>::digits == 64) {
        if (size < 9) {
            return;
        }
        std::uint64_t significand;
        std::memcpy(&significand, data, sizeof significand);
        significand %= 10'000'000'000'000'000'000ULL;
        const int exponent = data[8] % 55 - 27;
        char text[64];
        std::snprintf(text, sizeof text, "%s%llue%d", data[8] & 0x80 ? "-" : "",
                      static_cast<unsigned long long>(significand), exponent);
        const double expected = static_cast<double>(std::strtold(text, nullptr));
        if (bits_of(annotate::numeric::read_number(text)) != bits_of(expected)) {
            std::fprintf(stderr, "read_number(\"%s\") differs from strtold\n", text);
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* begin = reinterpret_cast<const char*>(data);
    const std::string_view bytes(begin, size);
    const std::string_view text = bytes.substr(0, std::min(bytes.find('\0'), bytes.size()));

    const std::uint64_t value = bits_of(read_exactly("", text));
    FUZZ_CHECK(bits_of(read_exactly("", text)) == value);

    // A zero byte ends the text: what follows it is never looked at.
    FUZZ_CHECK(bits_of(read_exactly("", bytes)) == value);

    // White space in front is skipped and does not count toward the length limit.
    FUZZ_CHECK(bits_of(read_exactly(" \t\n\v\f\r", text)) == value);

    // A sign applies to whatever follows it, a not-a-number's sign bit included.
    const std::uint64_t sign_bit = std::uint64_t{1} << 63;
    FUZZ_CHECK(bits_of(read_exactly("-", text)) == (bits_of(read_exactly("+", text)) ^ sign_bit));

    check_against_strtold(data, size);
    return 0;
}
