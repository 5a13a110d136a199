// Micro-benchmarks of the per-line work: reading the two fields, the value's
// extended arithmetic, its text, and the scan of the reference file.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "annotation/reference_lookup.hpp"
#include "numeric/extended.hpp"
#include "textfiles/block_search.hpp"
#include "textfiles/line_reader.hpp"
#include "numeric/number_reader.hpp"
#include "numeric/value_formatter.hpp"

namespace {

using annotate::numeric::Extended;

// Field texts as they come out of reference lines.
constexpr std::array<const char*, 8> amount_texts = {
    "000001000.00", "000000345.00", "12345678.125", "   42       ",
    "999999999999", "0.0000012345", "-00000017.50", "1e+05       ",
};
constexpr std::array<const char*, 4> rate_texts = {"05", "73", " 5", "99"};

void read_number_amount(benchmark::State& state)
{
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(annotate::numeric::read_number(amount_texts[i++ % amount_texts.size()]));
    }
}
BENCHMARK(read_number_amount);

void read_number_rate(benchmark::State& state)
{
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(annotate::numeric::read_number(rate_texts[i++ % rate_texts.size()]));
    }
}
BENCHMARK(read_number_rate);

// Single-precision values as the annotation produces them.
constexpr std::array<float, 8> values = {
    1200.0f, 6044.39990234375f, 0.75f, 475.20001220703125f, 23760000253952.0f, -0.04f, 3.4e38f, 1e-30f,
};

void format_value_typical(benchmark::State& state)
{
    std::size_t i = 0;
    for (auto _ : state) {
        auto text = annotate::numeric::format_value(values[i++ % 4]);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(format_value_typical);

void format_value_extremes(benchmark::State& state)
{
    std::size_t i = 0;
    for (auto _ : state) {
        auto text = annotate::numeric::format_value(values[4 + i++ % 4]);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(format_value_extremes);

// One extended operation on operands the compiler cannot see through.
template <typename Operation>
void extended_operation(benchmark::State& state, Operation operation)
{
    Extended a = Extended::from_double(345.0);
    Extended b = Extended::from_double(0.73);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(operation(a, b));
    }
}
BENCHMARK_CAPTURE(extended_operation, multiply, [](Extended a, Extended b) { return a * b; });
BENCHMARK_CAPTURE(extended_operation, divide, [](Extended a, Extended b) { return a / b; });

void extended_round_trip(benchmark::State& state)
{
    double x = 0.73;
    for (auto _ : state) {
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(Extended::from_double(x).to_double());
        benchmark::DoNotOptimize(Extended::from_double(x).to_float());
    }
}
BENCHMARK(extended_round_trip);

void annotation_value(benchmark::State& state)
{
    std::size_t i = 0;
    for (auto _ : state) {
        const double rate = 1 + static_cast<double>(i % 99);
        const double amount = 5.0 * static_cast<double>(1 + i % 800);
        benchmark::DoNotOptimize(annotate::annotation::annotation_value(rate, amount));
        ++i;
    }
}
BENCHMARK(annotation_value);

// A reference table of the benchmark's layout in a directory of its own.
class ReferenceTable {
public:
    explicit ReferenceTable(int lines)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "annotate-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        directory_ = pattern;
        std::FILE* file = std::fopen((directory_ / "m-m.dat").c_str(), "wb");
        for (int n = 0; n < lines; ++n) {
            std::fprintf(file, "K%07d item %05d    %02d  %09d.00 %6.1f\r\n", n, n, 1 + n % 99, 5 * (1 + n % 80),
                         5.0 * (1 + n % 80) * (1 + n % 99) * 0.24);
        }
        std::fclose(file);
    }
    ~ReferenceTable() { std::filesystem::remove_all(directory_); }
    ReferenceTable(const ReferenceTable&) = delete;
    ReferenceTable& operator=(const ReferenceTable&) = delete;

    std::string path() const { return (directory_ / "m-m.dat").string(); }

private:
    std::filesystem::path directory_;
};

// The whole reference file read as lines: open, block reads, close.
void reference_read_to_end(benchmark::State& state)
{
    const ReferenceTable table(static_cast<int>(state.range(0)));
    const std::string path = table.path();
    annotate::textfiles::LineReader reader;
    for (auto _ : state) {
        (void)reader.open(path.c_str());
        while (!reader.next_part().bytes.empty()) {
        }
        (void)reader.close();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(reference_read_to_end)->Arg(20)->Arg(200)->Arg(5000);

// One input line looked up, its key in the middle of the table: the scan,
// the fields and the value.
void reference_lookup_line(benchmark::State& state)
{
    const int lines = static_cast<int>(state.range(0));
    const ReferenceTable table(lines);
    const std::string path = table.path();
    char key_line[64];
    std::snprintf(key_line, sizeof key_line, "K%07d order 000001 qty 7\n", lines / 2);
    annotate::annotation::ReferenceLookup lookup(path.c_str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(lookup.find(annotate::annotation::Key(key_line, 8)));
    }
}
BENCHMARK(reference_lookup_line)->Arg(20)->Arg(200)->Arg(5000);

using annotate::textfiles::BlockSearch;

// The cost per table line scanned, reported as the counter ns_per_line.
void count_table_lines(benchmark::State& state, std::int64_t lines)
{
    state.counters["ns_per_line"] = benchmark::Counter(static_cast<double>(lines) * 1e-9,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

// The key of the table's last line, with key length 8.
std::string last_key_line(std::int64_t lines)
{
    char key_line[64];
    std::snprintf(key_line, sizeof key_line, "K%07d order 000001 qty 7\n", static_cast<int>(lines - 1));
    return key_line;
}

// One lookup whose key is on the table's last line, with one kernel: open,
// reads, the scan, the fields and the value, close.
void reference_lookup_last_line(benchmark::State& state, BlockSearch::Kernel kernel)
{
    const std::int64_t lines = state.range(0);
    const ReferenceTable table(static_cast<int>(lines));
    const std::string path = table.path();
    const std::string key_line = last_key_line(lines);
    annotate::annotation::ReferenceLookup lookup(path.c_str(), annotate::textfiles::LineReader::default_block_size,
                                                 BlockSearch(kernel));
    for (auto _ : state) {
        benchmark::DoNotOptimize(lookup.find(annotate::annotation::Key(key_line, 8)));
    }
    count_table_lines(state, lines);
}

// The kernel alone on a block of the table in memory, searched from the line
// feed in front of its first line to the key on its last line.
void block_search_to_last_line(benchmark::State& state, BlockSearch::Kernel kernel)
{
    const std::int64_t lines = state.range(0);
    const ReferenceTable table(static_cast<int>(lines));
    std::FILE* file = std::fopen(table.path().c_str(), "rb");
    std::string block = "\n";
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        block.append(buffer, got);
    }
    std::fclose(file);
    const std::string key = last_key_line(lines).substr(0, 8);
    const BlockSearch search(kernel);
    for (auto _ : state) {
        benchmark::DoNotOptimize(search.find(block, key));
    }
    count_table_lines(state, lines);
}

void register_kernel_benchmarks()
{
    for (const BlockSearch::Kernel kernel : BlockSearch::kernels()) {
        if (!kernel.runs_here()) {
            continue;
        }
        const std::string name = kernel.name();
        benchmark::RegisterBenchmark(("reference_lookup_last_line/" + name).c_str(), reference_lookup_last_line, kernel)
            ->Arg(20)->Arg(200)->Arg(5000)->Arg(50000);
        benchmark::RegisterBenchmark(("block_search_to_last_line/" + name).c_str(), block_search_to_last_line, kernel)
            ->Arg(20)->Arg(200)->Arg(5000)->Arg(50000);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    register_kernel_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
