#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace annotate::testing {

struct ProcessResult {
    int status = -1;  // the exit status; -1 when the process was killed by a signal
    int signal = 0;   // the signal that ended it, if one did
    std::string standard_output;
    std::string standard_error;
    long peak_resident_kib = 0;  // the largest resident set the process had
};

// Whether a program of that name is found on PATH.
bool program_on_path(const std::string& name);

// A user the child runs as: its user and group, with no other groups.
struct UserIds {
    uid_t user = 0;
    gid_t group = 0;
};

// What the child's environment gets besides the test's own.
struct ChildEnvironment {
    std::string sanitizer_options;                            // added to ASAN_OPTIONS
    std::vector<std::pair<std::string, std::string>> values;  // set, replacing any
    std::vector<int> closed_descriptors;                      // of 0, 1 and 2, closed before the start
    std::uint64_t address_space_limit = 0;                    // bytes of RLIMIT_AS; 0 for none
    std::uint64_t file_size_limit = 0;                        // bytes of RLIMIT_FSIZE; 0 for none
    std::uint64_t descriptor_limit = 0;                       // RLIMIT_NOFILE; 0 for none
    std::optional<UserIds> as_user;                           // none: as the test runs (needs root)
};

// Runs command in directory, with standard input from /dev/null and both
// output streams captured; waits for it and takes its resource usage.
ProcessResult run_process(const std::string& directory, const std::vector<std::string>& command,
                          const ChildEnvironment& environment = {});

}  // namespace annotate::testing
