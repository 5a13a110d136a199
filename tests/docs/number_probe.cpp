// Prints the bits of the double that the tool's number reader makes of each
// argument, for the documentation check: the ends of the double range cannot
// be seen through the tool's single-precision output.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "numeric/number_reader.hpp"

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const double value = annotate::numeric::read_number(argv[i]);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        std::printf("%016" PRIx64 "\n", bits);
    }
    return 0;
}
