// The missing-arguments message as each kind of standard output receives it:
// a terminal (a pseudo-terminal here) of a UTF-8 locale gets the text in UTF-8,
// every other terminal, pipe and file the legacy program's 28 Shift_JIS bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "reference_lines.hpp"
#include "tool_runner.hpp"

namespace annotate::testing {
namespace {

const std::string utf8_message = "パラメータが不足しています\r\n";

enum class Output { terminal, pipe };

struct Case {
    const char* name;
    Output output;
    std::vector<std::pair<std::string, std::string>> locale;  // variables set; the others are removed
    std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string read_all(int descriptor)
{
    std::string bytes;
    char buffer[256];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count > 0) {
            bytes.append(buffer, static_cast<std::size_t>(count));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            return bytes;  // end of the pipe, or EIO once the terminal's last user has gone
        }
    }
}

// Starts the tool without arguments, standard output on a fresh pseudo-terminal
// (no output processing, so the bytes arrive as written) or on a pipe.
ToolResult run_without_arguments(Output output, const Case& c)
{
    int output_read = -1;
    int output_write = -1;
    if (output == Output::terminal) {
        termios settings{};
        cfmakeraw(&settings);
        if (::openpty(&output_read, &output_write, nullptr, &settings, nullptr) != 0) {
            throw std::runtime_error("cannot open a pseudo-terminal");
        }
    } else {
        int ends[2];
        if (::pipe(ends) != 0) {
            throw std::runtime_error("cannot make a pipe");
        }
        output_read = ends[0];
        output_write = ends[1];
    }
    int error_ends[2];
    if (::pipe(error_ends) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    std::vector<std::string> command = tool_command({});
    std::vector<char*> argv;
    for (std::string& word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("cannot fork");
    }
    if (child == 0) {
        const int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, 0);
        ::dup2(output_write, 1);
        ::dup2(error_ends[1], 2);
        ::close(output_read);
        ::close(error_ends[0]);
        for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            ::unsetenv(variable);
        }
        for (const auto& [name, value] : c.locale) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(output_write);
    ::close(error_ends[1]);
    ToolResult finished;
    finished.standard_output = read_all(output_read);
    finished.standard_error = read_all(error_ends[0]);
    ::close(output_read);
    ::close(error_ends[0]);
    int wait_status = 0;
    if (::waitpid(child, &wait_status, 0) == child && WIFEXITED(wait_status)) {
        finished.status = WEXITSTATUS(wait_status);
    }
    return finished;
}

class MissingArgumentsMessage : public ::testing::TestWithParam<Case> {};

TEST_P(MissingArgumentsMessage, ReachesStandardOutputAsExpected)
{
    const Case& c = GetParam();
    if (c.output == Output::terminal && runs_through_runner()) {
        GTEST_SKIP() << "the terminal of another platform's build is not this pseudo-terminal";
    }
    const ToolResult finished = run_without_arguments(c.output, c);
    EXPECT_EQ(finished.status, 1);
    EXPECT_EQ(finished.standard_output, c.expected);
    EXPECT_EQ(finished.standard_error, "");
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, MissingArgumentsMessage,
    ::testing::Values(
        Case{"terminal_utf8", Output::terminal, {{"LC_ALL", "C.UTF-8"}}, utf8_message},
        Case{"terminal_c", Output::terminal, {{"LC_ALL", "C"}}, missing_arguments_bytes},
        Case{"terminal_no_locale_variables", Output::terminal, {}, missing_arguments_bytes},
        Case{"terminal_lc_all_over_lang", Output::terminal, {{"LANG", "C.UTF-8"}, {"LC_ALL", "C"}},
             missing_arguments_bytes},
        Case{"terminal_lang_utf8", Output::terminal, {{"LANG", "C.UTF-8"}}, utf8_message},
        Case{"terminal_lc_ctype_utf8", Output::terminal, {{"LC_CTYPE", "C.UTF-8"}}, utf8_message},
        // Not installed here, but its name says what the terminal shows.
        Case{"terminal_uninstalled_utf8_locale", Output::terminal, {{"LC_ALL", "xx_YY.UTF-8"}}, utf8_message},
        Case{"pipe_utf8", Output::pipe, {{"LC_ALL", "C.UTF-8"}}, missing_arguments_bytes},
        Case{"pipe_c", Output::pipe, {{"LC_ALL", "C"}}, missing_arguments_bytes}),
    [](const ::testing::TestParamInfo<Case>& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace annotate::testing
