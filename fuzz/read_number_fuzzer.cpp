// read_number on arbitrary bytes: it never reads past the zero byte, gives the
// same bits every time, and treats the sign and leading white space alike on
// every text.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "fuzz_check.hpp"
#include "textfiles/number_reader.hpp"

namespace {

std::uint64_t bits_of(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The text with prefix in front, in a heap block that ends right after its
// terminator: a read past the terminator is a heap overflow.
double read_exactly(std::string_view prefix, std::string_view text)
{
    const std::size_t length = prefix.size() + text.size();
    std::unique_ptr<char[]> bytes(new char[length + 1]);
    std::memcpy(bytes.get(), prefix.data(), prefix.size());
    std::memcpy(bytes.get() + prefix.size(), text.data(), text.size());
    bytes[length] = '\0';
    return annotate::textfiles::read_number(bytes.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* begin = reinterpret_cast<const char*>(data);
    const std::string_view text(begin, static_cast<std::size_t>(std::find(begin, begin + size, '\0') - begin));

    const std::uint64_t value = bits_of(read_exactly("", text));
    FUZZ_CHECK(bits_of(read_exactly("", text)) == value);

    // White space in front is skipped and does not count toward the length limit.
    FUZZ_CHECK(bits_of(read_exactly(" \t\n\v\f\r", text)) == value);

    // A sign applies to whatever follows it, a not-a-number's sign bit included.
    const std::uint64_t sign_bit = std::uint64_t{1} << 63;
    FUZZ_CHECK(bits_of(read_exactly("-", text)) == (bits_of(read_exactly("+", text)) ^ sign_bit));
    return 0;
}
