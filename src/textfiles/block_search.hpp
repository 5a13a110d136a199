#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace annotate::textfiles {

// The search that lets a reader pass over the lines of a block that cannot
// begin with a prefix, without looking at them one by one. It stops at the
// first of:
// - a line feed followed by the prefix's bytes, all of them within the block;
// - a carriage return that is not followed by a line feed within the block;
// - an end mark (0x1A), where the data end: the reader need not look for it
//   in the lines passed over.
// Lines before the stop whose carriage returns all stand right before their
// line feed decode to their raw bytes less that one carriage return, so the
// raw bytes show whether they begin with a prefix that holds no line feed.
//
// Several kernels give the same stop: a portable one, and on x86-64 ones with
// SSE2 and AVX2, taken only where the processor has them.
class BlockSearch {
public:
    enum class Kernel { portable, sse2, avx2, neon };
    static constexpr std::array<Kernel, 4> all_kernels = {Kernel::portable, Kernel::sse2, Kernel::avx2, Kernel::neon};

    // A kernel that this processor does not run gives the portable one.
    explicit BlockSearch(Kernel kernel);

    // The search that readers take unless they are given one: made once in a
    // process, on first use, with the fastest kernel the processor runs. A test
    // program may make it first, with a kernel of its own choice; once made it
    // stays as it is, whatever later calls ask.
    static BlockSearch for_this_process(std::optional<Kernel> first_choice = std::nullopt);

    static bool runs_here(Kernel kernel);
    static const char* name_of(Kernel kernel);

    Kernel kernel() const { return kernel_; }

    // The offset of the first stop in bytes, or bytes.size() when there is none.
    // An empty prefix follows every line feed. The prefix holds no end mark,
    // as no key does: the data end at the first one.
    std::size_t find(std::string_view bytes, std::string_view prefix) const
    {
        return find_(bytes.data(), bytes.size(), prefix.data(), prefix.size());
    }

private:
    using Find = std::size_t (*)(const char* bytes, std::size_t size, const char* prefix, std::size_t prefix_size);

    Kernel kernel_;
    Find find_;
};

}  // namespace annotate::textfiles
