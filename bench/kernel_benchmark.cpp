// kernel_benchmark TABLE KEYLEN [ROUNDS]
//
// Each block-search kernel this processor runs against the bare line-feed
// counts, on the same blocks just read: TABLE is read in the reader's blocks
// into one page-aligned block, and after each read one program (a kernel, or
// a count) looks at the block, in turns, so that every program meets the
// bytes as fresh from the page cache as the tool's search does. A kernel
// searches the block for the key of TABLE's last line (its first KEYLEN
// bytes), which only the last block holds, so it passes over every other
// line. Prints for each program the median over ROUNDS (default 200) of its
// time over the whole table, in ns per table line, and for each kernel its
// multiple of the bare count of the same vector width and of the widest.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "line_feed_counts.hpp"
#include "textfiles/block_search.hpp"
#include "textfiles/line_reader.hpp"

namespace {

using annotate::textfiles::BlockSearch;
using annotate::textfiles::LineReader;

constexpr std::size_t block_size = LineReader::default_block_size;

struct Program {
    std::string name;
    std::string bare;  // for a kernel, the count it is compared with
    std::function<std::size_t(std::string_view)> look;
    std::vector<double> round_ns;
    std::size_t listed = 0;  // its place in the listing
};

// The bare count of the same vector width as a kernel.
std::string bare_count_for(std::string_view kernel)
{
    for (const std::string_view width : {"avx512", "avx2", "sse2"}) {
        if (kernel.substr(0, width.size()) == width) {
            return std::string(width);
        }
    }
    return "portable";
}

std::string key_of_last_line(const char* table, std::size_t key_length)
{
    std::FILE* file = std::fopen(table, "rb");
    if (file == nullptr) {
        return {};
    }
    std::string all;
    char chunk[1 << 16];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        all.append(chunk, got);
    }
    std::fclose(file);
    while (!all.empty() && all.back() == '\n') {
        all.pop_back();
    }
    const std::size_t start = all.rfind('\n');
    return all.substr(start == std::string::npos ? 0 : start + 1, key_length);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: kernel_benchmark TABLE KEYLEN [ROUNDS]\n");
        return 2;
    }
    const char* const table = argv[1];
    const std::string key = key_of_last_line(table, std::strtoul(argv[2], nullptr, 10));
    const int rounds = argc == 4 ? std::atoi(argv[3]) : 200;
    if (key.empty() || rounds < 1) {
        std::fprintf(stderr, "kernel_benchmark: no key in %s, or no rounds\n", table);
        return 2;
    }

    std::vector<Program> programs;
    for (const BlockSearch::Kernel kernel : BlockSearch::kernels()) {
        if (kernel.runs_here()) {
            const BlockSearch search(kernel);
            programs.push_back({kernel.name(), bare_count_for(kernel.name()),
                                [search, &key](std::string_view bytes) { return search.find(bytes, key); }, {}});
        }
    }
    std::string widest;
    for (const bench::LineFeedCounter& counter : bench::line_feed_counts()) {
        if (counter.runs_here()) {
            if (widest.empty()) {
                widest = counter.name;
            }
            const bench::LineFeedCount count = counter.count;
            programs.push_back({"bare " + std::string(counter.name), "",
                                [count](std::string_view bytes) { return count(bytes.data(), bytes.size()); }, {}});
        }
    }

    for (std::size_t place = 0; place < programs.size(); ++place) {
        programs[place].listed = place;
    }

    void* storage = std::aligned_alloc(4096, block_size);
    char* const block = static_cast<char*>(storage);
    const int fd = ::open(table, O_RDONLY);
    if (fd < 0 || block == nullptr) {
        std::fprintf(stderr, "kernel_benchmark: cannot read %s\n", table);
        return 2;
    }
    std::size_t table_lines = 0;
    std::size_t checksum = 0;
    for (int round = 0; round < rounds; ++round) {
        for (Program& program : programs) {
            std::chrono::nanoseconds spent{0};
            std::size_t lines = 0;
            if (::lseek(fd, 0, SEEK_SET) != 0) {
                return 2;
            }
            for (ssize_t got; (got = ::read(fd, block, block_size)) > 0;) {
                const std::string_view bytes(block, static_cast<std::size_t>(got));
                lines += static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
                const auto start = std::chrono::steady_clock::now();
                checksum += program.look(bytes);
                spent += std::chrono::steady_clock::now() - start;
            }
            table_lines = lines;
            program.round_ns.push_back(static_cast<double>(spent.count()));
        }
        std::rotate(programs.begin(), programs.begin() + 1, programs.end());  // each takes each turn
    }
    ::close(fd);
    std::free(storage);
    if (table_lines == 0) {
        std::fprintf(stderr, "kernel_benchmark: %s has no lines\n", table);
        return 2;
    }

    auto ns_per_line = [&](const std::string& name) {
        for (const Program& program : programs) {
            if (program.name == name) {
                return median(program.round_ns) / static_cast<double>(table_lines);
            }
        }
        return 0.0;
    };
    std::printf("%zu table lines, %d rounds, key %s (checksum %zu)\n", table_lines, rounds, key.c_str(), checksum);
    std::printf("%-16s %10s %14s %14s\n", "program", "ns/line", "x same width", "x widest");
    std::sort(programs.begin(), programs.end(), [](const Program& a, const Program& b) { return a.listed < b.listed; });
    for (const Program& program : programs) {
        const double own = ns_per_line(program.name);
        if (program.bare.empty()) {
            std::printf("%-16s %10.3f\n", program.name.c_str(), own);
        } else {
            std::printf("%-16s %10.3f %8.2f %-5s %8.2f\n", program.name.c_str(), own,
                        own / ns_per_line("bare " + program.bare), program.bare.c_str(),
                        own / ns_per_line("bare " + widest));
        }
    }
    return 0;
}
