// search_instructions KERNEL LINES ROUNDS
// search_instructions --kernels   the kernels this processor runs, one a line
//
// Searches the first LINES lines (at most 2000) of a table shaped like
// bench/make_workload's m-m.dat for the key of the last of them, ROUNDS
// times, with the named block-search kernel, and prints the stop. The whole
// table is made whatever LINES is, so that bench/count_instructions, which
// counts every instruction the program executes under qemu-user, finds in
// the difference between two table sizes only what the kernel spends on the
// lines it passes over.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "textfiles/block_search.hpp"

namespace {

using annotate::textfiles::BlockSearch;

constexpr unsigned table_lines = 2000;

// The table after a line feed, which is part of what the search looks at;
// ends[id] is where line id ends.
std::string table_of(unsigned lines, std::vector<std::size_t>& ends)
{
    std::string table = "\n";
    ends.assign(1, table.size());
    for (unsigned id = 1; id <= lines; ++id) {
        char line[80];
        std::snprintf(line, sizeof line, "K%07u item %05u    %02u  %09u.00 %u.%u\r\n", id, id % 100000,
                      id % 90 + 10, id * 7919 % 1000000000, id % 1000, id % 10);
        table += line;
        ends.push_back(table.size());
    }
    return table;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string_view(argv[1]) == "--kernels") {
        for (const BlockSearch::Kernel kernel : BlockSearch::kernels()) {
            if (kernel.runs_here()) {
                std::printf("%s\n", kernel.name());
            }
        }
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: search_instructions KERNEL LINES ROUNDS | --kernels\n");
        return 2;
    }
    const unsigned lines = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    const long rounds = std::strtol(argv[3], nullptr, 10);
    const std::optional<BlockSearch::Kernel> kernel = BlockSearch::kernel_named(argv[1]);
    if (kernel && kernel->runs_here() && lines >= 1 && lines <= table_lines) {
        const BlockSearch search(*kernel);
        std::vector<std::size_t> ends;
        const std::string table = table_of(table_lines, ends);
        char key[16];
        std::snprintf(key, sizeof key, "K%07u", lines);
        // The search's bytes end with the line it is looking for.
        const std::string_view bytes = std::string_view(table).substr(0, ends[lines]);
        std::size_t stop = 0;
        for (long round = 0; round < rounds; ++round) {
            stop += search.find(bytes, key);
        }
        std::printf("%zu\n", rounds > 0 ? stop / static_cast<std::size_t>(rounds) : 0);
        return 0;
    }
    std::fprintf(stderr, "search_instructions: no kernel '%s' here, or no such table size\n", argv[1]);
    return 2;
}
