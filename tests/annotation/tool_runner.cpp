/*
 * Builds the command line that starts the tool and manages temporary directories for it to work
 * in. The environment chooses the executable and an optional runner, and is read again on each
 * call. Inputs are written into the directory, run puts the runner's words and the executable
 * ahead of the arguments, and outputs are read back by name.
 */
#include "tool_runner.hpp"

#include "../support/process_runner.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace annotate::testing {

namespace {

std::string environment_or(const char* name, const std::string& fallback)
{
    // A variable that is set but empty counts as unset.
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

std::vector<std::string> command_prefix()
{
    std::vector<std::string> words;
    std::istringstream runner(environment_or("ANNOTATE_RUNNER", ""));
    // Splits at whitespace without any quoting: "wrap -v" gives two words, an unset runner none.
    for (std::string word; runner >> word;) {
        words.push_back(word);
    }
    // Pushed whole, so a path with spaces stays one argument.
    words.push_back(environment_or("ANNOTATE_EXECUTABLE", ANNOTATE_DEFAULT_EXECUTABLE));
    return words;
}

}  // namespace

bool runs_through_runner()
{
    return !environment_or("ANNOTATE_RUNNER", "").empty();
}

ScratchDirectory::ScratchDirectory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "annotate-test-XXXXXX").string();
    // mkdtemp fills in the X's in place, so pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a scratch directory");
    }
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory()
{
    std::error_code ignored;
    // Restores owner rights a test may have removed, since entries cannot be deleted from an
    // unwritable directory; errors are dropped because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::write(const std::string& name, const std::string& bytes) const
{
    std::ofstream stream(file(name), std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Also catches a failed open, which leaves the stream in a failed state.
    if (!stream) {
        throw std::runtime_error("cannot write " + file(name));
    }
}

std::string ScratchDirectory::read(const std::string& name) const
{
    // A file that cannot be opened reads as an empty string, just like an empty one.
    std::ifstream stream(file(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

bool ScratchDirectory::exists(const std::string& name) const
{
    std::error_code ignored;
    // Does not follow links, so a dangling symbolic link still counts as existing.
    return std::filesystem::symlink_status(file(name), ignored).type() != std::filesystem::file_type::not_found;
}

ToolResult ScratchDirectory::run(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> command = command_prefix();
    command.insert(command.end(), arguments.begin(), arguments.end());
    ProcessResult finished = run_process(path_, command);
    return {finished.status, std::move(finished.standard_output), std::move(finished.standard_error)};
}

}  // namespace annotate::testing
