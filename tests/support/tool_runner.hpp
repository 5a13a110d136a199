#pragma once

#include <string>
#include <vector>

#include "scratch_directory.hpp"

namespace annotate::testing {

struct ToolResult {
    int status = -1;
    std::string standard_output;
    std::string standard_error;
};

// The tool under test: ANNOTATE_EXECUTABLE, or the one built beside these tests.
std::string tool_executable();

// Whether the tool runs through a command prefix, ANNOTATE_RUNNER (another
// platform's build under an emulator, such as "wine").
bool runs_through_runner();

// The command that starts the tool with these arguments, the runner first.
std::vector<std::string> tool_command(const std::vector<std::string>& arguments);

// Runs the tool with the directory as its working directory.
ToolResult run_tool(const ScratchDirectory& directory, const std::vector<std::string>& arguments);

}  // namespace annotate::testing
