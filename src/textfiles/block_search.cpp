#include "textfiles/block_search.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>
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
// it, sure_stops for each byte where the search stops whatever follows: a
// carriage return not followed by a line feed, and an end mark. Each byte has
// Filter::bits_per_byte bits, all set or all clear, the first byte lowest.
template <typename Mask>
struct StepMasks {
    Mask candidates;
    Mask sure_stops;
};

// The first stop within one step of a vector kernel, or -1. Candidates are
// checked whole, in order, up to the first sure stop.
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
    const Mask sure_stops = masks.sure_stops & lowest_bits;
    const Mask before_sure_stop =
        sure_stops != 0 ? static_cast<Mask>((sure_stops & (0 - sure_stops)) - 1) : static_cast<Mask>(~Mask{0});
    for (Mask left = candidates & before_sure_stop; left != 0; left &= left - 1) {
        const int at = std::countr_zero(left) / bits;
        if (begins_with(stretch + at + 1, prefix, prefix_size)) {
            return at;
        }
    }
    return sure_stops != 0 ? std::countr_zero(sure_stops) / bits : -1;
}

// The one vector filter, over the vectors of an instruction set. Vectors, the
// instruction set's adapter, gives:
// - Vector, of Vectors::lanes bytes; per_step of them make one step;
// - bits_per_byte, the bits of each byte in a mask;
// - splat (a byte in every lane), load (unaligned), equal (all bits set where
//   the bytes are equal), both (and), either (or), but_not (the first and not
//   the second), mask (each byte's bits, the first byte lowest).
// A template cannot be given a target per instruction set, so each adapter's
// entry point, compiled for its instruction set, takes the filter and its
// loop inline, and the adapter's calls with them. Where the ABI of a vector
// depends on the instruction set (x86-64), the adapter's Vector wraps it in a
// struct, which the filter's functions, compiled for none, may pass.
template <typename Vectors>
class VectorFilter {
public:
    static constexpr std::size_t width = Vectors::lanes * Vectors::per_step;
    static constexpr int bits_per_byte = Vectors::bits_per_byte;
    static_assert(width * bits_per_byte <= 64, "a step's mask fits 64 bits");
    using Mask = std::conditional_t<width * bits_per_byte <= 32, std::uint32_t, std::uint64_t>;

    [[gnu::always_inline]] explicit VectorFilter(const PrefixEnd& prefix_end)
        : end_(prefix_end), lf_(Vectors::splat(line_feed)), cr_(Vectors::splat(carriage_return)),
          mark_(Vectors::splat(end_mark)), before_last_(Vectors::splat(prefix_end.before_last)),
          last_(Vectors::splat(prefix_end.last))
    {
    }

    // Whether the step holds a candidate or a sure stop.
    [[gnu::always_inline]] bool any(const char* stretch) const
    {
        Vector found = Vectors::either(candidates(stretch), sure_stops(stretch));
        for (std::size_t at = Vectors::lanes; at < width; at += Vectors::lanes) {
            found = Vectors::either(found, Vectors::either(candidates(stretch + at), sure_stops(stretch + at)));
        }
        return Vectors::mask(found) != 0;
    }

    [[gnu::always_inline]] StepMasks<Mask> masks(const char* stretch) const
    {
        StepMasks<Mask> masks{0, 0};
        for (std::size_t at = 0; at < width; at += Vectors::lanes) {
            const auto shift = static_cast<int>(at) * bits_per_byte;
            masks.candidates |= static_cast<Mask>(static_cast<Mask>(Vectors::mask(candidates(stretch + at))) << shift);
            masks.sure_stops |= static_cast<Mask>(static_cast<Mask>(Vectors::mask(sure_stops(stretch + at))) << shift);
        }
        return masks;
    }

private:
    using Vector = typename Vectors::Vector;

    [[gnu::always_inline]] Vector candidates(const char* at) const
    {
        return Vectors::both(Vectors::both(Vectors::equal(Vectors::load(at), lf_),
                                           Vectors::equal(Vectors::load(at + end_.before_last_at), before_last_)),
                             Vectors::equal(Vectors::load(at + end_.last_at), last_));
    }
    [[gnu::always_inline]] Vector sure_stops(const char* at) const
    {
        const Vector here = Vectors::load(at);
        return Vectors::either(Vectors::but_not(Vectors::equal(here, cr_), Vectors::equal(Vectors::load(at + 1), lf_)),
                               Vectors::equal(here, mark_));
    }

    PrefixEnd end_;
    Vector lf_, cr_, mark_, before_last_, last_;
};

// The vector loop of every kernel: a filter's width a step, up to where its
// loads would run past the block; the rest goes to the portable kernel. A
// filter says whether a step holds anything (any) and, where it does, what
// (masks).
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
            const int stop = first_stop<Filter>(bytes + i, filter.masks(bytes + i), prefix, prefix_size);
            if (stop >= 0) {
                return i + static_cast<std::size_t>(stop);
            }
        }
    }
    return i + find_portable(bytes + i, size - i, prefix, prefix_size);
}

#if defined(ANNOTATE_X86_64_KERNELS)

// SSE2: steps of two vectors of 16 bytes; one bit for each byte.
struct Sse2Vectors {
    struct Vector {
        __m128i bytes;
    };
    static constexpr std::size_t lanes = 16;
    static constexpr std::size_t per_step = 2;
    static constexpr int bits_per_byte = 1;

    [[gnu::target("sse2")]] static Vector splat(char byte) { return {_mm_set1_epi8(byte)}; }
    [[gnu::target("sse2")]] static Vector load(const char* at)
    {
        return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))};
    }
    [[gnu::target("sse2")]] static Vector equal(Vector a, Vector b) { return {_mm_cmpeq_epi8(a.bytes, b.bytes)}; }
    [[gnu::target("sse2")]] static Vector both(Vector a, Vector b) { return {_mm_and_si128(a.bytes, b.bytes)}; }
    [[gnu::target("sse2")]] static Vector either(Vector a, Vector b) { return {_mm_or_si128(a.bytes, b.bytes)}; }
    [[gnu::target("sse2")]] static Vector but_not(Vector a, Vector b) { return {_mm_andnot_si128(b.bytes, a.bytes)}; }
    [[gnu::target("sse2")]] static std::uint32_t mask(Vector v)
    {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(v.bytes));
    }

    [[gnu::target("sse2")]] static std::size_t find(const char* bytes, std::size_t size, const char* prefix,
                                                  std::size_t prefix_size)
    {
        return vector_find<Sse2Vectors>(bytes, size, prefix, prefix_size);
    }
};

// AVX2: steps of two vectors of 32 bytes; one bit for each byte.
struct Avx2Vectors {
    struct Vector {
        __m256i bytes;
    };
    static constexpr std::size_t lanes = 32;
    static constexpr std::size_t per_step = 2;
    static constexpr int bits_per_byte = 1;

    [[gnu::target("avx2")]] static Vector splat(char byte) { return {_mm256_set1_epi8(byte)}; }
    [[gnu::target("avx2")]] static Vector load(const char* at)
    {
        return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))};
    }
    [[gnu::target("avx2")]] static Vector equal(Vector a, Vector b) { return {_mm256_cmpeq_epi8(a.bytes, b.bytes)}; }
    [[gnu::target("avx2")]] static Vector both(Vector a, Vector b) { return {_mm256_and_si256(a.bytes, b.bytes)}; }
    [[gnu::target("avx2")]] static Vector either(Vector a, Vector b) { return {_mm256_or_si256(a.bytes, b.bytes)}; }
    [[gnu::target("avx2")]] static Vector but_not(Vector a, Vector b)
    {
        return {_mm256_andnot_si256(b.bytes, a.bytes)};
    }
    [[gnu::target("avx2")]] static std::uint32_t mask(Vector v)
    {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(v.bytes));
    }

    [[gnu::target("avx2")]] static std::size_t find(const char* bytes, std::size_t size, const char* prefix,
                                                  std::size_t prefix_size)
    {
        return vector_find<Avx2Vectors>(bytes, size, prefix, prefix_size);
    }
};

#endif

#if defined(ANNOTATE_NEON_KERNEL)

// NEON: steps of one vector of 16 bytes; four bits for each byte. NEON has
// no byte mask like SSE2's: each pair of comparison bytes, shifted right by
// four and narrowed to one byte (vshrn), keeps four bits of each, so that
// the 16 bytes make one 64-bit mask.
struct NeonVectors {
    using Vector = uint8x16_t;
    static constexpr std::size_t lanes = 16;
    static constexpr std::size_t per_step = 1;
    static constexpr int bits_per_byte = 4;

    static Vector splat(char byte) { return vdupq_n_u8(static_cast<std::uint8_t>(byte)); }
    static Vector load(const char* at) { return vld1q_u8(reinterpret_cast<const std::uint8_t*>(at)); }
    static Vector equal(Vector a, Vector b) { return vceqq_u8(a, b); }
    static Vector both(Vector a, Vector b) { return vandq_u8(a, b); }
    static Vector either(Vector a, Vector b) { return vorrq_u8(a, b); }
    static Vector but_not(Vector a, Vector b) { return vbicq_u8(a, b); }
    static std::uint64_t mask(Vector v)
    {
        return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(v), 4)), 0);
    }

    static std::size_t find(const char* bytes, std::size_t size, const char* prefix, std::size_t prefix_size)
    {
        return vector_find<NeonVectors>(bytes, size, prefix, prefix_size);
    }
};

#endif

// One row for each kernel, the best first: its name, whether this processor
// runs it, its function. The portable kernel comes last and runs everywhere.
// A vector kernel is an adapter of its vectors and a row here.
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
