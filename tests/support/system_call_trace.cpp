/*
 * Turns a strace log into a list of calls in one pass, numbering each call among those of the same
 * name.
 */
#include "system_call_trace.hpp"

#include <fstream>
#include <map>

namespace annotate::testing {

std::vector<TracedSystemCall> traced_system_calls(const std::string& trace_file)
{
    // "PID name(arguments) = result"; a signal's line starts "PID ---" and an exit's "PID +++".
    std::vector<TracedSystemCall> calls;
    std::map<std::string, int> seen;
    std::ifstream lines(trace_file);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t start = line.find_first_not_of("0123456789 ");
        const std::size_t open = line.find('(');
        if (start == std::string::npos || open == std::string::npos || open < start ||
            line.find_first_of(" +-", start) < open) {
            continue;
        }
        // For "12 read(3, ..." start is 3 and open is 7, so the four characters between them,
        // "read", are the name.
        std::string name = line.substr(start, open - start);
        const int count = ++seen[name];
        calls.push_back({std::move(name), count, std::move(line)});
    }
    return calls;
}

}  // namespace annotate::testing
