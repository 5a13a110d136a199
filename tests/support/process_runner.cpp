/*
 * Runs one command in a forked child and reports how it ended, what it wrote and how much memory
 * it took. The parent names two capture files, forks and blocks in wait4; the child sends its
 * streams into those files, takes on the requested limits, user and environment, and execs. Files
 * carry the output instead of pipes, so the parent can read it after the child has ended without a
 * full pipe stalling the child. A setup step that the child checks ends it with 127, as does a
 * failed exec.
 */
#include "process_runner.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace annotate::testing {

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// In the child: working directory, captured streams, environment, then exec.
[[noreturn]] void run_child(const std::string& directory, const std::string& output_capture,
                            const std::string& error_capture, std::vector<std::string> command,
                            const ChildEnvironment& environment)
{
    // Opened before the chdir, so that a relative directory still resolves from the test's own
    // working directory. The dup2 copies on 0, 1 and 2 lack close-on-exec and so survive the exec.
    const int output = ::open(output_capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int error = ::open(error_capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (output < 0 || error < 0 || nothing < 0 || ::chdir(directory.c_str()) != 0) {
        ::_exit(127);
    }
    ::dup2(nothing, 0);
    ::dup2(output, 1);
    ::dup2(error, 2);
    for (const int descriptor : environment.closed_descriptors) {
        ::close(descriptor);
    }
    // The tool starts as from a shell, with nothing open beyond the standard
    // three that the test runner may have left without close-on-exec (a
    // descriptor limit counts them).
    if (::close_range(3, ~0U, 0) != 0) {
        for (int descriptor = 3; descriptor < 1024; ++descriptor) {
            ::close(descriptor);
        }
    }
    const auto limit = [](int resource, std::uint64_t amount) {
        if (amount > 0) {
            const rlimit limited{static_cast<rlim_t>(amount), static_cast<rlim_t>(amount)};
            ::setrlimit(resource, &limited);
        }
    };
    // Set before the user changes, since an ordinary user could not raise a hard limit.
    limit(RLIMIT_AS, environment.address_space_limit);
    limit(RLIMIT_FSIZE, environment.file_size_limit);
    limit(RLIMIT_NOFILE, environment.descriptor_limit);
    // The captures are the test's: opened before the user changes.
    if (environment.as_user &&
        (::setgroups(0, nullptr) != 0 || ::setgid(environment.as_user->group) != 0 ||
         ::setuid(environment.as_user->user) != 0)) {
        ::_exit(127);
    }
    if (!environment.sanitizer_options.empty()) {
        const char* current = std::getenv("ASAN_OPTIONS");
        std::string options = current != nullptr ? current : "";
        // With "a=1" inherited and "b=0" requested the child gets "a=1:b=0"; with nothing
        // inherited, just "b=0".
        options += (options.empty() ? "" : ":") + environment.sanitizer_options;
        ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    }
    // Set last, so an ASAN_OPTIONS among them replaces the joined one, and a PATH among them is
    // the one execvp searches.
    for (const auto& [name, value] : environment.values) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    // The pointers lead into command's own strings, which must stay unchanged until the exec;
    // execvp needs the closing null.
    std::vector<char*> argv;
    for (std::string& word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

}  // namespace

bool program_on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string directory; std::getline(directories, directory, ':');) {
        // access goes by the real user ID, so the answer holds for the test's user, not for
        // as_user.
        if (!directory.empty() && ::access((directory + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

ProcessResult run_process(const std::string& directory, const std::vector<std::string>& command,
                          const ChildEnvironment& environment)
{
    // The captures live beside the directory, so that they are not among its files.
    const std::string output_capture = directory + ".stdout";
    // A directory of "/" gives "/.stdout" and "/.stderr", so the caller must be able to create
    // files there.
    const std::string error_capture = directory + ".stderr";

    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("cannot fork");
    }
    if (child == 0) {
        run_child(directory, output_capture, error_capture, command, environment);
    }
    int wait_status = 0;
    rusage usage{};
    // wait4 gives the usage of this child alone, where getrusage for children would mix in earlier
    // runs.
    if (::wait4(child, &wait_status, 0, &usage) != child) {
        throw std::runtime_error("cannot wait for the child");
    }

    ProcessResult result;
    if (WIFEXITED(wait_status)) {
        result.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        result.signal = WTERMSIG(wait_status);
    }
    result.peak_resident_kib = usage.ru_maxrss;  // kilobytes on Linux
    result.standard_output = read_file(output_capture);
    result.standard_error = read_file(error_capture);
    std::remove(output_capture.c_str());
    std::remove(error_capture.c_str());
    return result;
}

}  // namespace annotate::testing
