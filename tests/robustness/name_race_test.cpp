// Another process pointing the output's link at the input or at m-m.dat while
// the tool runs: whenever the swap falls, no file that was there before the
// run may be removed or changed, and every run ends with status 0, or status 2
// and one trouble line about the output.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "process_runner.hpp"
#include "reference_lines.hpp"
#include "system_call_trace.hpp"
#include "tool_runner.hpp"
#include "tool_test.hpp"
#include "trouble_lines.hpp"

namespace annotate::testing {
namespace {

const std::string reference = reference_line("A001", "05", "000001000.00");
const std::string input = "A001 widget\nB002 gadget\n";
constexpr const char* link_name = "lnk";
constexpr const char* missing_name = "missing";  // what the link names when it names no file

// The two files a swapped link could lead the output to.
const std::vector<std::string> targets = {"in.txt", "m-m.dat"};

// Points the link at a name in one step: a new link renamed over the old one.
void point_link(const ScratchDirectory& directory, const std::string& target)
{
    const std::string staged = directory.file("lnk.new");
    std::error_code ignored;
    std::filesystem::remove(staged, ignored);
    std::filesystem::create_symlink(target, staged);
    std::filesystem::rename(staged, directory.file(link_name));
}

class NameRace : public ToolTest {
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        directory_.write("in.txt", input);
        directory_.write("m-m.dat", reference);
        point_link(directory_, missing_name);
    }

    // What went wrong after a run, or "" when nothing did.
    std::string damage_after(const ProcessResult& result) const
    {
        if (directory_.read("in.txt") != input) {
            return "the input was removed or changed";
        }
        if (directory_.read("m-m.dat") != reference) {
            return "m-m.dat was removed or changed";
        }
        if (!std::filesystem::is_symlink(directory_.file(link_name))) {
            return "the link was removed";
        }
        if (result.status == 0 && result.standard_error.empty()) {
            return "";
        }
        const std::string start = trouble_start("create", "output", link_name);
        const std::string& line = result.standard_error;
        const bool one_line = line.size() > 2 && line.find("\r\n") == line.size() - 2;
        if (result.status == 2 && one_line && line.compare(0, start.size(), start) == 0) {
            return "";
        }
        return "status " + std::to_string(result.status) + ", standard error: " + line;
    }

    // The run's output, made through the link, goes before the next run, so
    // that the link names no file again.
    void remove_output() const
    {
        std::error_code ignored;
        std::filesystem::remove(directory_.file(missing_name), ignored);
    }

    std::vector<std::string> tool_command() const { return {tool_executable(), "in.txt", link_name, "4"}; }
};

// The system calls of a run, from its open of the input to its end, each as
// the name strace injects by and its count among the calls of that name.
std::vector<std::pair<std::string, int>> calls_of_a_run(const std::string& trace)
{
    std::vector<std::pair<std::string, int>> calls;
    bool in_run = false;
    for (const TracedSystemCall& call : traced_system_calls(trace)) {
        in_run = in_run || (call.name == "openat" && call.line.find("\"in.txt\"") != std::string::npos);
        if (in_run) {
            calls.emplace_back(call.name, call.count);
        }
    }
    return calls;
}

struct Swap {
    const char* from;
    const char* to;
};

class DelayedCall : public NameRace, public ::testing::WithParamInterface<std::pair<std::string, bool>> {};

// Each call of the run in turn is held up for a while, and the link is
// pointed elsewhere in the middle of that wait: the gap before and after
// every call is where another process may act.
TEST_P(DelayedCall, SwapInTheMiddleOfIt)
{
    if (!program_on_path("strace")) {
        GTEST_SKIP() << "strace is not installed";
    }
    const std::string& target = GetParam().first;
    const bool towards_target = GetParam().second;
    const Swap swap = towards_target ? Swap{missing_name, target.c_str()} : Swap{target.c_str(), missing_name};
    ChildEnvironment child;
    child.sanitizer_options = "detect_leaks=0";  // LeakSanitizer cannot stop a traced process

    const std::string trace = directory_.path() + ".trace";
    std::vector<std::string> listing = {"strace", "-f", "-qq", "-o", trace, "--"};
    for (const std::string& word : tool_command()) {
        listing.push_back(word);
    }
    ASSERT_EQ(run_process(directory_.path(), listing, child).status, 0);
    const std::vector<std::pair<std::string, int>> calls = calls_of_a_run(trace);
    std::filesystem::remove(trace);
    ASSERT_GT(calls.size(), 10u) << "the trace shows no run";

    constexpr auto delay = std::chrono::milliseconds(300);
    for (const auto& [name, count] : calls) {
        SCOPED_TRACE(name + " #" + std::to_string(count) + ", link from " + swap.from + " to " + swap.to);
        remove_output();
        point_link(directory_, swap.from);
        std::vector<std::string> command = {
            "strace", "-f", "-qq", "-o", "/dev/null", "-e",
            "inject=" + name + ":delay_enter=" +
                std::to_string(std::chrono::microseconds(delay).count()) + ":when=" + std::to_string(count),
            "--"};
        for (const std::string& word : tool_command()) {
            command.push_back(word);
        }
        // The run starts within a few milliseconds and its calls take less;
        // should the machine be slow, the swap falls elsewhere in the run, which
        // must lose nothing either.
        std::thread swapper([&] {
            std::this_thread::sleep_for(delay / 2);
            point_link(directory_, swap.to);
        });
        const ProcessResult result = run_process(directory_.path(), command, child);
        swapper.join();
        const std::string damage = damage_after(result);
        ASSERT_EQ(damage, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, DelayedCall,
                         ::testing::Values(std::pair{std::string("in.txt"), true}, std::pair{std::string("in.txt"), false},
                                           std::pair{std::string("m-m.dat"), true},
                                           std::pair{std::string("m-m.dat"), false}),
                         [](const auto& test) {
                             std::string name = test.param.first == "in.txt" ? "input" : "table";
                             return name + (test.param.second ? "_swapped_in" : "_swapped_out");
                         });

// Thousands of runs while a thread swaps the link back and forth as fast as
// it can, between each target and a name without a file.
TEST_F(NameRace, RacingSwapsLoseNothing)
{
    constexpr int runs_per_target = 1500;
    for (const std::string& target : targets) {
        SCOPED_TRACE("link swapped between " + target + " and " + missing_name);
        std::atomic<bool> stop = false;
        std::thread swapper([&] {
            while (!stop) {
                point_link(directory_, target);
                point_link(directory_, missing_name);
            }
        });
        std::string damage;
        int refused = 0;
        for (int run = 0; run < runs_per_target && damage.empty(); ++run) {
            remove_output();
            const ProcessResult result = run_process(directory_.path(), tool_command());
            refused += result.status == 2 ? 1 : 0;
            damage = damage_after(result);
        }
        stop = true;
        swapper.join();
        EXPECT_EQ(damage, "");
        std::printf("link to %s: %d of %d runs refused\n", target.c_str(), refused, runs_per_target);
    }
}

// A refused run must never have to remove anything by name. The output is
// lnk/m-m.dat, lnk a link to a directory of its own, and m-m.dat missing: a
// run, delayed at one of its calls, has lnk pointed at "." in the middle of
// that wait, which makes the output the missing table; while the run goes on
// (its removals and its naming held up longer), another file is moved onto
// m-m.dat. Whichever call was held, that file must still be there, and the
// input unchanged. A hundred runs, the first with the delay at the sixth
// openat, the others at each call of a run in turn.
TEST(RefusalRace, DelayedRefusalsRemoveNothing)
{
    if (runs_through_runner()) {
        GTEST_SKIP() << "races the tool's own process";
    }
    if (!program_on_path("strace")) {
        GTEST_SKIP() << "strace is not installed";
    }
    ScratchDirectory directory;
    const std::string kept = "another file's bytes\n";
    directory.write("in.txt", input);
    std::filesystem::create_directory(directory.file("other"));
    const auto set_up = [&] {
        std::error_code ignored;
        std::filesystem::remove(directory.file("m-m.dat"), ignored);
        std::filesystem::remove(directory.file("other/m-m.dat"), ignored);
        directory.write("keep.txt", kept);
        point_link(directory, "other");
    };
    const std::vector<std::string> tool = {tool_executable(), "in.txt", std::string(link_name) + "/m-m.dat", "4"};
    ChildEnvironment child;
    child.sanitizer_options = "detect_leaks=0";  // LeakSanitizer cannot stop a traced process

    set_up();
    const std::string trace = directory.path() + ".trace";
    std::vector<std::string> traced = {"strace", "-f", "-qq", "-o", trace, "--"};
    traced.insert(traced.end(), tool.begin(), tool.end());
    ASSERT_EQ(run_process(directory.path(), traced, child).status, 2);
    std::vector<std::pair<std::string, int>> calls = calls_of_a_run(trace);
    std::filesystem::remove(trace);
    ASSERT_GT(calls.size(), 10u) << "the trace shows no run";
    calls.insert(calls.begin(), {"openat", 6});

    constexpr int runs = 100;
    constexpr auto delay = std::chrono::milliseconds(300);
    const auto microseconds = [](std::chrono::milliseconds time) {
        return std::to_string(std::chrono::microseconds(time).count());
    };
    int refused = 0;
    for (int run = 0; run < runs; ++run) {
        const auto& [name, count] = calls[static_cast<std::size_t>(run) % calls.size()];
        SCOPED_TRACE("run " + std::to_string(run) + ", " + name + " #" + std::to_string(count) + " held up");
        set_up();
        std::vector<std::string> command = {
            "strace", "-f", "-qq", "-o", "/dev/null",
            "-e", "inject=" + name + ":delay_enter=" + microseconds(delay) + ":when=" + std::to_string(count),
            "-e", "inject=unlinkat,linkat:delay_enter=" + microseconds(2 * delay), "--"};
        command.insert(command.end(), tool.begin(), tool.end());
        std::thread swapper([&] {
            std::this_thread::sleep_for(delay / 2);
            point_link(directory, ".");
            std::this_thread::sleep_for(delay);
            std::error_code ignored;
            std::filesystem::rename(directory.file("keep.txt"), directory.file("m-m.dat"), ignored);
        });
        const ProcessResult result = run_process(directory.path(), command, child);
        swapper.join();
        refused += result.status == 2 ? 1 : 0;
        ASSERT_EQ(directory.read("m-m.dat"), kept) << "the file moved onto m-m.dat was removed or changed";
        ASSERT_EQ(directory.read("in.txt"), input);
        ASSERT_TRUE(std::filesystem::is_symlink(directory.file(link_name)));
    }
    std::printf("%d of %d delayed runs refused or failed, none removed anything\n", refused, runs);
}

}  // namespace
}  // namespace annotate::testing
