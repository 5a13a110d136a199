// Failing system calls, injected with strace at chosen points of a run: the
// tool must stop or go on as its failure rules say, report each trouble once
// on standard error with exit status 2, leave the input and m-m.dat as they
// were, and keep every byte it managed to write before the failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tool_runner.hpp"
#include "process_runner.hpp"
#include "reference_lines.hpp"
#include "system_call_trace.hpp"
#include "trouble_lines.hpp"

namespace annotate::testing {
namespace {

// Two keys, both found in the first block of m-m.dat, so that looking up any
// input line takes exactly one read of it.
const std::string reference = reference_line("A001", "05", "000001000.00") + reference_line("A002", "10", "1000");

constexpr int line_count = 60;

// Lines of a few KiB, so that the run's reads and writes of large blocks
// are many and the failures below fall mid-run.
std::string input_line(int index)
{
    std::string line = index % 2 == 0 ? "A001" : "A002";
    line += " line " + std::to_string(index) + " ";
    line.resize(static_cast<std::size_t>(5000 + 37 * (index % 50)), static_cast<char>('a' + index % 26));
    return line + "\n";
}

std::string output_line(int index)
{
    std::string line = input_line(index);
    line.pop_back();
    return line + (index % 2 == 0 ? " 1200.0\r\n" : " 2400.0\r\n");
}

std::string unchanged_line(int index)
{
    std::string line = input_line(index);
    line.pop_back();
    return line + "\r\n";
}

std::string whole_input()
{
    std::string input;
    for (int i = 0; i < line_count; ++i) {
        input += input_line(i);
    }
    return input;
}

std::string whole_output()
{
    std::string output;
    for (int i = 0; i < line_count; ++i) {
        output += output_line(i);
    }
    return output;
}

// One system call of the traced file, as strace logged it.
struct TracedCall {
    std::string name;
    long long result = 0;
    bool injected = false;
};

std::vector<TracedCall> read_trace(const std::string& path)
{
    // "PID name(arguments)   = result", the result followed by the error and "(INJECTED)".
    std::vector<TracedCall> calls;
    std::ifstream trace(path);
    for (std::string line; std::getline(trace, line);) {
        const std::size_t start = line.find_first_not_of("0123456789 ");
        const std::size_t open = line.find('(');
        const std::size_t equals = line.rfind(" = ");
        const std::size_t close = line.find_last_not_of(' ', equals);
        if (start == std::string::npos || open == std::string::npos || equals == std::string::npos ||
            open < start || line[close] != ')') {
            continue;  // signals, exits, unfinished calls
        }
        calls.push_back({line.substr(start, open - start), std::stoll(line.substr(equals + 3)),
                         line.find("(INJECTED)") != std::string::npos});
    }
    return calls;
}

// Standard error without strace's note on the names it was given.
std::string without_strace_notes(const std::string& standard_error)
{
    std::string kept;
    std::istringstream lines(standard_error);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("strace: ", 0) != 0) {
            kept += line + "\n";
        }
    }
    if (!standard_error.empty() && standard_error.back() != '\n' && !kept.empty()) {
        kept.pop_back();
    }
    return kept;
}

long long bytes_written(const std::vector<TracedCall>& calls)
{
    long long total = 0;
    for (const TracedCall& call : calls) {
        if (call.name == "write" && call.result > 0) {
            total += call.result;
        }
    }
    return total;
}

int count_calls(const std::vector<TracedCall>& calls, const std::string& name)
{
    int count = 0;
    for (const TracedCall& call : calls) {
        count += call.name == name ? 1 : 0;
    }
    return count;
}

struct TracedRun {
    ProcessResult result;
    std::vector<TracedCall> calls;  // those on the chosen file
};

class FaultInjection : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (runs_through_runner()) {
            GTEST_SKIP() << "injects faults into the tool's own process only";
        }
        if (!program_on_path("strace")) {
            GTEST_SKIP() << "strace is not installed";
        }
        directory_.write("in.txt", whole_input());
        directory_.write("m-m.dat", reference);
    }

    void TearDown() override
    {
        if (!IsSkipped()) {
            EXPECT_EQ(directory_.read("in.txt"), whole_input()) << "the input was changed";
            EXPECT_EQ(directory_.read("m-m.dat"), reference) << "the reference file was changed";
        }
    }

    // Runs the tool on in.txt, out.txt and key length 4 under strace, which
    // logs the calls on file (as the tool names it) and makes the chosen
    // call fail; an empty injection only logs.
    TracedRun run_traced(const std::string& file, const std::string& injection,
                         std::vector<std::pair<std::string, std::string>> environment = {})
    {
        const std::string trace = directory_.path() + ".trace";
        std::vector<std::string> command = {"strace", "-f", "-qq", "-o", trace, "-e", "signal=none",
                                            "-P", file, "-P", directory_.file(file),
                                            "-e", "trace=openat,read,write,close"};
        if (!injection.empty()) {
            command.insert(command.end(), {"-e", "inject=" + injection});
        }
        command.insert(command.end(), {"--", tool_executable(), "in.txt", "out.txt", "4"});
        // LeakSanitizer cannot stop the world in a process that is already
        // traced, and AddressSanitizer would refuse a preloaded library.
        ChildEnvironment child;
        child.sanitizer_options = "detect_leaks=0:verify_asan_link_order=0";
        child.values = std::move(environment);
        TracedRun run{run_process(directory_.path(), command, child), read_trace(trace)};
        run.result.standard_error = without_strace_notes(run.result.standard_error);
        std::filesystem::remove(trace);
        return run;
    }

    ScratchDirectory directory_;
};

TEST_F(FaultInjection, UntouchedRunIsComplete)
{
    const TracedRun run = run_traced("out.txt", "");
    EXPECT_EQ(run.result.status, 0) << run.result.standard_error;
    EXPECT_EQ(run.result.standard_error, "");
    EXPECT_EQ(directory_.read("out.txt"), whole_output());
    EXPECT_GE(count_calls(run.calls, "write"), 4) << "the failures below are meant to fall mid-run";
}

// A write-out of the output that fails stops the run: what went out before
// stays, nothing is written after it.
struct WriteFault {
    const char* name;
    const char* error_name;
    int error;
    int failing_write;  // counted from 1; 0 for the last write of the run
};

void PrintTo(const WriteFault& fault, std::ostream* os) { *os << fault.name; }

class OutputWriteFails : public FaultInjection, public ::testing::WithParamInterface<WriteFault> {};

TEST_P(OutputWriteFails, RunStopsAndKeepsWhatWasWritten)
{
    const WriteFault& fault = GetParam();
    int failing_write = fault.failing_write;
    if (failing_write == 0) {
        failing_write = count_calls(run_traced("out.txt", "").calls, "write");
    }
    const TracedRun run = run_traced(
        "out.txt", std::string("write:error=") + fault.error_name + ":when=" + std::to_string(failing_write));

    EXPECT_EQ(run.result.status, 2);
    EXPECT_EQ(run.result.standard_error, trouble_line("write", "output", "out.txt", fault.error));
    EXPECT_EQ(count_calls(run.calls, "write"), failing_write) << "wrote on after the failure";
    const std::string output = directory_.read("out.txt");
    EXPECT_EQ(static_cast<long long>(output.size()), bytes_written(run.calls));
    EXPECT_LT(output.size(), whole_output().size());
    EXPECT_EQ(output, whole_output().substr(0, output.size()));
}

INSTANTIATE_TEST_SUITE_P(Table, OutputWriteFails,
                         ::testing::Values(WriteFault{"full_disk_at_first_write", "ENOSPC", ENOSPC, 1},
                                           WriteFault{"full_disk_at_third_write", "ENOSPC", ENOSPC, 3},
                                           WriteFault{"io_error_at_second_write", "EIO", EIO, 2},
                                           WriteFault{"full_disk_at_last_write", "ENOSPC", ENOSPC, 0},
                                           WriteFault{"quota_at_fourth_write", "EDQUOT", EDQUOT, 4}),
                         [](const auto& test) { return std::string(test.param.name); });

// Writes that take only part of their bytes, through a preloaded library.
class ShortWrites : public FaultInjection {
protected:
    TracedRun run_with_writes(const std::string& mode)
    {
        return run_traced("out.txt", "",
                          {{"LD_PRELOAD", SHORT_WRITE_SHIM},
                           {"ANNOTATE_SHIM_FILE", directory_.file("out.txt")},
                           {"ANNOTATE_SHIM_MODE", mode}});
    }
};

TEST_F(ShortWrites, AreCompleted)
{
    const int whole_writes = count_calls(run_traced("out.txt", "").calls, "write");
    const TracedRun run = run_with_writes("short");
    EXPECT_EQ(run.result.status, 0) << run.result.standard_error;
    EXPECT_GT(count_calls(run.calls, "write"), whole_writes) << "the writes did not come short";
    EXPECT_EQ(directory_.read("out.txt"), whole_output());
}

TEST_F(ShortWrites, DiskFillingUpInTheMiddleOfAWriteStopsTheRun)
{
    const TracedRun run = run_with_writes("fills:3");
    EXPECT_EQ(run.result.status, 2);
    EXPECT_EQ(run.result.standard_error, trouble_line("write", "output", "out.txt", ENOSPC));
    const std::string output = directory_.read("out.txt");
    EXPECT_EQ(static_cast<long long>(output.size()), bytes_written(run.calls));
    EXPECT_EQ(count_calls(run.calls, "write"), 3) << "the third write took half its bytes, the rest none";
    EXPECT_EQ(output, whole_output().substr(0, output.size()));
}

// The input lines that lie wholly within its first bytes, as output.
std::string output_of_lines_within(std::size_t input_bytes)
{
    std::string output;
    std::size_t used = 0;
    for (int i = 0; i < line_count && used + input_line(i).size() <= input_bytes; ++i) {
        used += input_line(i).size();
        output += output_line(i);
    }
    return output;
}

TEST_F(FaultInjection, FailedReadOfInputStopsTheRun)
{
    for (const int failing_read : {1, 3}) {
        const TracedRun run = run_traced("in.txt", "read:error=EIO:when=" + std::to_string(failing_read));
        EXPECT_EQ(run.result.status, 2) << failing_read;
        EXPECT_EQ(run.result.standard_error, trouble_line("read", "input", "in.txt", EIO));
        EXPECT_EQ(count_calls(run.calls, "read"), failing_read) << "read on after the failure";
        long long read_before_failure = 0;
        for (const TracedCall& call : run.calls) {
            read_before_failure += call.name == "read" && !call.injected ? call.result : 0;
        }
        // The line cut short by the failure is not written, nor any after it.
        EXPECT_EQ(directory_.read("out.txt"), output_of_lines_within(static_cast<std::size_t>(read_before_failure)))
            << failing_read;
    }
}

// Faults of one call that end the run as the failure rules say, or leave it
// whole: the status, the one message, and what the output holds afterwards.
struct CallFault {
    const char* name;
    const char* file;       // the file whose calls are traced
    const char* injection;  // strace's inject= rule
    bool old_output;        // out.txt exists beforehand, holding "old output"
    int status;
    std::string message;    // all of standard error
    std::optional<std::string> output_after;  // none: out.txt must not exist
};

void PrintTo(const CallFault& fault, std::ostream* os) { *os << fault.name; }

class CallFails : public FaultInjection, public ::testing::WithParamInterface<CallFault> {};

TEST_P(CallFails, EndsAsTheRulesSay)
{
    const CallFault& fault = GetParam();
    if (fault.old_output) {
        directory_.write("out.txt", "old output");
    }
    const TracedRun run = run_traced(fault.file, fault.injection);
    EXPECT_EQ(run.result.status, fault.status) << run.result.standard_error;
    EXPECT_EQ(run.result.standard_error, fault.message);
    if (fault.output_after) {
        EXPECT_EQ(directory_.read("out.txt"), *fault.output_after);
    } else {
        EXPECT_FALSE(directory_.exists("out.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CallFails,
    ::testing::Values(
        CallFault{"interrupted_write_is_repeated", "out.txt", "write:error=EINTR:when=2", false, 0, "",
                  whole_output()},
        CallFault{"interrupted_read_is_repeated", "in.txt", "read:error=EINTR:when=2", false, 0, "", whole_output()},
        CallFault{"failed_close_of_output_is_reported", "out.txt", "close:error=EIO", false, 2,
                  trouble_line("close", "output", "out.txt", EIO), whole_output()},
        // The new output is made without a name in its directory, ".".
        CallFault{"output_that_cannot_be_created", ".", "openat:error=EROFS", false, 2,
                  trouble_line("create", "output", "out.txt", EROFS), std::nullopt},
        CallFault{"old_output_stays_when_it_cannot_be_opened", "out.txt", "openat:error=EACCES", true, 2,
                  trouble_line("create", "output", "out.txt", EACCES), "old output"},
        CallFault{"input_that_cannot_be_opened_creates_no_output", "in.txt", "openat:error=EACCES", false, 2,
                  trouble_line("open", "input", "in.txt", EACCES), std::nullopt},
        CallFault{"input_that_cannot_be_opened_leaves_old_output", "in.txt", "openat:error=EACCES", true, 2,
                  trouble_line("open", "input", "in.txt", EACCES), "old output"},
        // Closing a file that was only read loses nothing: the run is complete.
        CallFault{"failed_close_of_input_loses_nothing", "in.txt", "close:error=EIO", false, 0, "",
                  whole_output()},
        CallFault{"failed_close_of_table_loses_nothing", "m-m.dat", "close:error=EIO", false, 0, "",
                  whole_output()}),
    [](const auto& test) { return std::string(test.param.name); });

// A lookup that cannot open or read m-m.dat leaves its line unchanged; the
// run goes on, and the trouble is reported once.
struct ReferenceFault {
    const char* name;
    const char* injection;
    std::string expected_message;
    int first_failing_line;  // counted from 0
    bool failures_persist;   // every later lookup fails too
};

void PrintTo(const ReferenceFault& fault, std::ostream* os) { *os << fault.name; }

class ReferenceFails : public FaultInjection, public ::testing::WithParamInterface<ReferenceFault> {};

TEST_P(ReferenceFails, LineIsKeptUnchangedAndRunGoesOn)
{
    const ReferenceFault& fault = GetParam();
    const TracedRun run = run_traced("m-m.dat", fault.injection);
    EXPECT_EQ(run.result.status, 2);
    EXPECT_EQ(run.result.standard_error, fault.expected_message);
    std::string expected;
    for (int i = 0; i < line_count; ++i) {
        const bool fails = i == fault.first_failing_line || (fault.failures_persist && i > fault.first_failing_line);
        expected += fails ? unchanged_line(i) : output_line(i);
    }
    EXPECT_EQ(directory_.read("out.txt"), expected);
    EXPECT_EQ(count_calls(run.calls, "openat"), line_count) << "one open of m-m.dat per line";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReferenceFails,
    ::testing::Values(
        ReferenceFault{"read_fails_for_one_line", "read:error=EIO:when=3",
                       trouble_line("read", "reference", "m-m.dat", EIO), 2, false},
        ReferenceFault{"read_fails_from_a_line_on", "read:error=EIO:when=5+",
                       trouble_line("read", "reference", "m-m.dat", EIO), 4, true},
        ReferenceFault{"open_fails_for_first_line", "openat:error=EACCES:when=1",
                       trouble_line("open", "reference", "m-m.dat", EACCES), 0, false},
        ReferenceFault{"open_fails_from_a_line_on", "openat:error=EMFILE:when=7+",
                       trouble_line("open", "reference", "m-m.dat", EMFILE), 6, true}),
    [](const auto& test) { return std::string(test.param.name); });

// An output that would become the missing table is refused before anything
// is opened. Where that cannot be told beforehand (the first look at the
// name fails here), the output is opened and found to be the table: a file
// made without a name is never named, and nothing is left; on a file system
// that makes no file without a name, a file this run created at the name
// itself is removed again, and a removal that fails too is not left unsaid,
// the one trouble line tells of both. A file made through a link is not
// proven this run's and stays, empty.
struct RefusalFault {
    const char* name;
    const char* output;              // the name given as OUTPUT
    bool first_look_fails;           // the first call that names the output fails with EIO
    bool by_name;                    // the open that makes a file without a name fails with EOPNOTSUPP
    std::vector<std::string> injections;
    std::string reason;
    bool table_left;  // a file named m-m.dat stays
};

void PrintTo(const RefusalFault& fault, std::ostream* os) { *os << fault.name; }

class CreatedRefusalFails : public ::testing::TestWithParam<RefusalFault> {};

// The name and count (among the calls of its name) of the run's first system
// call whose line holds the text, from an earlier traced run, its start
// aside; the calls before it are the same in every run.
std::optional<std::pair<std::string, int>> first_call_with(const std::string& trace, const std::string& text)
{
    for (const TracedSystemCall& call : traced_system_calls(trace)) {
        if (call.name != "execve" && call.line.find(text) != std::string::npos) {
            return std::pair{call.name, call.count};
        }
    }
    return std::nullopt;
}

TEST_P(CreatedRefusalFails, IsRemovedOrToldInTheSameLine)
{
    if (runs_through_runner()) {
        GTEST_SKIP() << "injects faults into the tool's own process only";
    }
    if (!program_on_path("strace")) {
        GTEST_SKIP() << "strace is not installed";
    }
    const RefusalFault& fault = GetParam();
    ScratchDirectory directory;
    directory.write("in.txt", whole_input());
    std::filesystem::create_symlink("m-m.dat", directory.file("table-link"));
    ChildEnvironment child;
    child.sanitizer_options = "detect_leaks=0";
    const std::vector<std::string> tool = {tool_executable(), "in.txt", fault.output, "4"};
    std::vector<std::string> injections = fault.injections;
    if (fault.first_look_fails) {
        const std::string trace = directory.path() + ".trace";
        std::vector<std::string> traced = {"strace", "-f", "-qq", "-o", trace, "--"};
        traced.insert(traced.end(), tool.begin(), tool.end());
        ASSERT_EQ(run_process(directory.path(), traced, child).status, 2);
        const auto first = first_call_with(trace, "\"" + std::string(fault.output) + "\"");
        ASSERT_TRUE(first) << "the trace shows no call that names " << fault.output;
        injections.push_back(first->first + ":error=EIO:when=" + std::to_string(first->second));
        if (fault.by_name) {
            // The file is made only once the first look has failed.
            traced.insert(traced.begin() + 1, {"-e", "inject=" + injections.back()});
            ASSERT_EQ(run_process(directory.path(), traced, child).status, 2);
            const auto unnamed = first_call_with(trace, "O_TMPFILE");
            ASSERT_TRUE(unnamed) << "the trace shows no file made without a name";
            injections.push_back(unnamed->first + ":error=EOPNOTSUPP:when=" + std::to_string(unnamed->second));
        }
        std::filesystem::remove(trace);
    }
    // Only the tool's own calls are traced: the sanitizer's runtime reads its
    // executable's name with readlink.
    std::vector<std::string> command = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "signal=none"};
    for (const std::string& injection : injections) {
        command.insert(command.end(), {"-e", "inject=" + injection});
    }
    command.push_back("--");
    command.insert(command.end(), tool.begin(), tool.end());
    const ProcessResult result = run_process(directory.path(), command, child);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(without_strace_notes(result.standard_error), trouble_line("create", "output", fault.output, fault.reason));
    EXPECT_EQ(directory.exists("m-m.dat"), fault.table_left);
    if (fault.table_left) {
        EXPECT_EQ(directory.read("m-m.dat"), "") << "nothing may be written to it";
    }
    EXPECT_TRUE(std::filesystem::is_symlink(directory.file("table-link"))) << "the link must stay";
    EXPECT_EQ(directory.read("in.txt"), whole_input());
}

// An output name that already stands for the input or the table is refused
// before anything is opened for writing, so that a watcher of those files
// sees no open for writing and no close after writing.
TEST(RefusedBeforeOpening, NoFileIsOpenedForWriting)
{
    if (runs_through_runner()) {
        GTEST_SKIP() << "traces the tool's own process only";
    }
    if (!program_on_path("strace")) {
        GTEST_SKIP() << "strace is not installed";
    }
    ScratchDirectory directory;
    directory.write("in.txt", whole_input());
    directory.write("m-m.dat", reference);
    std::filesystem::create_hard_link(directory.file("in.txt"), directory.file("hard.txt"));
    std::filesystem::create_symlink("in.txt", directory.file("soft.txt"));
    std::filesystem::create_symlink("m-m.dat", directory.file("table-link"));
    const std::string trace = directory.path() + ".trace";
    ChildEnvironment child;
    child.sanitizer_options = "detect_leaks=0";  // LeakSanitizer cannot stop a traced process
    for (const char* output : {"in.txt", "./in.txt", "hard.txt", "soft.txt", "m-m.dat", "table-link"}) {
        SCOPED_TRACE(output);
        const ProcessResult result = run_process(
            directory.path(),
            {"strace", "-f", "-qq", "-o", trace, "-e", "trace=open,openat,openat2,creat", "--", tool_executable(),
             "in.txt", output, "4"},
            child);
        EXPECT_EQ(result.status, 2);
        for (const TracedSystemCall& call : traced_system_calls(trace)) {
            const bool for_writing = call.name == "creat" || call.line.find("O_WRONLY") != std::string::npos ||
                                     call.line.find("O_RDWR") != std::string::npos;
            EXPECT_FALSE(for_writing) << call.line;
        }
        std::filesystem::remove(trace);
    }
    EXPECT_EQ(directory.read("in.txt"), whole_input());
    EXPECT_EQ(directory.read("m-m.dat"), reference);
}

const std::string same_as_table = "it is the same file as the reference file";

INSTANTIATE_TEST_SUITE_P(
    Table, CreatedRefusalFails,
    ::testing::Values(
        RefusalFault{"refused_before_it_is_made", "table-link", false, false, {}, same_as_table, false},
        RefusalFault{"made_without_a_name_refused_and_never_named", "m-m.dat", true, false, {"unlinkat:error=EACCES"},
                     same_as_table, false},
        RefusalFault{"made_at_the_name_refused_and_removed", "m-m.dat", true, true, {}, same_as_table, false},
        RefusalFault{"made_at_the_name_refused_and_not_removed", "m-m.dat", true, true, {"unlinkat:error=EACCES"},
                     same_as_table + "; the file created under that name could not be removed: " +
                         std::strerror(EACCES),
                     true},
        RefusalFault{"made_through_the_link_refused_and_kept", "table-link", true, false, {}, same_as_table, true}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace annotate::testing
