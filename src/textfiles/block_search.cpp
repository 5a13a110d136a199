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

namespace annotate::textfiles {

namespace {

constexpr char line_feed = '\n';
constexpr char carriage_return = '\r';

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
std::size_t find_portable(const char* bytes, std::size_t size, const char* prefix, std::size_t prefix_size)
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

#if defined(ANNOTATE_X86_64_KERNELS)

// The first stop within one stretch of a vector kernel, or -1: candidates
// has a bit for each line feed followed by the prefix's first byte and with
// its last byte where it belongs, lone one for each carriage return not
// followed by a line feed. Candidates are checked in order up to the first
// lone carriage return.
int first_stop(const char* stretch, std::uint32_t candidates, std::uint32_t lone, const char* prefix,
               std::size_t prefix_size)
{
    const std::uint32_t before_lone = lone != 0 ? (lone & (0u - lone)) - 1 : ~0u;
    for (std::uint32_t left = candidates & before_lone; left != 0; left &= left - 1) {
        const int at = std::countr_zero(left);
        if (begins_with(stretch + at + 1, prefix, prefix_size)) {
            return at;
        }
    }
    return lone != 0 ? std::countr_zero(lone) : -1;
}

// The same filter as the AVX2 kernel, 16 bytes at a time.
[[gnu::target("sse2")]] std::size_t find_sse2(const char* bytes, std::size_t size, const char* prefix,
                                              std::size_t prefix_size)
{
    constexpr std::size_t width = 16;
    std::size_t i = 0;
    if (prefix_size > 0 && size >= prefix_size + width) {
        const __m128i lf = _mm_set1_epi8(line_feed);
        const __m128i cr = _mm_set1_epi8(carriage_return);
        const __m128i first = _mm_set1_epi8(prefix[0]);
        const __m128i last = _mm_set1_epi8(prefix[prefix_size - 1]);
        for (; i <= size - prefix_size - width; i += width) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 1));
            const __m128i key_end = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + prefix_size));
            const __m128i candidate =
                _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(here, lf), _mm_cmpeq_epi8(next, first)),
                              _mm_cmpeq_epi8(key_end, last));
            const __m128i lone = _mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(here, cr));
            if (_mm_movemask_epi8(_mm_or_si128(candidate, lone)) == 0) {
                continue;
            }
            const int stop = first_stop(bytes + i, static_cast<std::uint32_t>(_mm_movemask_epi8(candidate)),
                                        static_cast<std::uint32_t>(_mm_movemask_epi8(lone)), prefix, prefix_size);
            if (stop >= 0) {
                return i + static_cast<std::size_t>(stop);
            }
        }
    }
    return i + find_portable(bytes + i, size - i, prefix, prefix_size);
}

// A line feed here, the prefix's first byte next and its last byte where it
// ends: 32 positions at a time, each candidate then checked whole. The same
// pass marks carriage returns not followed by a line feed. The last few bytes,
// where the loads would run past the block, go to the portable kernel.
[[gnu::target("avx2")]] std::size_t find_avx2(const char* bytes, std::size_t size, const char* prefix,
                                              std::size_t prefix_size)
{
    constexpr std::size_t width = 32;
    std::size_t i = 0;
    if (prefix_size > 0 && size >= prefix_size + width) {
        const __m256i lf = _mm256_set1_epi8(line_feed);
        const __m256i cr = _mm256_set1_epi8(carriage_return);
        const __m256i first = _mm256_set1_epi8(prefix[0]);
        const __m256i last = _mm256_set1_epi8(prefix[prefix_size - 1]);
        for (; i <= size - prefix_size - width; i += width) {
            const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
            const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + 1));
            const __m256i key_end = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + prefix_size));
            const __m256i candidate =
                _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(here, lf), _mm256_cmpeq_epi8(next, first)),
                                 _mm256_cmpeq_epi8(key_end, last));
            const __m256i lone = _mm256_andnot_si256(_mm256_cmpeq_epi8(next, lf), _mm256_cmpeq_epi8(here, cr));
            if (_mm256_testz_si256(_mm256_or_si256(candidate, lone), _mm256_or_si256(candidate, lone)) != 0) {
                continue;
            }
            const int stop = first_stop(bytes + i, static_cast<std::uint32_t>(_mm256_movemask_epi8(candidate)),
                                        static_cast<std::uint32_t>(_mm256_movemask_epi8(lone)), prefix, prefix_size);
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
    }
    return find_portable;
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
    }
    return "unknown";
}

}  // namespace annotate::textfiles
