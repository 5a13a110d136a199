// The scan floor: the stop floor plus the least that any search must do, one
// look at every byte the tool's I/O rules read. It counts the line feeds of
// every block read, up to the end of the matching line (the whole table for a
// missing key), with the widest vectors this processor has, and checks each
// count against its index of the table. No key, no carriage returns, no end
// mark: a search that tells lines apart by their keys does more.
//
//   scan_baseline INPUT OUTPUT KEYLEN [KERNEL]   (run where m-m.dat is)
//   scan_baseline --kernels                      the kernels this processor runs, widest first
//
// KERNEL (avx512, avx2, sse2, portable) is one of those; the widest by default.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "line_feed_counts.hpp"
#include "stop_floor.hpp"

namespace {

void put(std::string_view text)
{
    (void)!::write(1, text.data(), text.size());
}

void complain(std::string_view text)
{
    (void)!::write(2, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string_view(argv[1]) == "--kernels") {
        for (const bench::LineFeedCounter& kernel : bench::line_feed_counts()) {
            if (kernel.runs_here()) {
                put(std::string(kernel.name) + "\n");
            }
        }
        return 0;
    }
    if (argc != 4 && argc != 5) {
        complain("usage: scan_baseline INPUT OUTPUT KEYLEN [KERNEL] | --kernels\n");
        return 1;
    }
    const std::string_view wanted = argc == 5 ? argv[4] : "";
    const std::span<const bench::LineFeedCounter> counts = bench::line_feed_counts();
    const auto chosen = std::find_if(counts.begin(), counts.end(), [wanted](const bench::LineFeedCounter& kernel) {
        return kernel.runs_here() && (wanted.empty() || kernel.name == wanted);
    });
    if (chosen == counts.end()) {
        complain(std::string("scan_baseline: no kernel ").append(wanted).append(" on this processor (see --kernels)\n"));
        return 1;
    }
    return bench::run_floor("scan_baseline", 4, argv, chosen->count);
}
