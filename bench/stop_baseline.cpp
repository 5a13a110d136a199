// The stop floor: the tool's own system calls with its large blocks, and no
// per-line work beyond them.
//
//   stop_baseline INPUT OUTPUT KEYLEN     (run where m-m.dat is)
//
// At its start it reads m-m.dat once into memory and indexes it: for every key,
// where the first line with it ends and the value text that bench/make_workload
// leaves in that line from column 40 on. Then, for every input line: one open
// of m-m.dat, 64 KiB reads into a page-aligned block up to the block that holds
// the end of the matching line (to the end of the file when the key is
// missing), one close; and the line is written as the tool writes it, with
// the value text when the matching line has one. The input is read and the
// output written in 64 KiB blocks from page-aligned buffers. So it makes the
// tool's system calls and writes its bytes, on these workloads, but decides
// nothing per line: what the tool's I/O rules cost at the very least.
#include "stop_floor.hpp"

int main(int argc, char** argv)
{
    return bench::run_floor("stop_baseline", argc, argv, nullptr);
}
