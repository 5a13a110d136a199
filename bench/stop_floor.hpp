// The stop floor's run, shared by the stop floor and the scan floor: the
// tool's own system calls with its large blocks, its output bytes, and no
// per-line decisions (they come from an index of the table built once at the
// start). The scan floor adds one pass over the bytes read.
#pragma once

#include <cstddef>

namespace bench {

// Counts the line feeds in SIZE bytes from BYTES.
using LineFeedCount = std::size_t (*)(const char* bytes, std::size_t size);

// Runs a floor on INPUT OUTPUT KEYLEN (argv[1] to argv[3]), where m-m.dat is.
// With COUNT, it also counts the line feeds of every block read, up to the end
// of the matching line, and stops with a message when a count differs from the
// table's. Returns the exit status.
int run_floor(const char* name, int argc, char** argv, LineFeedCount count);

}  // namespace bench
