#include "textfiles/block_search.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "textfiles/text_bytes.hpp"

// The x86-64 vector kernels are built with GCC or Clang only: their target
// regions let one binary carry them beside the portable kernel, and the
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
    return from + find_byte({from, static_cast<std::size_t>(end - from)}, byte);
}

bool begins_with(const char* bytes, const char* prefix, std::size_t prefix_size)
{
    return prefix_size == 0 || std::memcmp(bytes, prefix, prefix_size) == 0;
}

// Line by line with the byte search of text_bytes; carriage returns are looked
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
// right before the mark is one at the end of the bytes. Never inlined: the
// vector kernels call it for their last bytes, and inlined there it would
// take their loop's registers.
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

// What a step of a vector filter finds: candidates, the line feeds with the
// prefix's last two bytes where they belong after them, and sure stops,
// where the search stops whatever follows: a carriage return not followed by
// a line feed, and an end mark.
template <typename Vectors>
struct StepMasks {
    typename Vectors::Mask candidates;
    typename Vectors::Mask sure_stops;
};

// The offset of the first stop in a step, or the step's width when there is
// none. Candidates are checked whole, in order, up to the first sure stop.
template <typename Vectors>
std::size_t first_stop(const char* stretch, StepMasks<Vectors> masks, const char* prefix, std::size_t prefix_size)
{
    const std::size_t sure_at =
        masks.sure_stops != 0 ? Vectors::first_offset(masks.sure_stops) : Vectors::lanes * Vectors::per_step;
    for (auto left = masks.candidates; left != 0; left = Vectors::clear_lowest(left)) {
        const std::size_t offset = Vectors::first_offset(left);
        if (offset >= sure_at) {
            break;
        }
        if (begins_with(stretch + offset + 1, prefix, prefix_size)) {
            return offset;
        }
    }
    return sure_at;
}

// The one vector filter, over the vectors of an instruction set. Vectors, the
// instruction set's adapter, gives:
// - Vector, of Vectors::lanes bytes; per_step of them make one step;
// - splat (a byte in every lane), load (unaligned), equal (all bits set where
//   the bytes are equal), bit_and, bit_or, and_not (the first and not the
//   second), any (whether a lane is set);
// - Mask, what mask makes of a step's vectors, in a layout the adapter alone
//   knows, and its two operations: first_offset (the offset in the step of
//   the first set lane; the mask is not empty) and clear_lowest (the mask
//   without that lane).
// A template cannot be given a target of its own, so the filter and its loop
// are inlined into each adapter's find, which is compiled for its
// instruction set, and the adapter's calls with them. Where the ABI of a
// vector depends on the instruction set (x86-64), Vector wraps it in a
// struct, which the filter's functions, compiled for none, may pass.
template <typename Vectors>
class VectorFilter {
public:
    static constexpr std::size_t width = Vectors::lanes * Vectors::per_step;

    [[gnu::always_inline]] explicit VectorFilter(const PrefixEnd& prefix_end)
        : end_(prefix_end), lf_(Vectors::splat(line_feed)), cr_(Vectors::splat(carriage_return)),
          mark_(Vectors::splat(end_mark)), before_last_(Vectors::splat(prefix_end.before_last)),
          last_(Vectors::splat(prefix_end.last))
    {
    }

    // Whether the step holds a candidate or a sure stop.
    [[gnu::always_inline]] bool any(const char* stretch) const
    {
        Vector found = Vectors::bit_or(candidates(stretch), sure_stops(stretch));
        for (std::size_t at = Vectors::lanes; at < width; at += Vectors::lanes) {
            found = Vectors::bit_or(found, Vectors::bit_or(candidates(stretch + at), sure_stops(stretch + at)));
        }
        return Vectors::any(found);
    }

    [[gnu::always_inline]] StepMasks<Vectors> masks(const char* stretch) const
    {
        std::array<Vector, Vectors::per_step> found_candidates;
        std::array<Vector, Vectors::per_step> found_sure_stops;
        for (std::size_t vector = 0; vector < Vectors::per_step; ++vector) {
            found_candidates[vector] = candidates(stretch + vector * Vectors::lanes);
            found_sure_stops[vector] = sure_stops(stretch + vector * Vectors::lanes);
        }
        return {Vectors::mask(found_candidates), Vectors::mask(found_sure_stops)};
    }

private:
    using Vector = typename Vectors::Vector;
    using Mask = typename Vectors::Mask;

    [[gnu::always_inline]] Vector candidates(const char* at) const
    {
        return Vectors::bit_and(Vectors::bit_and(Vectors::equal(Vectors::load(at), lf_),
                                                 Vectors::equal(Vectors::load(at + end_.before_last_at), before_last_)),
                                Vectors::equal(Vectors::load(at + end_.last_at), last_));
    }
    [[gnu::always_inline]] Vector sure_stops(const char* at) const
    {
        const Vector here = Vectors::load(at);
        return Vectors::bit_or(Vectors::and_not(Vectors::equal(here, cr_), Vectors::equal(Vectors::load(at + 1), lf_)),
                               Vectors::equal(here, mark_));
    }

    PrefixEnd end_;
    Vector lf_, cr_, mark_, before_last_, last_;
};

// The vector loop of every kernel: a filter's width a step, up to where its
// loads would run past the block; the rest goes to the portable kernel. A
// filter says whether a step holds anything (any) and, where it does, where
// the search stops in it (masks, then first_stop).
template <typename Vectors>
[[gnu::always_inline]] inline std::size_t vector_find(const char* bytes, std::size_t size, const char* prefix,
                                                      std::size_t prefix_size)
{
    using Filter = VectorFilter<Vectors>;
    constexpr std::size_t width = Filter::width;
    std::size_t i = 0;
    if (prefix_size > 0 && size >= prefix_size + width) {
        const Filter filter{PrefixEnd(prefix, prefix_size)};
        for (; i <= size - prefix_size - width; i += width) {
            if (!filter.any(bytes + i)) {
                continue;
            }
            if (const std::size_t stop = first_stop(bytes + i, filter.masks(bytes + i), prefix, prefix_size);
                stop < width) {
                return i + stop;
            }
        }
    }
    return i + find_portable(bytes + i, size - i, prefix, prefix_size);
}

// The functions from ANNOTATE_TARGET_BEGIN("isa") to ANNOTATE_TARGET_END are
// compiled for that instruction set, whatever the rest of the file is.
#define ANNOTATE_PRAGMA_TEXT(text) _Pragma(#text)
#if defined(__clang__)
#define ANNOTATE_TARGET_BEGIN(isa) \
    ANNOTATE_PRAGMA_TEXT(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define ANNOTATE_TARGET_END _Pragma("clang attribute pop")
#else
#define ANNOTATE_TARGET_BEGIN(isa) _Pragma("GCC push_options") ANNOTATE_PRAGMA_TEXT(GCC target(isa))
#define ANNOTATE_TARGET_END _Pragma("GCC pop_options")
#endif

#if defined(ANNOTATE_X86_64_KERNELS)

// The masks of SSE2 and AVX2: one bit a byte, the first byte lowest.
template <typename Word>
struct BitForEachByte {
    using Mask = Word;
    static std::size_t first_offset(Mask mask) { return static_cast<std::size_t>(std::countr_zero(mask)); }
    static Mask clear_lowest(Mask mask) { return mask & (mask - 1); }
};

ANNOTATE_TARGET_BEGIN("sse2")

// SSE2: steps of two vectors of 16 bytes.
struct Sse2Vectors : BitForEachByte<std::uint32_t> {
    struct Vector {
        __m128i bytes;
    };
    static constexpr std::size_t lanes = 16;
    static constexpr std::size_t per_step = 2;

    static Vector splat(char byte) { return {_mm_set1_epi8(byte)}; }
    static Vector load(const char* at) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))}; }
    static Vector equal(Vector a, Vector b) { return {_mm_cmpeq_epi8(a.bytes, b.bytes)}; }
    static Vector bit_and(Vector a, Vector b) { return {_mm_and_si128(a.bytes, b.bytes)}; }
    static Vector bit_or(Vector a, Vector b) { return {_mm_or_si128(a.bytes, b.bytes)}; }
    static Vector and_not(Vector a, Vector b) { return {_mm_andnot_si128(b.bytes, a.bytes)}; }
    static bool any(Vector v) { return _mm_movemask_epi8(v.bytes) != 0; }
    static Mask mask(const std::array<Vector, per_step>& step)
    {
        return static_cast<Mask>(_mm_movemask_epi8(step[0].bytes)) |
               static_cast<Mask>(static_cast<Mask>(_mm_movemask_epi8(step[1].bytes)) << lanes);
    }

    static std::size_t find(const char* bytes, std::size_t size, const char* prefix, std::size_t prefix_size)
    {
        return vector_find<Sse2Vectors>(bytes, size, prefix, prefix_size);
    }
};

ANNOTATE_TARGET_END
ANNOTATE_TARGET_BEGIN("avx2")

// AVX2: steps of two vectors of 32 bytes.
struct Avx2Vectors : BitForEachByte<std::uint64_t> {
    struct Vector {
        __m256i bytes;
    };
    static constexpr std::size_t lanes = 32;
    static constexpr std::size_t per_step = 2;

    static Vector splat(char byte) { return {_mm256_set1_epi8(byte)}; }
    static Vector load(const char* at) { return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))}; }
    static Vector equal(Vector a, Vector b) { return {_mm256_cmpeq_epi8(a.bytes, b.bytes)}; }
    static Vector bit_and(Vector a, Vector b) { return {_mm256_and_si256(a.bytes, b.bytes)}; }
    static Vector bit_or(Vector a, Vector b) { return {_mm256_or_si256(a.bytes, b.bytes)}; }
    static Vector and_not(Vector a, Vector b) { return {_mm256_andnot_si256(b.bytes, a.bytes)}; }
    static bool any(Vector v) { return _mm256_movemask_epi8(v.bytes) != 0; }
    static Mask mask(const std::array<Vector, per_step>& step)
    {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(step[0].bytes)) |
               static_cast<Mask>(static_cast<Mask>(static_cast<std::uint32_t>(_mm256_movemask_epi8(step[1].bytes)))
                                 << lanes);
    }

    static std::size_t find(const char* bytes, std::size_t size, const char* prefix, std::size_t prefix_size)
    {
        return vector_find<Avx2Vectors>(bytes, size, prefix, prefix_size);
    }
};

ANNOTATE_TARGET_END

#endif

#if defined(ANNOTATE_NEON_KERNEL)

// NEON: steps of one vector of 16 bytes. NEON has no byte mask like SSE2's:
// each pair of comparison bytes, shifted right by four and narrowed to one
// byte (vshrn), keeps four bits of each, so that the 16 bytes make one 64-bit
// word with four bits a byte. The mask keeps the lowest of each four: a
// byte's offset is then its bit's place divided by four.
struct NeonVectors {
    using Vector = uint8x16_t;
    using Mask = std::uint64_t;
    static constexpr std::size_t lanes = 16;
    static constexpr std::size_t per_step = 1;

    static Vector splat(char byte) { return vdupq_n_u8(static_cast<std::uint8_t>(byte)); }
    static Vector load(const char* at) { return vld1q_u8(reinterpret_cast<const std::uint8_t*>(at)); }
    static Vector equal(Vector a, Vector b) { return vceqq_u8(a, b); }
    static Vector bit_and(Vector a, Vector b) { return vandq_u8(a, b); }
    static Vector bit_or(Vector a, Vector b) { return vorrq_u8(a, b); }
    static Vector and_not(Vector a, Vector b) { return vbicq_u8(a, b); }
    static bool any(Vector v) { return four_bits_a_byte(v) != 0; }
    static Mask mask(const std::array<Vector, per_step>& step)
    {
        return four_bits_a_byte(step[0]) & 0x1111111111111111ULL;
    }
    static std::size_t first_offset(Mask mask) { return static_cast<std::size_t>(std::countr_zero(mask)) / 4; }
    static Mask clear_lowest(Mask mask) { return mask & (mask - 1); }

    static std::size_t find(const char* bytes, std::size_t size, const char* prefix, std::size_t prefix_size)
    {
        return vector_find<NeonVectors>(bytes, size, prefix, prefix_size);
    }

private:
    static std::uint64_t four_bits_a_byte(Vector v)
    {
        return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(v), 4)), 0);
    }
};

#endif

// The kernels, one row each, the best on the processors we measured first:
// its name, whether this processor runs it, its function. The portable
// kernel comes last and runs everywhere. A vector kernel is an adapter of its
// vectors and a row here; the tests, the fuzzers and the benchmarks take
// every kernel from this table.
struct KernelRow {
    const char* name;
    bool (*runs_here)();
    BlockSearch::Find find;
};

constexpr KernelRow kernel_table[] = {
#if defined(ANNOTATE_X86_64_KERNELS)
    {"avx2", [] { return __builtin_cpu_supports("avx2") != 0; }, Avx2Vectors::find},
    {"sse2", [] { return __builtin_cpu_supports("sse2") != 0; }, Sse2Vectors::find},
#endif
#if defined(ANNOTATE_NEON_KERNEL)
    {"neon", [] { return true; }, NeonVectors::find},
#endif
    {"portable", [] { return true; }, find_portable},
};

constexpr std::size_t portable_row = std::size(kernel_table) - 1;
static_assert(std::string_view(kernel_table[portable_row].name) == "portable");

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

}  // namespace annotate::textfiles
