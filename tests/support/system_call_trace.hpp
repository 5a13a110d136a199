#pragma once

#include <string>
#include <vector>

namespace annotate::testing {

// One system call of a run, as `strace -f -o FILE` logged it.
struct TracedSystemCall {
    std::string name;
    int count = 0;     // its place among the calls of that name, from 1: what strace's when= counts
    std::string line;  // the whole logged line
};

// The calls of the trace in their order; signals and exits are left out.
std::vector<TracedSystemCall> traced_system_calls(const std::string& trace_file);

}  // namespace annotate::testing
