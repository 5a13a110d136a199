// Another user's links, files and FIFOs in a sticky world-writable directory,
// as in /tmp, with the protections that Debian switches on
// (fs.protected_symlinks, fs.protected_regular, fs.protected_fifos), and a
// nosymfollow mount: wherever a shell's `>` is refused, the tool must be
// refused too, and create or write nothing. Run by root, which makes the two
// users, the victim who runs the tool and the other who plants in the
// shared directory, and removes them afterwards.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "process_runner.hpp"
#include "reference_lines.hpp"
#include "system_call_trace.hpp"
#include "system_setup.hpp"
#include "tool_runner.hpp"
#include "trouble_lines.hpp"

namespace annotate::testing {
namespace {

const std::string reference = reference_line("A001", "05", "000001000.00");
const std::string input = "A001 widget\nB002 gadget\n";

// The system's protections for sticky directories switched on, and put back
// as they were when dropped.
class StickyProtections {
public:
    StickyProtections()
    {
        for (const char* setting : settings) {
            std::ifstream current(setting);
            std::string value;
            if (!std::getline(current, value) || !write(setting, "1")) {
                why_not_ = std::string("cannot switch on ") + setting;
                return;
            }
            saved_.emplace_back(setting, value);
        }
    }
    ~StickyProtections()
    {
        for (const auto& [setting, value] : saved_) {
            write(setting, value);
        }
    }
    StickyProtections(const StickyProtections&) = delete;
    StickyProtections& operator=(const StickyProtections&) = delete;

    const std::string& why_not() const { return why_not_; }

private:
    static constexpr const char* settings[] = {"/proc/sys/fs/protected_symlinks", "/proc/sys/fs/protected_regular",
                                               "/proc/sys/fs/protected_fifos"};

    static bool write(const std::string& setting, const std::string& value)
    {
        std::ofstream stream(setting);
        stream << value << '\n';
        stream.close();
        return static_cast<bool>(stream);
    }

    std::vector<std::pair<std::string, std::string>> saved_;
    std::string why_not_;
};

// Runs the work as the user in a child process, and gives its status; the
// child's work must use only calls that are safe after fork.
int as_user(UserIds user, const std::function<int()>& work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::umask(0);
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.group) != 0 || ::setuid(user.user) != 0) {
            ::_exit(126);
        }
        ::_exit(work());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr const char* output_name = "../shared/report.txt";

// A sticky world-writable directory, shared/, owned by root as /tmp is; the
// victim's own directory, home/, with the input and the table, where the
// tool runs; and a copy of the tool that both users can start.
class SharedDirectory : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (runs_through_runner()) {
            GTEST_SKIP() << "sets up the tool's own process";
        }
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root, to make users and switch the protections on";
        }
        if (!protections_.why_not().empty()) {
            GTEST_SKIP() << protections_.why_not();
        }
        for (const TestUser* user : {&victim_, &other_}) {
            if (!user->made()) {
                GTEST_SKIP() << user->why_not();
            }
        }
        std::filesystem::permissions(base_.path(), std::filesystem::perms(0755));
        std::filesystem::create_directory(path("shared"));
        std::filesystem::permissions(path("shared"), std::filesystem::perms(01777));
        std::filesystem::create_directory(path("bin"));
        std::filesystem::copy_file(tool_executable(), path("bin/annotate"));
        std::filesystem::permissions(path("bin/annotate"), std::filesystem::perms(0755));
        for (const char* home : {"home", "root-home"}) {
            std::filesystem::create_directory(path(home));
            std::filesystem::permissions(path(home), std::filesystem::perms(0700));
            base_.write(std::string(home) + "/in.txt", input);
            base_.write(std::string(home) + "/m-m.dat", reference);
        }
        for (const char* name : {"home", "home/in.txt", "home/m-m.dat"}) {
            ASSERT_EQ(::chown(path(name).c_str(), victim_.ids().user, victim_.ids().group), 0);
        }
    }

    std::string path(const std::string& name) const { return base_.file(name); }

    // Who runs the tool: the victim, or root in a directory of its own.
    struct Runner {
        const char* what;
        std::optional<UserIds> user;
        const char* home;
    };
    std::vector<Runner> runners() const
    {
        return {{"the victim", victim_.ids(), "home"}, {"root", std::nullopt, "root-home"}};
    }

    ProcessResult run_as(const Runner& runner, std::vector<std::string> command) const
    {
        ChildEnvironment child;
        child.as_user = runner.user;
        child.sanitizer_options = "detect_leaks=0";  // LeakSanitizer needs ptrace, which another user lacks here
        std::vector<std::string> limited = {"timeout", "20"};  // a FIFO opened for writing waits for a reader
        limited.insert(limited.end(), command.begin(), command.end());
        return run_process(path(runner.home), limited, child);
    }
    ProcessResult tool_as(const Runner& runner, const std::string& output) const
    {
        return run_as(runner, {path("bin/annotate"), "in.txt", output, "4"});
    }
    ProcessResult shell_as(const Runner& runner, const std::string& output) const
    {
        return run_as(runner, {"sh", "-c", "echo written > " + output});
    }

    // The other user's link from the shared directory to a file in the
    // runner's directory that does not exist yet.
    int plant_link(const Runner& runner) const
    {
        const std::string target = path(std::string(runner.home) + "/planted.txt");
        const std::string link = path("shared/report.txt");
        return as_user(other_.ids(), [&] { return ::symlink(target.c_str(), link.c_str()) == 0 ? 0 : 1; });
    }

    bool planted(const Runner& runner) const
    {
        return std::filesystem::exists(path(std::string(runner.home) + "/planted.txt"));
    }

    void clear_shared_name(const Runner& runner) const
    {
        std::error_code ignored;
        std::filesystem::remove(path("shared/report.txt"), ignored);
        std::filesystem::remove(path(std::string(runner.home) + "/planted.txt"), ignored);
    }

    ScratchDirectory base_;
    StickyProtections protections_;
    TestUser victim_{"annotate-v" + std::to_string(::getpid())};
    TestUser other_{"annotate-m" + std::to_string(::getpid())};
};

// Refused by the system, as the shell's redirection was: status 2 and the
// one trouble line with the system's reason.
void expect_refused_by_the_system(const ProcessResult& result, const std::string& output, int error)
{
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standard_error, trouble_line("create", "output", output, error));
}

TEST_F(SharedDirectory, AnotherUsersLinkIsNotFollowedWhereTheShellRefusesIt)
{
    for (const Runner& runner : runners()) {
        SCOPED_TRACE(runner.what);
        clear_shared_name(runner);
        ASSERT_EQ(plant_link(runner), 0);
        ASSERT_NE(shell_as(runner, output_name).status, 0) << "the shell followed the link";
        ASSERT_FALSE(planted(runner));

        expect_refused_by_the_system(tool_as(runner, output_name), output_name, EACCES);
        EXPECT_FALSE(planted(runner)) << "the tool followed the link";
        EXPECT_TRUE(std::filesystem::is_symlink(path("shared/report.txt")));
    }
}

TEST_F(SharedDirectory, AnotherUsersFileAndFifoAreNotWrittenWhereTheShellRefusesThem)
{
    const std::string file = path("shared/rep4");
    const std::string fifo = path("shared/rep5");
    ASSERT_EQ(as_user(other_.ids(),
                      [&] {
                          const int made = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                          return made >= 0 && ::write(made, "theirs\n", 7) == 7 && ::close(made) == 0 &&
                                         ::mkfifo(fifo.c_str(), 0666) == 0
                                     ? 0
                                     : 1;
                      }),
              0);
    for (const Runner& runner : runners()) {
        for (const char* name : {"../shared/rep4", "../shared/rep5"}) {
            SCOPED_TRACE(std::string(runner.what) + ", " + name);
            ASSERT_NE(shell_as(runner, name).status, 0) << "the shell wrote it";
            expect_refused_by_the_system(tool_as(runner, name), name, EACCES);
        }
    }
    EXPECT_EQ(base_.read("shared/rep4"), "theirs\n");
    struct stat status;
    ASSERT_EQ(::stat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// A mount that follows no symbolic link: a link there, even the victim's own,
// leads nowhere, for the tool as for the shell.
TEST_F(SharedDirectory, NoLinkIsFollowedOnANosymfollowMount)
{
    std::filesystem::create_directory(path("nosymfollow"));
    if (::mount("annotate-test", path("nosymfollow").c_str(), "tmpfs", MS_NOSYMFOLLOW, "mode=1777") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs with nosymfollow here: " << std::strerror(errno);
    }
    const std::shared_ptr<void> unmount(nullptr, [&](void*) { ::umount(path("nosymfollow").c_str()); });
    const Runner victim = runners().front();
    const std::string link = path("nosymfollow/report.txt");
    const std::string target = path("home/planted.txt");
    ASSERT_EQ(as_user(victim.user.value(), [&] { return ::symlink(target.c_str(), link.c_str()) == 0 ? 0 : 1; }), 0);
    const std::string output = "../nosymfollow/report.txt";
    ASSERT_NE(shell_as(victim, output).status, 0) << "the shell followed the link";
    expect_refused_by_the_system(tool_as(victim, output), output, ELOOP);
    EXPECT_FALSE(planted(victim));
}

// Another user's link to a directory, in the middle of the output's name:
// the system checks protected_symlinks on the last part of a name only, so
// the shell's `>` follows it, and so does the tool.
TEST_F(SharedDirectory, ALinkToADirectoryInTheMiddleIsFollowedAsTheShellFollowsIt)
{
    for (const Runner& runner : runners()) {
        SCOPED_TRACE(runner.what);
        const std::string directory = path(std::string(runner.home) + "/dir");
        std::filesystem::create_directory(directory);
        if (runner.user) {
            ASSERT_EQ(::chown(directory.c_str(), runner.user->user, runner.user->group), 0);
        }
        std::error_code ignored;
        std::filesystem::remove(path("shared/d"), ignored);
        ASSERT_EQ(as_user(other_.ids(), [&] { return ::symlink(directory.c_str(), path("shared/d").c_str()) == 0 ? 0 : 1; }),
                  0);
        const std::string output = "../shared/d/secret.txt";
        ASSERT_EQ(shell_as(runner, output).status, 0) << "the shell did not follow the link";
        std::filesystem::remove(directory + "/secret.txt");
        const ProcessResult result = tool_as(runner, output);
        EXPECT_EQ(result.status, 0) << result.standard_error;
        EXPECT_EQ(base_.read(std::string(runner.home) + "/dir/secret.txt"), "A001 widget 1200.0\r\nB002 gadget\r\n");
    }
}

// Another user's dangling link, which protected_symlinks keeps the victim
// from following: the tool ends with the system's reason, as the shell does,
// and looks up nothing of the link's target on the way, so that a stalled
// file system there cannot hold the run.
TEST_F(SharedDirectory, ADanglingLinkTheSystemWillNotFollowIsNotLookedThrough)
{
    if (!program_on_path("strace")) {
        GTEST_SKIP() << "strace is not installed";
    }
    const std::string target = path("elsewhere/dir/x");
    ASSERT_EQ(as_user(other_.ids(), [&] { return ::symlink(target.c_str(), path("shared/report.txt").c_str()) == 0 ? 0 : 1; }),
              0);
    const Runner victim = runners().front();
    ASSERT_NE(shell_as(victim, output_name).status, 0) << "the shell followed the link";
    const std::string trace = path("home/run.trace");
    const ProcessResult result =
        run_as(victim, {"strace", "-f", "-qq", "-o", trace, "--", path("bin/annotate"), "in.txt", output_name, "4"});
    expect_refused_by_the_system(result, output_name, EACCES);
    for (const TracedSystemCall& call : traced_system_calls(trace)) {
        EXPECT_EQ(call.line.find("elsewhere"), std::string::npos) << call.line;
    }
    std::filesystem::remove(trace);
}

// The system calls of the victim's run from its open of the input to its end.
std::vector<TracedSystemCall> calls_after_the_input_opens(const std::string& trace)
{
    std::vector<TracedSystemCall> calls;
    bool in_run = false;
    for (TracedSystemCall& call : traced_system_calls(trace)) {
        in_run = in_run || (call.name == "openat" && call.line.find("\"in.txt\"") != std::string::npos);
        if (in_run) {
            calls.push_back(std::move(call));
        }
    }
    return calls;
}

// Each call of the victim's run in turn is held up, and the other user plants
// the link in the middle of the wait: however late the link comes, the tool
// follows it only where the system lets it, which is nowhere here.
TEST_F(SharedDirectory, ALinkPlantedDuringAnyCallIsNotFollowed)
{
    if (!program_on_path("strace")) {
        GTEST_SKIP() << "strace is not installed";
    }
    const Runner victim = runners().front();
    const std::string trace = path("home/run.trace");
    const std::vector<std::string> tool = {path("bin/annotate"), "in.txt", output_name, "4"};
    std::vector<std::string> traced = {"strace", "-f", "-qq", "-o", trace, "--"};
    traced.insert(traced.end(), tool.begin(), tool.end());
    ASSERT_EQ(run_as(victim, traced).status, 0);
    const std::vector<TracedSystemCall> calls = calls_after_the_input_opens(trace);
    std::filesystem::remove(trace);
    ASSERT_GT(calls.size(), 10u) << "the trace shows no run";

    constexpr auto delay = std::chrono::milliseconds(300);
    for (const TracedSystemCall& call : calls) {
        SCOPED_TRACE(call.name + " #" + std::to_string(call.count));
        clear_shared_name(victim);
        std::vector<std::string> command = {
            "strace", "-f", "-qq", "-o", "/dev/null", "-e",
            "inject=" + call.name + ":delay_enter=" + std::to_string(std::chrono::microseconds(delay).count()) +
                ":when=" + std::to_string(call.count),
            "--"};
        command.insert(command.end(), tool.begin(), tool.end());
        std::thread planter([&] {
            std::this_thread::sleep_for(delay / 2);
            plant_link(victim);  // fails where the run already made the file: nothing to plant then
        });
        const ProcessResult result = run_as(victim, command);
        planter.join();
        ASSERT_FALSE(planted(victim)) << "the tool followed the link";
        if (result.status != 0) {
            expect_refused_by_the_system(result, output_name, EACCES);
        }
    }
}

// Thousands of runs while the other user plants and takes away the link as
// fast as it can: not one follows it, for the tool as for the shell.
TEST_F(SharedDirectory, RacingPlantsNeverLeadTheToolWhereTheShellIsRefused)
{
    constexpr int runs = 2000;
    for (const Runner& runner : runners()) {
        const std::string target = path(std::string(runner.home) + "/planted.txt");
        const std::string link = path("shared/report.txt");
        clear_shared_name(runner);
        const pid_t flipper = ::fork();
        if (flipper == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(other_.ids().group) != 0 ||
                ::setuid(other_.ids().user) != 0) {
                ::_exit(126);
            }
            for (;;) {
                [[maybe_unused]] const int made = ::symlink(target.c_str(), link.c_str());  // fails while taken
                ::unlink(link.c_str());
            }
        }
        for (const char* what : {"tool", "shell"}) {
            SCOPED_TRACE(std::string(runner.what) + " running the " + what);
            std::error_code ignored;
            std::filesystem::remove(target, ignored);
            int refused = 0;
            int run = 0;
            bool followed = false;
            for (; run < runs && !followed; ++run) {
                const ProcessResult result =
                    what == std::string("tool") ? tool_as(runner, output_name) : shell_as(runner, output_name);
                refused += result.status != 0 ? 1 : 0;
                followed = planted(runner);
                // What the run made itself, when the name was free, goes; an
                // unlink by the other user cannot take it in a sticky directory.
                struct stat status;
                if (::lstat(link.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
                    std::filesystem::remove(link);
                }
            }
            EXPECT_FALSE(followed) << "a run followed the planted link";
            std::printf("%s, %s: %d of %d runs refused\n", runner.what, what, refused, run);
        }
        ::kill(flipper, SIGKILL);
        ::waitpid(flipper, nullptr, 0);
        clear_shared_name(runner);
    }
}

}  // namespace
}  // namespace annotate::testing
