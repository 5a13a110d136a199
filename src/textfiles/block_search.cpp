#include "textfiles/block_search.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

// The vector kernels are built for x86-64 with GCC or Clang only: their
// target attributes let one binary carry them beside the portable kernel,
// and the processor is asked at run time which of them it runs.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ANNOTATE_X86_64_KERNELS 1
#include <immintrin.h>
#endif

// Every aarch64 processor has Advanced SIMD (NEON): its kernel needs no
// run-time test.
#if defined(__aarch64__) && defined(__ARM_NEON)
#define ANNOTATE_NEON_KERNEL 1
#include <arm_neon.h>
#endif

namespace annotate::textfiles {

namespace {

constexpr char line_feed = '\n';
constexpr char carriage_return = '\r';
constexpr char end_mark = 0x1A;

using Find = std::size_t (*)(const char*, std::size_t, const char*, std::size_t);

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
// right before the mark is one at the end of the bytes.
std::size_t find_portable(const char* bytes, std::size_t size, const char* prefix, std::size_t prefix_size)
{
    const auto before_mark = static_cast<std::size_t>(next_byte(bytes, bytes + size, end_mark) - bytes);
    return find_before_end_mark(bytes, before_mark, prefix, prefix_size);
}

#if defined(ANNOTATE_X86_64_KERNELS) || defined(ANNOTATE_NEON_KERNEL)

// The first stop within one stretch of a vector kernel, or -1: candidates
// has a bit for each line feed with the prefix's last two bytes where they
// belong after it, lone one for each carriage return not followed by a line
// feed and each end mark; byte k of the stretch is bit k * bits_per_byte.
// Candidates are checked whole, in order, up to the first lone bit.
template <int bits_per_byte>
int first_stop(const char* stretch, std::uint64_t candidates, std::uint64_t lone, const char* prefix,
               std::size_t prefix_size)
{
    const std::uint64_t before_lone = lone != 0 ? (lone & (0 - lone)) - 1 : ~std::uint64_t{0};
    for (std::uint64_t left = candidates & before_lone; left != 0; left &= left - 1) {
        const int at = std::countr_zero(left) / bits_per_byte;
        if (begins_with(stretch + at + 1, prefix, prefix_size)) {
            return at;
        }
    }
    return lone != 0 ? std::countr_zero(lone) / bits_per_byte : -1;
}

// Where the vector filter looks after a line feed: the prefix's last byte
// and the one before it, which tell keys that share their first bytes apart.
// A prefix of one byte is looked at once.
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

#endif

#if defined(ANNOTATE_X86_64_KERNELS)

// The candidates and lone carriage returns of the 16 bytes at stretch.
struct Sse2Filter {
    [[gnu::target("sse2")]] explicit Sse2Filter(const PrefixEnd& prefix_end)
        : end(prefix_end), lf(_mm_set1_epi8(line_feed)), cr(_mm_set1_epi8(carriage_return)),
          mark(_mm_set1_epi8(end_mark)), before_last(_mm_set1_epi8(prefix_end.before_last)),
          last(_mm_set1_epi8(prefix_end.last))
    {
    }
    [[gnu::target("sse2")]] static __m128i load(const char* bytes)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    }
    [[gnu::target("sse2")]] void apply(const char* stretch, __m128i& candidate, __m128i& lone) const
    {
        const __m128i here = load(stretch);
        const __m128i next = load(stretch + 1);
        candidate = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(here, lf),
                                                _mm_cmpeq_epi8(load(stretch + end.before_last_at), before_last)),
                                  _mm_cmpeq_epi8(load(stretch + end.last_at), last));
        lone = _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(here, cr)),
                            _mm_cmpeq_epi8(here, mark));
    }
    // One bit for each byte of the two halves, the lower half first.
    [[gnu::target("sse2")]] static std::uint64_t mask(__m128i low, __m128i high)
    {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(low))) |
               static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(high))) << 16;
    }

    PrefixEnd end;
    __m128i lf, cr, mark, before_last, last;
};

// The same filter as the AVX2 kernel, 32 bytes at a time in two halves.
[[gnu::target("sse2")]] std::size_t find_sse2(const char* bytes, std::size_t size, const char* prefix,
                                              std::size_t prefix_size)
{
    constexpr std::size_t width = 32;
    std::size_t i = 0;
    if (prefix_size > 0 && size >= prefix_size + width) {
        const Sse2Filter filter{PrefixEnd(prefix, prefix_size)};
        for (; i <= size - prefix_size - width; i += width) {
            __m128i candidate_low, lone_low, candidate_high, lone_high;
            filter.apply(bytes + i, candidate_low, lone_low);
            filter.apply(bytes + i + 16, candidate_high, lone_high);
            const __m128i any = _mm_or_si128(_mm_or_si128(candidate_low, lone_low), _mm_or_si128(candidate_high, lone_high));
            if (_mm_movemask_epi8(any) == 0) {
                continue;
            }
            const int stop = first_stop<1>(bytes + i, Sse2Filter::mask(candidate_low, candidate_high),
                                        Sse2Filter::mask(lone_low, lone_high), prefix, prefix_size);
            if (stop >= 0) {
                return i + static_cast<std::size_t>(stop);
            }
        }
    }
    return i + find_portable(bytes + i, size - i, prefix, prefix_size);
}

// The candidates and lone carriage returns of the 32 bytes at stretch.
struct Avx2Filter {
    [[gnu::target("avx2")]] explicit Avx2Filter(const PrefixEnd& prefix_end)
        : end(prefix_end), lf(_mm256_set1_epi8(line_feed)), cr(_mm256_set1_epi8(carriage_return)),
          mark(_mm256_set1_epi8(end_mark)), before_last(_mm256_set1_epi8(prefix_end.before_last)),
          last(_mm256_set1_epi8(prefix_end.last))
    {
    }
    [[gnu::target("avx2")]] static __m256i load(const char* bytes)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    }
    [[gnu::target("avx2")]] void apply(const char* stretch, __m256i& candidate, __m256i& lone) const
    {
        const __m256i here = load(stretch);
        const __m256i next = load(stretch + 1);
        candidate = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(here, lf),
                                                      _mm256_cmpeq_epi8(load(stretch + end.before_last_at), before_last)),
                                     _mm256_cmpeq_epi8(load(stretch + end.last_at), last));
        lone = _mm256_or_si256(_mm256_andnot_si256(_mm256_cmpeq_epi8(next, lf), _mm256_cmpeq_epi8(here, cr)),
                               _mm256_cmpeq_epi8(here, mark));
    }
    [[gnu::target("avx2")]] static std::uint64_t mask(__m256i low, __m256i high)
    {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(low))) |
               static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(high))) << 32;
    }

    PrefixEnd end;
    __m256i lf, cr, mark, before_last, last;
};

// A line feed here and the prefix's last two bytes where they end after it:
// 64 positions at a time, each candidate then checked whole. The same pass
// marks carriage returns not followed by a line feed. The last few bytes,
// where the loads would run past the block, go to the portable kernel.
[[gnu::target("avx2")]] std::size_t find_avx2(const char* bytes, std::size_t size, const char* prefix,
                                              std::size_t prefix_size)
{
    constexpr std::size_t width = 64;
    std::size_t i = 0;
    if (prefix_size > 0 && size >= prefix_size + width) {
        const Avx2Filter filter{PrefixEnd(prefix, prefix_size)};
        for (; i <= size - prefix_size - width; i += width) {
            __m256i candidate_low, lone_low, candidate_high, lone_high;
            filter.apply(bytes + i, candidate_low, lone_low);
            filter.apply(bytes + i + 32, candidate_high, lone_high);
            const __m256i any =
                _mm256_or_si256(_mm256_or_si256(candidate_low, lone_low), _mm256_or_si256(candidate_high, lone_high));
            if (_mm256_testz_si256(any, any) != 0) {
                continue;
            }
            const int stop = first_stop<1>(bytes + i, Avx2Filter::mask(candidate_low, candidate_high),
                                        Avx2Filter::mask(lone_low, lone_high), prefix, prefix_size);
            if (stop >= 0) {
                return i + static_cast<std::size_t>(stop);
            }
        }
    }
    return i + find_portable(bytes + i, size - i, prefix, prefix_size);
}

bool processor_has(BlockSearch::Kernel kernel)
{
    switch (kernel) {
    case BlockSearch::Kernel::portable:
        return true;
    case BlockSearch::Kernel::sse2:
        return __builtin_cpu_supports("sse2");
    case BlockSearch::Kernel::avx2:
        return __builtin_cpu_supports("avx2");
    case BlockSearch::Kernel::neon:
        return false;
    }
    return false;
}

Find function_of(BlockSearch::Kernel kernel)
{
    switch (kernel) {
    case BlockSearch::Kernel::portable:
        break;
    case BlockSearch::Kernel::sse2:
        return find_sse2;
    case BlockSearch::Kernel::avx2:
        return find_avx2;
    case BlockSearch::Kernel::neon:
        break;
    }
    return find_portable;
}

#elif defined(ANNOTATE_NEON_KERNEL)

// The candidates and lone carriage returns of the 16 bytes at stretch.
struct NeonFilter {
    explicit NeonFilter(const PrefixEnd& prefix_end)
        : end(prefix_end), lf(vdupq_n_u8(line_feed)), cr(vdupq_n_u8(carriage_return)), mark(vdupq_n_u8(end_mark)),
          before_last(vdupq_n_u8(static_cast<std::uint8_t>(prefix_end.before_last))),
          last(vdupq_n_u8(static_cast<std::uint8_t>(prefix_end.last)))
    {
    }
    static uint8x16_t load(const char* bytes) { return vld1q_u8(reinterpret_cast<const std::uint8_t*>(bytes)); }
    void apply(const char* stretch, uint8x16_t& candidate, uint8x16_t& lone) const
    {
        const uint8x16_t here = load(stretch);
        const uint8x16_t next = load(stretch + 1);
        candidate = vandq_u8(vandq_u8(vceqq_u8(here, lf), vceqq_u8(load(stretch + end.before_last_at), before_last)),
                             vceqq_u8(load(stretch + end.last_at), last));
        lone = vorrq_u8(vbicq_u8(vceqq_u8(here, cr), vceqq_u8(next, lf)), vceqq_u8(here, mark));
    }
    // NEON has no byte mask like SSE2's: each pair of bytes, shifted right by
    // four and narrowed to one byte, keeps four bits of each, so that a 64-bit
    // mask holds the 16 bytes, four bits each.
    static std::uint64_t nibbles(uint8x16_t bytes)
    {
        return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(bytes), 4)), 0);
    }
    // One bit of each byte's four, for the stops counted bit by bit.
    static std::uint64_t mask(uint8x16_t bytes) { return nibbles(bytes) & 0x1111111111111111; }

    PrefixEnd end;
    uint8x16_t lf, cr, mark, before_last, last;
};

// Four stretches of 16 bytes a step, tested together; a step with a stop in
// it is taken stretch by stretch.
std::size_t find_neon(const char* bytes, std::size_t size, const char* prefix, std::size_t prefix_size)
{
    constexpr std::size_t stretch = 16;
    constexpr std::size_t stretches = 4;
    constexpr std::size_t width = stretch * stretches;
    std::size_t i = 0;
    if (prefix_size > 0 && size >= prefix_size + width) {
        const NeonFilter filter{PrefixEnd(prefix, prefix_size)};
        for (; i <= size - prefix_size - width; i += width) {
            uint8x16_t candidate, lone;
            uint8x16_t any = vdupq_n_u8(0);
            for (std::size_t k = 0; k < stretches; ++k) {
                filter.apply(bytes + i + k * stretch, candidate, lone);
                any = vorrq_u8(any, vorrq_u8(candidate, lone));
            }
            if (NeonFilter::nibbles(any) == 0) {
                continue;
            }
            // Rare enough to be filtered again, rather than kept from above.
            for (std::size_t k = 0; k < stretches; ++k) {
                filter.apply(bytes + i + k * stretch, candidate, lone);
                const int stop = first_stop<4>(bytes + i + k * stretch, NeonFilter::mask(candidate),
                                               NeonFilter::mask(lone), prefix, prefix_size);
                if (stop >= 0) {
                    return i + k * stretch + static_cast<std::size_t>(stop);
                }
            }
        }
    }
    return i + find_portable(bytes + i, size - i, prefix, prefix_size);
}

bool processor_has(BlockSearch::Kernel kernel)
{
    return kernel == BlockSearch::Kernel::portable || kernel == BlockSearch::Kernel::neon;
}

Find function_of(BlockSearch::Kernel kernel)
{
    return kernel == BlockSearch::Kernel::neon ? find_neon : find_portable;
}

#else

bool processor_has(BlockSearch::Kernel kernel)
{
    return kernel == BlockSearch::Kernel::portable;
}

Find function_of(BlockSearch::Kernel)
{
    return find_portable;
}

#endif

BlockSearch::Kernel fastest_kernel()
{
    BlockSearch::Kernel fastest = BlockSearch::Kernel::portable;
    for (const BlockSearch::Kernel kernel : BlockSearch::all_kernels) {
        if (processor_has(kernel)) {
            fastest = kernel;  // listed from the slowest to the fastest
        }
    }
    return fastest;
}

}  // namespace

BlockSearch::BlockSearch(Kernel kernel)
    : kernel_(processor_has(kernel) ? kernel : Kernel::portable), find_(function_of(kernel_))
{
}

BlockSearch BlockSearch::for_this_process(std::optional<Kernel> first_choice)
{
    static const BlockSearch chosen(first_choice.value_or(fastest_kernel()));
    return chosen;
}

bool BlockSearch::runs_here(Kernel kernel)
{
    return processor_has(kernel);
}

const char* BlockSearch::name_of(Kernel kernel)
{
    switch (kernel) {
    case Kernel::portable:
        return "portable";
    case Kernel::sse2:
        return "sse2";
    case Kernel::avx2:
        return "avx2";
    case Kernel::neon:
        return "neon";
    }
    return "unknown";
}

}  // namespace annotate::textfiles
