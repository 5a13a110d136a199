/*
 * Builds the command line for the tool from the environment and runs it in a scratch directory.
 * Two variables steer it, and both are read anew on each call, so a change to the environment
 * shows in the next command.
 */
#include "tool_runner.hpp"

#include <cstdlib>
#include <sstream>

#include "process_runner.hpp"

namespace annotate::testing {

namespace {

std::string environment_or(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    // The null test must come before the dereference. A variable set to nothing counts as unset.
    return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

std::string tool_executable()
{
    return environment_or("ANNOTATE_EXECUTABLE", ANNOTATE_DEFAULT_EXECUTABLE);
}

bool runs_through_runner()
{
    return !environment_or("ANNOTATE_RUNNER", "").empty();
}

std::vector<std::string> tool_command(const std::vector<std::string>& arguments)
{
    std::vector<std::string> words;
    // Extraction splits at whitespace, so "wine -x" gives two words and an empty runner none.
    // Quotes have no special meaning.
    std::istringstream runner(environment_or("ANNOTATE_RUNNER", ""));
    for (std::string word; runner >> word;) {
        words.push_back(word);
    }
    words.push_back(tool_executable());
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

ToolResult run_tool(const ScratchDirectory& directory, const std::vector<std::string>& arguments)
{
    ProcessResult finished = run_process(directory.path(), tool_command(arguments));
    return {finished.status, std::move(finished.standard_output), std::move(finished.standard_error)};
}

}  // namespace annotate::testing
