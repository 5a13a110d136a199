// Once its buffers exist, the tool allocates nothing per line: a run over
// twice the lines makes exactly as many allocations, and lookups of lines it
// has seen before make none. Every way to the heap is counted: operator new,
// and with the GNU C library also malloc, calloc, realloc and free, which a
// growing buffer would use without operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "annotation/reference_lookup.hpp"
#include "annotation/annotation_run.hpp"
#include "scratch_directory.hpp"
#include "reference_lines.hpp"

// The C library's allocation calls are counted by taking their names over:
// not where the C library is linked in statically, and not under
// AddressSanitizer, whose own allocator takes them over already.
#if defined(__GLIBC__) && defined(ANNOTATE_COUNT_C_ALLOCATIONS) && !defined(__SANITIZE_ADDRESS__)
#define ANNOTATE_TAKE_OVER_C_ALLOCATIONS 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#undef ANNOTATE_TAKE_OVER_C_ALLOCATIONS
#endif
#endif

namespace {

std::atomic<std::size_t> allocation_count{0};

void count_call()
{
    allocation_count.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#if defined(ANNOTATE_TAKE_OVER_C_ALLOCATIONS)

// The C library's own entry points, under the names it exports them by.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size)
{
    count_call();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    count_call();
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size)
{
    count_call();
    return __libc_realloc(p, size);
}
void free(void* p)
{
    if (p != nullptr) {
        count_call();
    }
    __libc_free(p);
}
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    count_call();
    return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size)
{
    count_call();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** result, std::size_t alignment, std::size_t size)
{
    count_call();
    *result = __libc_memalign(alignment, size);
    return *result != nullptr ? 0 : ENOMEM;
}
}

#else

// Elsewhere operator new is counted; it is what the tool's code uses.
namespace {

void* counted_allocation(std::size_t size)
{
    count_call();
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#endif

namespace annotate::annotation {
namespace {

using testing::reference_line;

template <typename Work>
std::size_t allocations_during(Work work)
{
    const std::size_t before = allocation_count.load();
    work();
    return allocation_count.load() - before;
}

// Longer than the reader's block, so that it comes in parts.
constexpr std::size_t long_line_length = 100 * 1024;

// Hits, a zero value, reference lines far longer than the usual 47 bytes, one
// longer than the reader's block.
std::string reference_table()
{
    std::string table;
    for (int n = 0; n < 40; ++n) {
        const std::string number = std::to_string(1000 + n);
        table += reference_line("K" + number, n % 7 == 0 ? "00" : "05", "00000" + number + ".25", "\r\n");
    }
    std::string long_line = reference_line("LONG", "12", "000000777.50", "\r\n");
    long_line.insert(long_line.size() - 2, std::string(600, 'z'));
    table += long_line;
    std::string longer_line = reference_line("HUGE", "12", "000000777.50", "\r\n");
    longer_line.insert(longer_line.size() - 2, std::string(long_line_length, 'z'));
    table += longer_line;
    return table;
}

// Every kind of line: hits spread through the table, misses, a match with a
// zero value, the long reference lines, input lines longer than the block.
std::vector<std::string> input_lines()
{
    std::vector<std::string> lines = {"K1020 " + std::string(700, 'w') + "\n",
                                      "K1021 " + std::string(long_line_length, 'w') + "\n",
                                      "HUGE " + std::string(long_line_length, 'h') + "\n"};
    for (int n = 0; n < 40; ++n) {
        std::string line = "K";
        line.append(std::to_string(1000 + n)).append(" order ").append(std::to_string(n)).append("\n");
        lines.push_back(line);
    }
    lines.push_back("MISS order\n");
    lines.push_back("LONG order\n");
    lines.push_back("HUGE order\n");
    lines.push_back("K\n");
    return lines;
}

std::string repeated_input(std::size_t times)
{
    std::string input;
    for (std::size_t i = 0; i < times; ++i) {
        for (const std::string& line : input_lines()) {
            input += line.substr(0, line.size() - 1) + "\r\n";
        }
    }
    return input;
}

class AllocationTest : public ::testing::Test {
protected:
    // The run looks for m-m.dat in the working directory: the scratch directory.
    void SetUp() override
    {
        previous_directory_ = std::filesystem::current_path();
        std::filesystem::current_path(directory_.path());
        write("m-m.dat", reference_table());
    }

    void TearDown() override { std::filesystem::current_path(previous_directory_); }

    void write(const std::string& name, const std::string& bytes) const { directory_.write(name, bytes); }
    std::string read(const std::string& name) const { return directory_.read(name); }

private:
    testing::ScratchDirectory directory_;
    std::filesystem::path previous_directory_;
};

TEST_F(AllocationTest, RunOverTwiceTheLinesAllocatesTheSame)
{
    const std::size_t passes = 20;
    write("single.txt", repeated_input(passes));
    write("double.txt", repeated_input(2 * passes));
    const std::vector<std::string> single_run = {"single.txt", "single.out", "5"};
    const std::vector<std::string> double_run = {"double.txt", "double.out", "5"};

    int single_status = -1;
    int double_status = -1;
    const std::size_t single = allocations_during([&] { single_status = run(single_run); });
    const std::size_t twice = allocations_during([&] { double_status = run(double_run); });

    ASSERT_EQ(single_status, exit_success);
    ASSERT_EQ(double_status, exit_success);
    // Both runs did the whole work, line for line.
    const std::string single_output = read("single.out");
    EXPECT_NE(single_output.find("K1001 order 1 1201.5\r\n"), std::string::npos);
    EXPECT_NE(single_output.find("HUGE order 2239.2\r\n"), std::string::npos);
    EXPECT_NE(single_output.find(std::string(1000, 'h') + " 2239.2\r\n"), std::string::npos);
    EXPECT_EQ(read("double.out"), single_output + single_output);
    EXPECT_EQ(twice, single);
}

TEST_F(AllocationTest, LookupsOfLinesSeenBeforeAllocateNothing)
{
    std::unique_ptr<ReferenceLookup> made;
    EXPECT_GT(allocations_during([&] { made = std::make_unique<ReferenceLookup>(); }), 0U)
        << "the counting sees no allocation at all";
#if defined(ANNOTATE_TAKE_OVER_C_ALLOCATIONS)
    EXPECT_EQ(allocations_during([] {
                  void* volatile block = std::malloc(1000);
                  block = std::realloc(block, 100000);
                  std::free(block);
              }),
              3U)
        << "the counting misses calls of the C library";
#endif
    ReferenceLookup& lookup = *made;
    const std::vector<std::string> lines = input_lines();
    const auto look_up_all = [&] {
        float total = 0;
        for (const std::string& line : lines) {
            total += lookup.find(Key(line, 5)).value.value_or(0.0f);
        }
        return total;
    };
    const float first_total = look_up_all();

    float total = 0;
    const std::size_t later_passes = allocations_during([&] {
        for (int pass = 0; pass < 20; ++pass) {
            total = look_up_all();
        }
    });

    EXPECT_EQ(later_passes, 0U);
    EXPECT_EQ(total, first_total);
    EXPECT_NE(total, 0.0f);
}

}  // namespace
}  // namespace annotate::annotation
