#include "textfiles/block_search.hpp"

#include <algorithm>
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
std::size_t find_or_end_mark(const char* bytes, std::size_t size, const char* prefix, std::size_t prefix_size)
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
    return find_or_end_mark(bytes, before_mark, prefix, prefix_size);
}

// The vector kernels share one loop, over an adapter of each instruction
// set's vectors. For each byte a filter folds, by XOR, OR and unsigned
// minimum, what the search looks for into one byte that is zero where a
// candidate or a sure stop lies; two vectors are joined by minimum and tested
// once, and only a step that holds a zero is looked at exactly. Candidates
// are line feeds with the prefix's last byte and the one before it where
// they belong after them (those tell apart keys that share their first
// bytes); sure stops are where the search stops whatever follows: a carriage
// return not followed by a line feed, and an end mark.
//
// The loop reads each vector once, from an address that is a multiple of its
// size, and takes the bytes one or more places on from it and the next
// vector by shuffles, or some of them by loads where the adapter says so:
// shuffles and loads then share the work, while loads alone would cross a
// cache line three times in four. The offsets are fixed at compile time, so
// the loop is built for each prefix size up to widest_shift; a longer prefix
// is filtered on its bytes at those offsets, and every candidate is checked
// whole.
//
// Without ternary logic the fold takes more operations than compares do, so
// an adapter may compare instead (all bits set where a candidate or a stop
// lies, joined by OR); and where a shuffle costs more than a load, it may
// load the neighbouring bytes again (measured: docs/performance.md).
constexpr std::size_t widest_shift = 16;

// Vectors, the adapter, gives:
// - Vector, of Vectors::lanes bytes (at least widest_shift), and its Mask, one
//   flag a lane in a layout the adapter alone knows, with first_offset (the
//   lane of the lowest flag; the mask is not empty) and clear_lowest;
// - splat (a byte in every lane), load (unaligned), load_aligned;
// - shift_in<k>(here, next, at): the lanes that start k bytes into here and
//   go on into next, k from 1 to widest_shift, where here was loaded from at;
//   shifts_by_loads, where it loads them from there, so that the last bytes
//   cannot be followed by zeros in a register; loads_after_and_last, where
//   the loop loads the bytes one place on and at the last filtered offset
//   wherever the bytes after the vector may be read, and takes only the
//   others by shift_in;
// - join, which keeps what either vector marks, and marked, the mask of the
//   lanes a vector marks;
// - either bit_xor, or_xor (a | (b ^ c)), min and subtract_saturated, all
//   unsigned, for the fold, which marks with zeros, and optionally
//   sure_stops(here, followed), zero exactly at the sure stops, where
//   followed is one where a line feed follows and zero elsewhere;
// - or compare(here, after, before_last, last, needles), the candidates and
//   sure stops of here from its neighbours, marked as the adapter chooses;
// - name and runs_here, for its row in the kernel table.
// A template cannot be given a target of its own, so the loop is inlined into
// each adapter's find, which is compiled for its instruction set, and the
// adapter's operations with it. Where the ABI of a vector depends on the
// instruction set (x86-64), Vector wraps it in a struct, which the loop's
// functions, compiled for none, may pass.
template <typename Vectors>
struct Needles {
    using Vector = typename Vectors::Vector;
    Vector line_feed, carriage_return, end_mark, one, before_last, last;
};

// Where the filter looks after a line feed; a prefix of one byte is looked at
// once.
template <std::size_t Filtered>
struct FilteredBytes {
    static constexpr std::size_t last_at = Filtered;
    static constexpr std::size_t before_last_at = Filtered > 1 ? Filtered - 1 : 1;
};

template <typename Vectors, std::size_t Filtered>
[[gnu::always_inline]] inline Needles<Vectors> needles_of(const char* prefix)
{
    using At = FilteredBytes<Filtered>;
    return {Vectors::splat(line_feed),
            Vectors::splat(carriage_return),
            Vectors::splat(end_mark),
            Vectors::splat(1),
            Vectors::splat(prefix[At::before_last_at - 1]),
            Vectors::splat(prefix[At::last_at - 1])};
}

// One vector's bytes filtered: where a candidate lies, and where a sure stop
// lies, each marked as the adapter marks (zero, where it folds).
template <typename Vectors>
struct Marks {
    typename Vectors::Vector candidates;
    typename Vectors::Vector stops;
};

// The lanes that start k bytes into here: loaded from at + k where the
// adapter loads that neighbour and Loads lets the bytes after here be read,
// taken by shift_in otherwise.
template <typename Vectors, std::size_t Filtered, bool Loads, std::size_t k>
[[gnu::always_inline]] inline typename Vectors::Vector neighbour(const char* at, typename Vectors::Vector here,
                                                                 typename Vectors::Vector next)
{
    if constexpr (Loads && requires { Vectors::loads_after_and_last; } &&
                  (k == 1 || k == FilteredBytes<Filtered>::last_at)) {
        return Vectors::load(at + k);
    } else {
        return Vectors::template shift_in<k>(here, next, at);
    }
}

template <typename Vectors, std::size_t Filtered, bool Loads>
[[gnu::always_inline]] inline Marks<Vectors> filter(const char* at, typename Vectors::Vector here,
                                                   typename Vectors::Vector next, const Needles<Vectors>& needles)
{
    using At = FilteredBytes<Filtered>;
    using V = Vectors;
    const auto after = neighbour<V, Filtered, Loads, 1>(at, here, next);
    const auto before_last = neighbour<V, Filtered, Loads, At::before_last_at>(at, here, next);
    const auto last = neighbour<V, Filtered, Loads, At::last_at>(at, here, next);
    if constexpr (requires { V::compare(here, after, before_last, last, needles); }) {
        return V::compare(here, after, before_last, last, needles);
    } else {
        const auto line_feeds = V::bit_xor(here, needles.line_feed);
        const auto candidates =
            V::or_xor(V::or_xor(line_feeds, before_last, needles.before_last), last, needles.last);
        const auto followed = V::subtract_saturated(needles.one, V::bit_xor(after, needles.line_feed));
        if constexpr (requires { V::sure_stops(here, followed); }) {
            return {candidates, V::sure_stops(here, followed)};
        } else {
            return {candidates,
                    V::min(V::or_xor(followed, here, needles.carriage_return), V::bit_xor(here, needles.end_mark))};
        }
    }
}

// The offset of the first stop in one vector's lanes at stretch, or
// Vectors::lanes when there is none. Candidates are checked whole, in order,
// up to the first sure stop; the search's bytes end at end. A prefix shorter
// than the widest shift is Filtered bytes long, and compared as a size known
// when compiled, without a call.
template <typename Vectors, std::size_t Filtered>
std::size_t first_stop(const char* stretch, typename Vectors::Mask candidates, typename Vectors::Mask sure_stops,
                       const char* end, const char* prefix, std::size_t prefix_size)
{
    const std::size_t sure_at = sure_stops != 0 ? Vectors::first_offset(sure_stops) : Vectors::lanes;
    for (auto left = candidates; left != 0; left = Vectors::clear_lowest(left)) {
        const std::size_t offset = Vectors::first_offset(left);
        if (offset >= sure_at) {
            break;
        }
        const std::size_t size = Filtered < widest_shift ? Filtered : prefix_size;
        if (size < static_cast<std::size_t>(end - (stretch + offset)) &&
            std::memcmp(stretch + offset + 1, prefix, size) == 0) {
            return offset;
        }
    }
    return sure_at;
}

// How many vectors a step takes before its one test: two, or the adapter's
// step_vectors, where more were measured to cost less (docs/performance.md).
template <typename Vectors>
constexpr std::size_t step_vectors_of()
{
    if constexpr (requires { Vectors::step_vectors; }) {
        return Vectors::step_vectors;
    } else {
        return 2;
    }
}

// A step's vectors, and the one after them for the bytes that follow.
template <typename Vectors>
using StepVectors = std::array<typename Vectors::Vector, step_vectors_of<Vectors>() + 1>;

// A step's vectors loaded from at (aligned when Aligned), the first given
// as first, the one after them as after. Unrolled by recursion rather than
// by lambdas, which would not be compiled for the adapter's instruction set.
template <typename Vectors, bool Aligned, std::size_t From = 1>
[[gnu::always_inline]] inline void load_into(StepVectors<Vectors>& vectors, const char* at)
{
    if constexpr (From < step_vectors_of<Vectors>()) {
        vectors[From] = Aligned ? Vectors::load_aligned(at + From * Vectors::lanes)
                                : Vectors::load(at + From * Vectors::lanes);
        load_into<Vectors, Aligned, From + 1>(vectors, at);
    }
}

template <typename Vectors, bool Aligned>
[[gnu::always_inline]] inline StepVectors<Vectors> step_vectors(const char* at, typename Vectors::Vector first,
                                                                typename Vectors::Vector after)
{
    StepVectors<Vectors> vectors;
    vectors[0] = first;
    load_into<Vectors, Aligned>(vectors, at);
    vectors[step_vectors_of<Vectors>()] = after;
    return vectors;
}

// A step's marks, a vector each.
template <typename Vectors>
using StepMarks = std::array<Marks<Vectors>, step_vectors_of<Vectors>()>;

template <typename Vectors, std::size_t Filtered, bool Loads, std::size_t From = 0>
[[gnu::always_inline]] inline void filter_into(StepMarks<Vectors>& marks, const char* stretch,
                                               const StepVectors<Vectors>& vectors, const Needles<Vectors>& needles)
{
    if constexpr (From < step_vectors_of<Vectors>()) {
        marks[From] = filter<Vectors, Filtered, Loads>(stretch + From * Vectors::lanes, vectors[From],
                                                       vectors[From + 1], needles);
        filter_into<Vectors, Filtered, Loads, From + 1>(marks, stretch, vectors, needles);
    }
}

// The first stop in the vectors from From on, exactly, as an offset from
// stretch; the step's width when there is none.
template <typename Vectors, std::size_t Filtered, std::size_t From = 0>
[[gnu::always_inline]] inline std::size_t first_step_stop(const StepMarks<Vectors>& marks, const char* stretch, const char* end, const char* prefix,
                            std::size_t prefix_size)
{
    constexpr std::size_t lanes = Vectors::lanes;
    if constexpr (From == step_vectors_of<Vectors>()) {
        return From * lanes;
    } else {
        const std::size_t stop =
            first_stop<Vectors, Filtered>(stretch + From * lanes, Vectors::marked(marks[From].candidates),
                                          Vectors::marked(marks[From].stops), end, prefix, prefix_size);
        if (stop < lanes) {
            return From * lanes + stop;
        }
        return first_step_stop<Vectors, Filtered, From + 1>(marks, stretch, end, prefix, prefix_size);
    }
}

// The marks of vectors from From to To joined, in halves.
template <typename Vectors, std::size_t From, std::size_t To, std::size_t Count>
[[gnu::always_inline]] inline typename Vectors::Vector joined(const std::array<Marks<Vectors>, Count>& marks)
{
    if constexpr (To - From == 1) {
        return Vectors::join(marks[From].candidates, marks[From].stops);
    } else {
        constexpr std::size_t middle = From + (To - From) / 2;
        return Vectors::join(joined<Vectors, From, middle>(marks), joined<Vectors, middle, To>(marks));
    }
}

// The loop's step: its vectors from stretch, with the one after them for the
// bytes that follow, which may be read from memory too unless Loads is false
// (the last step, whose next vector is zeros past the bytes' end). The offset
// of the first stop in them, or the step's width when there is none.
template <typename Vectors, std::size_t Filtered, bool Loads = true>
[[gnu::always_inline]] inline std::size_t step_stop(const char* stretch, const StepVectors<Vectors>& vectors,
                                                    const Needles<Vectors>& needles, const char* end,
                                                    const char* prefix, std::size_t prefix_size)
{
    using V = Vectors;
    constexpr std::size_t lanes = V::lanes;
    constexpr std::size_t count = step_vectors_of<V>();
    StepMarks<V> marks;
    filter_into<V, Filtered, Loads>(marks, stretch, vectors, needles);
    if (V::marked(joined<V, 0, count>(marks)) == 0) [[likely]] {
        return count * lanes;
    }
    return first_step_stop<V, Filtered>(marks, stretch, end, prefix, prefix_size);
}

// The bytes from at on, fewer than a step reaches. Two steps that end with
// the bytes take them, the last with zero bytes after it, which are no stop
// and no line feed: they look at some bytes again, which hold no stop. Fewer
// bytes than two steps take go to a copy followed by zero bytes, and what a
// prefix longer than a vector leaves to the portable search.
template <typename Vectors, std::size_t Filtered>
[[gnu::always_inline]] inline std::size_t tail_stop(const char* bytes, std::size_t size, std::size_t at,
                                                    const Needles<Vectors>& needles, const char* prefix,
                                                    std::size_t prefix_size)
{
    using V = Vectors;
    constexpr std::size_t lanes = V::lanes;
    constexpr std::size_t width = step_vectors_of<V>() * lanes;
    constexpr bool shifts_by_loads = requires { V::shifts_by_loads; };
    const char* const end = bytes + size;
    if (!shifts_by_loads && prefix_size <= lanes && size >= 2 * width) {
        if (size - at > width) {
            const char* const first = end - 2 * width;
            if (const std::size_t stop = step_stop<V, Filtered>(
                    first, step_vectors<V, false>(first, V::load(first), V::load(first + width)), needles, end,
                    prefix, prefix_size);
                stop < width) {
                return size - 2 * width + stop;
            }
        }
        const char* const last = end - width;
        const std::size_t stop = step_stop<V, Filtered, false>(
            last, step_vectors<V, false>(last, V::load(last), V::splat(0)), needles, end, prefix, prefix_size);
        return size - width + std::min(stop, width);
    }
    const std::size_t rest = size - at;
    if (rest > 2 * width) {
        return at + find_portable(bytes + at, rest, prefix, prefix_size);
    }
    char copy[2 * width + lanes];
    std::memcpy(copy, bytes + at, rest);
    std::memset(copy + rest, 0, sizeof copy - rest);
    for (std::size_t from = 0; from < rest; from += width) {
        const char* const stretch = copy + from;
        if (const std::size_t stop = step_stop<V, Filtered>(
                stretch, step_vectors<V, false>(stretch, V::load(stretch), V::load(stretch + width)), needles,
                copy + rest, prefix, prefix_size);
            stop < width) {
            return at + from + stop;
        }
    }
    return size;
}

// The vector loop of every kernel, for a prefix of at least one byte. The
// first step loads from the bytes' start; the next one starts at the last
// multiple of the vectors' size within it, so that it looks at a few bytes
// again, which hold no stop, and the loop then carries the vector after a
// step over as the next step's first.
template <typename Vectors, std::size_t Filtered>
[[gnu::always_inline]] inline std::size_t fold_find(const char* bytes, std::size_t size, const char* prefix,
                                                    std::size_t prefix_size)
{
    using V = Vectors;
    constexpr std::size_t lanes = V::lanes;
    constexpr std::size_t width = step_vectors_of<V>() * lanes;
    const Needles<V> needles = needles_of<V, Filtered>(prefix);
    const char* const end = bytes + size;
    // A step looks at its width, the vector after it and the prefix after its last byte.
    const std::size_t reach = width + std::max(lanes, prefix_size);
    if (size < reach) {
        return tail_stop<V, Filtered>(bytes, size, 0, needles, prefix, prefix_size);
    }
    if (const std::size_t stop =
            step_stop<V, Filtered>(bytes, step_vectors<V, false>(bytes, V::load(bytes), V::load(bytes + width)),
                                   needles, end, prefix, prefix_size);
        stop < width) {
        return stop;
    }
    const char* const last_step = end - reach;
    const char* step = bytes + width - reinterpret_cast<std::uintptr_t>(bytes) % lanes;
    if (step <= last_step) {
        typename V::Vector here = V::load_aligned(step);
        do {
            // An adapter that loads the neighbouring bytes uses no next:
            // its first vector is loaded here, not carried over in a copy.
            if constexpr (requires { V::shifts_by_loads; }) {
                here = V::load_aligned(step);
            }
            const typename V::Vector next = V::load_aligned(step + width);
            if (const std::size_t stop = step_stop<V, Filtered>(step, step_vectors<V, true>(step, here, next),
                                                               needles, end, prefix, prefix_size);
                stop < width) {
                return static_cast<std::size_t>(step - bytes) + stop;
            }
            here = next;
            step += width;
        } while (step <= last_step);
    }
    return tail_stop<V, Filtered>(bytes, size, static_cast<std::size_t>(step - bytes), needles, prefix, prefix_size);
}

// A kernel's find: the loop built for the prefix's size, the portable search
// for an empty prefix, which every line feed stops.
template <typename Vectors>
std::size_t vector_find(const char* bytes, std::size_t size, const char* prefix, std::size_t prefix_size)
{
    static constexpr auto by_size = []<std::size_t... filtered>(std::index_sequence<filtered...>) {
        return std::array<BlockSearch::Find, sizeof...(filtered) + 1>{find_portable,
                                                                      Vectors::template find<filtered + 1>...};
    }(std::make_index_sequence<widest_shift>());
    return by_size[std::min(prefix_size, widest_shift)](bytes, size, prefix, prefix_size);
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

// Each adapter's find, for the loop built for the filtered bytes of a prefix.
#define ANNOTATE_KERNEL_FIND(Vectors)                                                                    \
    template <std::size_t Filtered>                                                                    \
    static std::size_t find(const char* bytes, std::size_t size, const char* prefix, std::size_t prefix_size) \
    {                                                                                                  \
        return fold_find<Vectors, Filtered>(bytes, size, prefix, prefix_size);                         \
    }

#if defined(ANNOTATE_X86_64_KERNELS)

// The lookup table of the sure stops for vpshufb, which looks up each byte by
// its low four bits in the 16 entries of its 16-byte lane: each entry gives a
// value that differs from every byte it is looked up for, except a carriage
// return and an end mark, which it gives back as they are. A byte with its
// highest bit set looks up zero, and differs from it too. So the lookup
// equals the byte exactly at those two.
template <std::size_t Lanes>
struct alignas(Lanes) StopLookup {
    std::array<char, Lanes> entries;
};

template <std::size_t Lanes>
constexpr StopLookup<Lanes> stop_lookup()
{
    static_assert((carriage_return & 0x0F) != (end_mark & 0x0F));
    StopLookup<Lanes> table{};
    for (std::size_t index = 0; index < Lanes; ++index) {
        const auto low = static_cast<char>(index % 16);
        table.entries[index] = low == (carriage_return & 0x0F) ? carriage_return
                               : low == (end_mark & 0x0F)      ? end_mark
                                                               : static_cast<char>(low ^ 1);
    }
    return table;
}

// The masks of x86-64: one bit a byte, the first byte lowest.
template <typename Word>
struct BitForEachByte {
    using Mask = Word;
    static std::size_t first_offset(Mask mask) { return static_cast<std::size_t>(std::countr_zero(mask)); }
    static Mask clear_lowest(Mask mask) { return mask & (mask - 1); }
};

#if !defined(ANNOTATE_WITHOUT_AVX512)

ANNOTATE_TARGET_BEGIN("avx512f,avx512bw,bmi,bmi2")

// AVX-512BW: vectors of 64 bytes, folded, and tested into mask registers.
struct Avx512BwVectors : BitForEachByte<std::uint64_t> {
    static constexpr const char* name = "avx512bw";
    static bool runs_here()
    {
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    }

    struct Vector {
        __m512i bytes;
    };
    static constexpr std::size_t lanes = 64;

    static Vector splat(char byte) { return {_mm512_set1_epi8(byte)}; }
    static Vector load(const char* at) { return {_mm512_loadu_si512(at)}; }
    static Vector load_aligned(const char* at) { return {_mm512_load_si512(at)}; }
    // Across the 16-byte lanes first (valignd), then within them (vpalignr).
    template <std::size_t k>
    static Vector shift_in(Vector here, Vector next, const char*)
    {
        // Masked with all lanes set: the same instruction, without the
        // undefined source that GCC warns of as uninitialised.
        const __m512i across = _mm512_mask_alignr_epi32(here.bytes, 0xFFFF, next.bytes, here.bytes, 4);
        if constexpr (k == 16) {
            return {across};
        } else {
            return {_mm512_alignr_epi8(across, here.bytes, k)};
        }
    }
    static Vector bit_xor(Vector a, Vector b) { return {_mm512_xor_si512(a.bytes, b.bytes)}; }
    static Vector or_xor(Vector a, Vector b, Vector c)
    {
        return {_mm512_ternarylogic_epi32(a.bytes, b.bytes, c.bytes, 0xF6)};  // a | (b ^ c)
    }
    static Vector min(Vector a, Vector b) { return {_mm512_min_epu8(a.bytes, b.bytes)}; }
    static Vector subtract_saturated(Vector a, Vector b) { return {_mm512_subs_epu8(a.bytes, b.bytes)}; }
    static Vector join(Vector a, Vector b) { return min(a, b); }
    static Mask marked(Vector v) { return _mm512_testn_epi8_mask(v.bytes, v.bytes); }
    // The stop lookup's XOR with the byte is zero exactly at a carriage
    // return and an end mark. The carriage return has the lowest bit set and
    // the end mark not, so OR-ing in followed (one or zero) where that bit is
    // set leaves zero only at a carriage return that no line feed follows,
    // and at every end mark.
    static Vector sure_stops(Vector here, Vector followed)
    {
        static_assert((carriage_return & 1) == 1 && (end_mark & 1) == 0);
        static constexpr auto table = stop_lookup<lanes>();
        const __m512i looked_up = _mm512_shuffle_epi8(_mm512_load_si512(table.entries.data()), here.bytes);
        return {_mm512_ternarylogic_epi32(looked_up, here.bytes, followed.bytes, 0xBC)};  // (a ^ b) | (c & b)
    }
    // The bytes one place on and at the last filtered byte loaded, the one
    // before that by shuffles: loads and shuffles then share the work,
    // measured with bench/kernel_benchmark to cost less than either alone.
    static constexpr bool loads_after_and_last = true;
    // Four vectors a test, with registers to spare for them: measured to
    // cost less than two (see docs/performance.md).
    static constexpr std::size_t step_vectors = 4;

    ANNOTATE_KERNEL_FIND(Avx512BwVectors)
};

ANNOTATE_TARGET_END
ANNOTATE_TARGET_BEGIN("avx512f,avx512bw,avx512vbmi,bmi,bmi2")

// AVX-512 VBMI: the same, with the shuffled neighbour by one two-source byte
// permute (vpermt2b) in place of two shuffles.
struct Avx512VbmiVectors : Avx512BwVectors {
    static constexpr const char* name = "avx512vbmi";
    static bool runs_here() { return Avx512BwVectors::runs_here() && __builtin_cpu_supports("avx512vbmi"); }

    template <std::size_t k>
    static Vector shift_in(Vector here, Vector next, const char*)
    {
        alignas(64) static constexpr auto indices = [] {
            std::array<char, 64> entries{};
            for (std::size_t index = 0; index < entries.size(); ++index) {
                entries[index] = static_cast<char>(index + k);
            }
            return entries;
        }();
        return {_mm512_permutex2var_epi8(here.bytes, _mm512_load_si512(indices.data()), next.bytes)};
    }

    ANNOTATE_KERNEL_FIND(Avx512VbmiVectors)
};

ANNOTATE_TARGET_END

#endif

ANNOTATE_TARGET_BEGIN("avx2")

// AVX2: vectors of 32 bytes.
struct Avx2Vectors : BitForEachByte<std::uint32_t> {
    static constexpr const char* name = "avx2";
    static bool runs_here() { return __builtin_cpu_supports("avx2") != 0; }

    struct Vector {
        __m256i bytes;
    };
    static constexpr std::size_t lanes = 32;

    static Vector splat(char byte) { return {_mm256_set1_epi8(byte)}; }
    static Vector load(const char* at) { return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))}; }
    static Vector load_aligned(const char* at) { return {_mm256_load_si256(reinterpret_cast<const __m256i*>(at))}; }
    static __m256i equal(Vector a, Vector b) { return _mm256_cmpeq_epi8(a.bytes, b.bytes); }
    // Loaded again, where the bytes lie: a shuffle across the 16-byte halves
    // and one within them were slower (see docs/performance.md).
    static constexpr bool shifts_by_loads = true;
    template <std::size_t k>
    static Vector shift_in(Vector, Vector, const char* at)
    {
        return load(at + k);
    }
    // Four vectors a test: fewer instructions a byte than two, and eight
    // leave too few registers (see docs/performance.md).
    static constexpr std::size_t step_vectors = 4;
    // Compares, all bits set where a candidate or a sure stop lies: without
    // ternary logic the fold takes more operations, and was slower (see
    // docs/performance.md). The sure stops are where the byte equals what it
    // should be to stop: the stop lookup's value, or an end mark where a line
    // feed follows (one blend, in place of two compares and two logic
    // operations).
    static Marks<Avx2Vectors> compare(Vector here, Vector after, Vector before_last, Vector last,
                                       const Needles<Avx2Vectors>& needles)
    {
        const __m256i candidates = _mm256_and_si256(
            _mm256_and_si256(equal(here, needles.line_feed), equal(before_last, needles.before_last)),
            equal(last, needles.last));
        static constexpr auto table = stop_lookup<lanes>();
        const __m256i looked_up =
            _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(table.entries.data())), here.bytes);
        const __m256i expected = _mm256_blendv_epi8(looked_up, needles.end_mark.bytes, equal(after, needles.line_feed));
        return {{candidates}, {_mm256_cmpeq_epi8(expected, here.bytes)}};
    }
    static Vector join(Vector a, Vector b) { return {_mm256_or_si256(a.bytes, b.bytes)}; }
    static Mask marked(Vector v) { return static_cast<Mask>(_mm256_movemask_epi8(v.bytes)); }

    ANNOTATE_KERNEL_FIND(Avx2Vectors)
};

ANNOTATE_TARGET_END
ANNOTATE_TARGET_BEGIN("sse2")

// SSE2: vectors of 16 bytes.
struct Sse2Vectors : BitForEachByte<std::uint32_t> {
    static constexpr const char* name = "sse2";
    static bool runs_here() { return __builtin_cpu_supports("sse2") != 0; }

    struct Vector {
        __m128i bytes;
    };
    static constexpr std::size_t lanes = 16;

    static Vector splat(char byte) { return {_mm_set1_epi8(byte)}; }
    static Vector load(const char* at) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))}; }
    static Vector load_aligned(const char* at) { return {_mm_load_si128(reinterpret_cast<const __m128i*>(at))}; }
    static __m128i equal(Vector a, Vector b) { return _mm_cmpeq_epi8(a.bytes, b.bytes); }
    // Loaded again, as AVX2's: two byte shifts and an OR were slower.
    static constexpr bool shifts_by_loads = true;
    template <std::size_t k>
    static Vector shift_in(Vector, Vector, const char* at)
    {
        return load(at + k);
    }
    // Compares, as AVX2's.
    static Marks<Sse2Vectors> compare(Vector here, Vector after, Vector before_last, Vector last,
                                       const Needles<Sse2Vectors>& needles)
    {
        const __m128i candidates =
            _mm_and_si128(_mm_and_si128(equal(here, needles.line_feed), equal(before_last, needles.before_last)),
                          equal(last, needles.last));
        const __m128i sure_stops =
            _mm_or_si128(_mm_andnot_si128(equal(after, needles.line_feed), equal(here, needles.carriage_return)),
                         equal(here, needles.end_mark));
        return {{candidates}, {sure_stops}};
    }
    static Vector join(Vector a, Vector b) { return {_mm_or_si128(a.bytes, b.bytes)}; }
    static Mask marked(Vector v) { return static_cast<Mask>(_mm_movemask_epi8(v.bytes)); }

    ANNOTATE_KERNEL_FIND(Sse2Vectors)
};

ANNOTATE_TARGET_END

#endif

#if defined(ANNOTATE_NEON_KERNEL)

// NEON: vectors of 16 bytes. NEON has no byte mask like SSE2's: each pair of
// comparison bytes, shifted right by four and narrowed to one byte (vshrn),
// keeps four bits of each, so that the 16 bytes make one 64-bit word with
// four bits a byte. The mask keeps the lowest of each four: a byte's offset
// is then its bit's place divided by four.
struct NeonVectors {
    static constexpr const char* name = "neon";
    static bool runs_here() { return true; }

    using Vector = uint8x16_t;
    using Mask = std::uint64_t;
    static constexpr std::size_t lanes = 16;

    static Vector splat(char byte) { return vdupq_n_u8(static_cast<std::uint8_t>(byte)); }
    static Vector load(const char* at) { return vld1q_u8(reinterpret_cast<const std::uint8_t*>(at)); }
    static Vector load_aligned(const char* at) { return load(at); }
    template <std::size_t k>
    static Vector shift_in(Vector here, Vector next, const char*)
    {
        if constexpr (k == 16) {
            return next;
        } else {
            return vextq_u8(here, next, k);
        }
    }
    static Vector bit_xor(Vector a, Vector b) { return veorq_u8(a, b); }
    static Vector or_xor(Vector a, Vector b, Vector c) { return vorrq_u8(a, veorq_u8(b, c)); }
    static Vector min(Vector a, Vector b) { return vminq_u8(a, b); }
    static Vector subtract_saturated(Vector a, Vector b) { return vqsubq_u8(a, b); }
    static Vector join(Vector a, Vector b) { return min(a, b); }
    static Mask marked(Vector v)
    {
        const uint8x16_t zero = vceqq_u8(v, vdupq_n_u8(0));
        return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(zero), 4)), 0) &
               0x1111111111111111ULL;
    }
    static std::size_t first_offset(Mask mask) { return static_cast<std::size_t>(std::countr_zero(mask)) / 4; }
    static Mask clear_lowest(Mask mask) { return mask & (mask - 1); }

    ANNOTATE_KERNEL_FIND(NeonVectors)
};

#endif

// The kernels, one row each, the best on the processors we measured first.
// The portable kernel comes last and runs everywhere. A vector kernel is an
// adapter of its vectors and a row here; the tests, the fuzzers and the
// benchmarks take every kernel from this table.
struct KernelRow {
    const char* name;
    bool (*runs_here)();
    BlockSearch::Find find;
};

template <typename Vectors>
constexpr KernelRow row_of()
{
    return {Vectors::name, Vectors::runs_here, vector_find<Vectors>};
}

constexpr KernelRow kernel_table[] = {
#if defined(ANNOTATE_X86_64_KERNELS)
#if !defined(ANNOTATE_WITHOUT_AVX512)
    row_of<Avx512VbmiVectors>(),
    row_of<Avx512BwVectors>(),
#endif
    row_of<Avx2Vectors>(),
    row_of<Sse2Vectors>(),
#endif
#if defined(ANNOTATE_NEON_KERNEL)
    row_of<NeonVectors>(),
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
