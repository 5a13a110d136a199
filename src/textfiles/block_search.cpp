#include "textfiles/block_search.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "textfiles/text_bytes.hpp"

// The x86-64 vector kernels are built with GCC or Clang only: their target
// attributes let one binary carry them beside the portable kernel, and the
// processor is asked at run time which of them it runs.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ANNOTATE_X86_64_KERNELS 1
#include <immintrin.h>
#endif

// Every aarch64 processor has Advanced SIMD (NEON), so its kernel is built
// for the whole target and needs no run-time test.
#if defined(__aarch64__) && defined(__ARM_NEON)
#define ANNOTATE_NEON_KERNEL 1
#include <arm_neon.h>
#endif

namespace annotate::textfiles {

namespace {

const char* next_byte(const char* from, const char* end, char byte)
{
    const void* found = std::memchr(from, byte, static_cast<std::size_t>(end - from));
    return found != nullptr ? static_cast<const char*>(found) : end;
}

bool begins_with(const char* bytes, const char* prefix, std::size_t prefix_size)
{
    return prefix_size == 0 || std::memcmp(bytes, prefix, prefix_size) == 0;
}

// Line by line with the C library's byte search; carriage returns are looked
// for only as far as the line feeds have come.
std::size_t find_before_end_mark(const char* bytes, std::size_t size, const char* prefix, std::size_t prefix_size)
{
    const char* const end = bytes + size;
    const char* cr = next_byte(bytes, end, carriage_return);
    for (const char* lf = next_byte(bytes, end, line_feed);; lf = next_byte(lf + 1, end, line_feed)) {
        for (; cr < lf; cr = next_byte(cr + 1, end, carriage_return)) {
            if (cr + 1 != lf || lf == end) {
                return static_cast<std::size_t>(cr - bytes);
            }
        }
        if (lf == end) {
            return size;
        }
        if (static_cast<std::size_t>(end - lf) > prefix_size && begins_with(lf + 1, prefix, prefix_size)) {
            return static_cast<std::size_t>(lf - bytes);
        }
    }
}

// The same, up to the first end mark, where it stops; a carriage return
// right before the mark is one at the end of the bytes. A call of its own in
// the vector kernels, which take it for their last bytes: inlined there, it
// would take the registers of their loop.
[[gnu::noinline]] std::size_t find_portable(const char* bytes, std::size_t size, const char* prefix, std::size_t prefix_size)
{
    const auto before_mark = static_cast<std::size_t>(next_byte(bytes, bytes + size, end_mark) - bytes);
    return find_before_end_mark(bytes, before_mark, prefix, prefix_size);
}

// Where a vector filter looks after a line feed: the prefix's last byte and
// the one before it, which tell keys that share their first bytes apart. A
// prefix of one byte is looked at once.
struct PrefixEnd {
    PrefixEnd(const char* prefix, std::size_t prefix_size)
        : before_last_at(prefix_size > 1 ? prefix_size - 1 : 1), last_at(prefix_size),
          before_last(prefix[before_last_at - 1]), last(prefix[last_at - 1])
    {
    }
    std::size_t before_last_at;
    std::size_t last_at;
    char before_last;
    char last;
};

// What a vector filter finds in one step of its width: candidates has bits
// for each line feed with the prefix's last two bytes where they belong after
// it, lone for each byte where the search stops whatever follows: a carriage
// return not followed by a line feed, and an end mark. Each byte has
// Filter::bits_per_byte bits, all set or all clear, the first byte lowest.
template <typename Mask>
struct StepMasks {
    Mask candidates;
    Mask lone;
};

// The first stop within one step of a vector kernel, or -1. Candidates are
// checked whole, in order, up to the first lone byte.
template <typename Filter>
int first_stop(const char* stretch, StepMasks<typename Filter::Mask> masks, const char* prefix,
               std::size_t prefix_size)
{
    using Mask = typename Filter::Mask;
    constexpr int bits = Filter::bits_per_byte;
    // The lowest bit of each byte's bits, so that the bits of one byte are
    // cleared at once and a bit's place divided by bits is the byte's offset.
    constexpr Mask lowest_bits = static_cast<Mask>(~Mask{0} / ((Mask{1} << bits) - 1));
    const Mask candidates = masks.candidates & lowest_bits;
    const Mask lone = masks.lone & lowest_bits;
    const Mask before_lone = lone != 0 ? static_cast<Mask>((lone & (0 - lone)) - 1) : static_cast<Mask>(~Mask{0});
    for (Mask left = candidates & before_lone; left != 0; left &= left - 1) {
        const int at = std::countr_zero(left) / bits;
        if (begins_with(stretch + at + 1, prefix, prefix_size)) {
            return at;
        }
    }
    return lone != 0 ? std::countr_zero(lone) / bits : -1;
}

// The vector loop of every kernel: Filter::width bytes a step, up to where
// its loads would run past the block; the rest goes to the portable kernel.
// A filter says whether a step holds anything (any) and, where it does, what
// (masks). A template cannot be given a target per filter, so each filter's
// entry point, compiled for its instruction set, takes the loop inline, and
// the filter's calls with it.
template <typename Filter>
[[gnu::always_inline]] inline std::size_t vector_find(const char* bytes, std::size_t size, const char* prefix,
                                                      std::size_t prefix_size)
{
    constexpr std::size_t width = Filter::width;
    std::size_t i = 0;
    if (prefix_size > 0 && size >= prefix_size + width) {
        const Filter filter{PrefixEnd(prefix, prefix_size)};
        for (; i <= size - prefix_size - width; i += width) {
            if (!filter.any(bytes + i)) {
                continue;
            }
            const int stop = first_stop<Filter>(bytes + i, filter.masks(bytes + i), prefix, prefix_size);
            if (stop >= 0) {
                return i + static_cast<std::size_t>(stop);
            }
        }
    }
    return i + find_portable(bytes + i, size - i, prefix, prefix_size);
}

#if defined(ANNOTATE_X86_64_KERNELS)

// SSE2: 32 bytes a step, in two vectors of 16; one bit for each byte.
struct Sse2Filter {
    static constexpr std::size_t width = 32;
    static constexpr int bits_per_byte = 1;
    using Mask = std::uint32_t;

    [[gnu::target("sse2")]] explicit Sse2Filter(const PrefixEnd& prefix_end)
        : end(prefix_end), lf(_mm_set1_epi8(line_feed)), cr(_mm_set1_epi8(carriage_return)),
          mark(_mm_set1_epi8(end_mark)), before_last(_mm_set1_epi8(prefix_end.before_last)),
          last(_mm_set1_epi8(prefix_end.last))
    {
    }
    [[gnu::target("sse2")]] static std::size_t find(const char* bytes, std::size_t size, const char* prefix,
                                                  std::size_t prefix_size)
    {
        return vector_find<Sse2Filter>(bytes, size, prefix, prefix_size);
    }
    [[gnu::target("sse2")]] bool any(const char* stretch) const
    {
        const __m128i low = _mm_or_si128(candidate(stretch), lone(stretch));
        const __m128i high = _mm_or_si128(candidate(stretch + 16), lone(stretch + 16));
        return _mm_movemask_epi8(_mm_or_si128(low, high)) != 0;
    }
    [[gnu::target("sse2")]] StepMasks<Mask> masks(const char* stretch) const
    {
        return {bits(candidate(stretch), candidate(stretch + 16)), bits(lone(stretch), lone(stretch + 16))};
    }

private:
    [[gnu::target("sse2")]] static __m128i load(const char* bytes)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    }
    [[gnu::target("sse2")]] __m128i candidate(const char* at) const
    {
        return _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(load(at), lf),
                                           _mm_cmpeq_epi8(load(at + end.before_last_at), before_last)),
                             _mm_cmpeq_epi8(load(at + end.last_at), last));
    }
    [[gnu::target("sse2")]] __m128i lone(const char* at) const
    {
        const __m128i here = load(at);
        return _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(load(at + 1), lf), _mm_cmpeq_epi8(here, cr)),
                            _mm_cmpeq_epi8(here, mark));
    }
    [[gnu::target("sse2")]] static Mask bits(__m128i low, __m128i high)
    {
        return static_cast<Mask>(_mm_movemask_epi8(low)) | static_cast<Mask>(_mm_movemask_epi8(high)) << 16;
    }

    PrefixEnd end;
    __m128i lf, cr, mark, before_last, last;
};

// AVX2: 64 bytes a step, in two vectors of 32; one bit for each byte.
struct Avx2Filter {
    static constexpr std::size_t width = 64;
    static constexpr int bits_per_byte = 1;
    using Mask = std::uint64_t;

    [[gnu::target("avx2")]] explicit Avx2Filter(const PrefixEnd& prefix_end)
        : end(prefix_end), lf(_mm256_set1_epi8(line_feed)), cr(_mm256_set1_epi8(carriage_return)),
          mark(_mm256_set1_epi8(end_mark)), before_last(_mm256_set1_epi8(prefix_end.before_last)),
          last(_mm256_set1_epi8(prefix_end.last))
    {
    }
    [[gnu::target("avx2")]] static std::size_t find(const char* bytes, std::size_t size, const char* prefix,
                                                  std::size_t prefix_size)
    {
        return vector_find<Avx2Filter>(bytes, size, prefix, prefix_size);
    }
    [[gnu::target("avx2")]] bool any(const char* stretch) const
    {
        const __m256i low = _mm256_or_si256(candidate(stretch), lone(stretch));
        const __m256i high = _mm256_or_si256(candidate(stretch + 32), lone(stretch + 32));
        const __m256i both = _mm256_or_si256(low, high);
        return _mm256_testz_si256(both, both) == 0;
    }
    [[gnu::target("avx2")]] StepMasks<Mask> masks(const char* stretch) const
    {
        return {bits(candidate(stretch), candidate(stretch + 32)), bits(lone(stretch), lone(stretch + 32))};
    }

private:
    [[gnu::target("avx2")]] static __m256i load(const char* bytes)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    }
    [[gnu::target("avx2")]] __m256i candidate(const char* at) const
    {
        return _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(load(at), lf),
                                                 _mm256_cmpeq_epi8(load(at + end.before_last_at), before_last)),
                                _mm256_cmpeq_epi8(load(at + end.last_at), last));
    }
    [[gnu::target("avx2")]] __m256i lone(const char* at) const
    {
        const __m256i here = load(at);
        return _mm256_or_si256(_mm256_andnot_si256(_mm256_cmpeq_epi8(load(at + 1), lf), _mm256_cmpeq_epi8(here, cr)),
                               _mm256_cmpeq_epi8(here, mark));
    }
    [[gnu::target("avx2")]] static Mask bits(__m256i low, __m256i high)
    {
        return static_cast<Mask>(static_cast<std::uint32_t>(_mm256_movemask_epi8(low))) |
               static_cast<Mask>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
    }

    PrefixEnd end;
    __m256i lf, cr, mark, before_last, last;
};

#endif

#if defined(ANNOTATE_NEON_KERNEL)

// NEON: 16 bytes a step, in one vector; four bits for each byte. NEON has no
// byte mask like SSE2's: each pair of comparison bytes, shifted right by four
// and narrowed to one byte (vshrn), keeps four bits of each, so that the 16
// bytes make one 64-bit mask.
struct NeonFilter {
    static constexpr std::size_t width = 16;
    static constexpr int bits_per_byte = 4;
    using Mask = std::uint64_t;

    explicit NeonFilter(const PrefixEnd& prefix_end)
        : end(prefix_end), lf(vdupq_n_u8(line_feed)), cr(vdupq_n_u8(carriage_return)), mark(vdupq_n_u8(end_mark)),
          before_last(vdupq_n_u8(static_cast<std::uint8_t>(prefix_end.before_last))),
          last(vdupq_n_u8(static_cast<std::uint8_t>(prefix_end.last)))
    {
    }
    static std::size_t find(const char* bytes, std::size_t size, const char* prefix, std::size_t prefix_size)
    {
        return vector_find<NeonFilter>(bytes, size, prefix, prefix_size);
    }
    bool any(const char* stretch) const { return bits(vorrq_u8(candidate(stretch), lone(stretch))) != 0; }
    StepMasks<Mask> masks(const char* stretch) const { return {bits(candidate(stretch)), bits(lone(stretch))}; }

private:
    static uint8x16_t load(const char* bytes) { return vld1q_u8(reinterpret_cast<const std::uint8_t*>(bytes)); }
    uint8x16_t candidate(const char* at) const
    {
        return vandq_u8(vandq_u8(vceqq_u8(load(at), lf), vceqq_u8(load(at + end.before_last_at), before_last)),
                        vceqq_u8(load(at + end.last_at), last));
    }
    uint8x16_t lone(const char* at) const
    {
        const uint8x16_t here = load(at);
        return vorrq_u8(vbicq_u8(vceqq_u8(here, cr), vceqq_u8(load(at + 1), lf)), vceqq_u8(here, mark));
    }
    static Mask bits(uint8x16_t bytes)
    {
        return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(bytes), 4)), 0);
    }

    PrefixEnd end;
    uint8x16_t lf, cr, mark, before_last, last;
};

#endif

// One row for each kernel, the best first: its name, whether this processor
// runs it, its function. The portable kernel comes last and runs everywhere.
// A vector kernel is a filter and a row here.
struct KernelRow {
    const char* name;
    bool (*runs_here)();
    BlockSearch::Find find;
};

constexpr KernelRow kernel_table[] = {
#if defined(ANNOTATE_X86_64_KERNELS)
    {"avx2", [] { return __builtin_cpu_supports("avx2") != 0; }, Avx2Filter::find},
    {"sse2", [] { return __builtin_cpu_supports("sse2") != 0; }, Sse2Filter::find},
#endif
#if defined(ANNOTATE_NEON_KERNEL)
    {"neon", [] { return true; }, NeonFilter::find},
#endif
    {"portable", [] { return true; }, find_portable},
};

constexpr std::size_t portable_row = std::size(kernel_table) - 1;
static_assert(std::string_view(kernel_table[portable_row].name) == "portable");

// Made once, on the first call: with the kernel chosen, when the first call
// is a choice, or else the best this processor runs.
BlockSearch made_for_this_process(std::optional<BlockSearch::Kernel> choice)
{
    static const BlockSearch made(choice.value_or(BlockSearch::best_here()));
    return made;
}

}  // namespace

const char* BlockSearch::Kernel::name() const
{
    return kernel_table[row_].name;
}

bool BlockSearch::Kernel::runs_here() const
{
    return kernel_table[row_].runs_here();
}

std::span<const BlockSearch::Kernel> BlockSearch::kernels()
{
    static constexpr auto every_row = []<std::size_t... row>(std::index_sequence<row...>) {
        return std::array<Kernel, sizeof...(row)>{Kernel(row)...};
    }(std::make_index_sequence<std::size(kernel_table)>());
    return every_row;
}

std::optional<BlockSearch::Kernel> BlockSearch::kernel_named(std::string_view name)
{
    for (const Kernel kernel : kernels()) {
        if (name == kernel.name()) {
            return kernel;
        }
    }
    return std::nullopt;
}

BlockSearch::Kernel BlockSearch::best_here()
{
    for (const Kernel kernel : kernels()) {
        if (kernel.runs_here()) {
            return kernel;
        }
    }
    return Kernel(portable_row);
}

BlockSearch::BlockSearch(Kernel kernel)
    : kernel_(kernel.runs_here() ? kernel : Kernel(portable_row)), find_(kernel_table[kernel_.row_].find)
{
}

BlockSearch BlockSearch::for_this_process()
{
    return made_for_this_process(std::nullopt);
}

BlockSearch::Kernel BlockSearch::choose_for_this_process(Kernel kernel)
{
    return made_for_this_process(kernel).kernel();
}

}  // namespace annotate::textfiles
