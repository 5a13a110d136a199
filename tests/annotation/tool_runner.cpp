#include "tool_runner.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace annotate::testing {

namespace {

std::string environment_or(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

std::vector<std::string> command_prefix()
{
    std::vector<std::string> words;
    std::istringstream runner(environment_or("ANNOTATE_RUNNER", ""));
    for (std::string word; runner >> word;) {
        words.push_back(word);
    }
    words.push_back(environment_or("ANNOTATE_EXECUTABLE", ANNOTATE_DEFAULT_EXECUTABLE));
    return words;
}

std::string read_file(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// In the child: the working directory and the two captured streams, then the tool.
[[noreturn]] void run_child(const std::string& directory, const std::string& output_capture,
                            const std::string& error_capture, std::vector<std::string> command)
{
    const int output = ::open(output_capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int error = ::open(error_capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int nothing = ::open("/dev/null", O_RDONLY);
    if (output < 0 || error < 0 || nothing < 0 || ::chdir(directory.c_str()) != 0) {
        ::_exit(127);
    }
    ::dup2(nothing, 0);
    ::dup2(output, 1);
    ::dup2(error, 2);
    std::vector<char*> argv;
    for (std::string& word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

}  // namespace

bool runs_through_runner()
{
    return !environment_or("ANNOTATE_RUNNER", "").empty();
}

ScratchDirectory::ScratchDirectory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "annotate-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a scratch directory");
    }
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory()
{
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::write(const std::string& name, const std::string& bytes) const
{
    std::ofstream stream(file(name), std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!stream) {
        throw std::runtime_error("cannot write " + file(name));
    }
}

std::string ScratchDirectory::read(const std::string& name) const
{
    return read_file(file(name));
}

bool ScratchDirectory::exists(const std::string& name) const
{
    std::error_code ignored;
    return std::filesystem::symlink_status(file(name), ignored).type() != std::filesystem::file_type::not_found;
}

ToolResult ScratchDirectory::run(const std::vector<std::string>& arguments) const
{
    // The captures live beside the scratch directory, so that they are not among its files.
    const std::string output_capture = path_ + ".stdout";
    const std::string error_capture = path_ + ".stderr";
    std::vector<std::string> command = command_prefix();
    command.insert(command.end(), arguments.begin(), arguments.end());

    const pid_t child = ::fork();
    if (child == 0) {
        run_child(path_, output_capture, error_capture, command);
    }
    int wait_status = 0;
    ::waitpid(child, &wait_status, 0);

    ToolResult result;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.standard_output = read_file(output_capture);
    result.standard_error = read_file(error_capture);
    std::remove(output_capture.c_str());
    std::remove(error_capture.c_str());
    return result;
}

}  // namespace annotate::testing
