// The bare line-feed counts: the least look at every byte that any search
// must take, with each width of vectors, one load and one compare a vector.
#include "line_feed_counts.hpp"

#include <algorithm>
#include <cstdint>

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define LINE_FEED_COUNTS_X86 1
#include <immintrin.h>
#endif

namespace bench {
namespace {

std::size_t count_portable(const char* bytes, std::size_t size)
{
    return static_cast<std::size_t>(std::count(bytes, bytes + size, '\n'));
}

#ifdef LINE_FEED_COUNTS_X86

__attribute__((target("avx512f,avx512bw,popcnt"))) std::size_t count_avx512(const char* bytes, std::size_t size)
{
    const __m512i feed = _mm512_set1_epi8('\n');
    std::size_t count = 0;
    std::size_t at = 0;
    for (; at + 64 <= size; at += 64) {
        const __m512i chunk = _mm512_loadu_si512(bytes + at);
        count += static_cast<std::size_t>(_mm_popcnt_u64(_mm512_cmpeq_epi8_mask(chunk, feed)));
    }
    if (at < size) {
        // The masked load reads none of the bytes past the end; the zeros it puts there are no line feeds.
        const __mmask64 rest = ~std::uint64_t{0} >> (64 - (size - at));
        const __m512i chunk = _mm512_maskz_loadu_epi8(rest, bytes + at);
        count += static_cast<std::size_t>(_mm_popcnt_u64(_mm512_cmpeq_epi8_mask(chunk, feed)));
    }
    return count;
}

__attribute__((target("avx2,popcnt"))) std::size_t count_avx2(const char* bytes, std::size_t size)
{
    const __m256i feed = _mm256_set1_epi8('\n');
    std::size_t count = 0;
    std::size_t at = 0;
    for (; at + 32 <= size; at += 32) {
        const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at));
        const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(chunk, feed)));
        count += static_cast<std::size_t>(_mm_popcnt_u32(mask));
    }
    return count + count_portable(bytes + at, size - at);
}

// Every x86-64 has SSE2 but not every one has popcnt: the compares are summed
// in byte counters instead, taken out before any of them can overflow.
std::size_t count_sse2(const char* bytes, std::size_t size)
{
    constexpr std::size_t steps_per_round = 255;
    const __m128i feed = _mm_set1_epi8('\n');
    __m128i total = _mm_setzero_si128();
    std::size_t at = 0;
    while (size - at >= 16) {
        const std::size_t round_end = at + std::min(size - at, steps_per_round * 16) / 16 * 16;
        __m128i counters = _mm_setzero_si128();
        for (; at < round_end; at += 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
            counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(chunk, feed));  // a match is -1
        }
        total = _mm_add_epi64(total, _mm_sad_epu8(counters, _mm_setzero_si128()));
    }
    alignas(16) std::uint64_t halves[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(halves), total);
    return static_cast<std::size_t>(halves[0] + halves[1]) + count_portable(bytes + at, size - at);
}

#endif

bool always() { return true; }

#ifdef LINE_FEED_COUNTS_X86
bool has_avx512()
{
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("popcnt");
}
bool has_avx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"); }
constexpr LineFeedCounter counters[] = {
    {"avx512", has_avx512, count_avx512},
    {"avx2", has_avx2, count_avx2},
    {"sse2", always, count_sse2},
    {"portable", always, count_portable},
};
#else
constexpr LineFeedCounter counters[] = {{"portable", always, count_portable}};
#endif

}  // namespace

std::span<const LineFeedCounter> line_feed_counts()
{
    return counters;
}

}  // namespace bench
