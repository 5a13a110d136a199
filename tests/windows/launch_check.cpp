// Starts annotate.exe, which lies beside this program, with exact command
// lines through CreateProcessA, so that the tool's own splitting of
// GetCommandLineA() is what decides, and compares exit status, standard output
// (a file or a pipe), standard error and the output file. A launcher from
// another system (Wine's, from Unix arguments) quotes arguments by its own
// rules; this program alone chooses every byte of the command line.

#include <windows.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "annotation/run_driver.hpp"
#include "platform/file.hpp"
#include "reference_lines.hpp"

namespace {

using annotate::platform::File;
using annotate::testing::missing_arguments_bytes;
using annotate::testing::reference_line;

// "表" in Shift_JIS: its second byte is the backslash's.
#define HYO "\x95\x5C"

// These three texts belong together: A001 has a line in reference and gains 1200.0 in annotated,
// B002 has none and passes unchanged, and input's LF line ends become CR LF. Change one and the
// others must follow.
const std::string reference = reference_line("A001", "05", "000001000.00");
const std::string input = "A001 widget\nB002 gadget\n";
const std::string annotated = "A001 widget 1200.0\r\nB002 gadget\r\n";

enum class Capture { file, pipe };

// Rows in launch_cases fill the fields by position. The last two have defaults and may be left
// out, but a row that sets needs_shift_jis must spell out capture as well.
struct LaunchCase {
    const char* what;
    // Holds the whole line, program name included; launch passes the path of the program
    // separately, so the first word here need not name a real file.
    std::string command_line;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    int status;
    std::string standard_output;
    std::string output_name;  // empty: no output file expected
    // Only the beginning is compared, while standard_output must match to the last byte.
    std::string error_start;  // empty: standard error stays empty
    Capture capture = Capture::file;
    bool needs_shift_jis = false;
};

// Rows are C literals, so peel off one level of escapes before reading them. The row on a
// backslash before a quote sends "in.txt\\" out.txt 4 with two backslashes: the quote after them
// is expected not to close the stretch, which then swallows the other words and leaves too few
// arguments. In the HYO rows the 0x5C before a quote is half a character, and the quote must
// close.
std::vector<LaunchCase> launch_cases()
{
    using annotate::annotation::exit_failure;
    using annotate::annotation::exit_missing_arguments;
    using annotate::annotation::exit_success;
    const std::vector<std::pair<std::string, std::string>> plain = {{"in.txt", input}, {"m-m.dat", reference}};
    return {
        {"program name alone, standard output a file", "annotate", plain, exit_missing_arguments,
         missing_arguments_bytes, "", ""},
        {"program name alone, standard output a pipe", "annotate", plain, exit_missing_arguments,
         missing_arguments_bytes, "", "", Capture::pipe},
        {"four arguments after a quoted program name", "\"C:\\Program Files\\annotate.exe\" in.txt out.txt 4 5",
         plain, exit_missing_arguments, missing_arguments_bytes, "", ""},
        {"a run, standard output a pipe", "annotate in.txt out.txt 4", plain, exit_success, "", "out.txt", "",
         Capture::pipe},
        {"quoted names with blanks", "annotate \"in put.txt\" \"out put.txt\" 4",
         {{"in put.txt", input}, {"m-m.dat", reference}}, exit_success, "", "out put.txt", ""},
        {"tabs separate", "annotate\tin.txt \t out.txt\t\t4\t", plain, exit_success, "", "out.txt", ""},
        {"quotes inside a word", "annotate i\"n.t\"xt out.txt \"4\"", plain, exit_success, "", "out.txt", ""},
        {"two quotes inside a stretch close it and open another", "annotate \"in\"\"put.txt\" out.txt 4",
         {{"input.txt", input}, {"m-m.dat", reference}}, exit_success, "", "out.txt", ""},
        {"empty quotes give an empty argument", "annotate \"\" out.txt 4", plain, exit_failure, "", "",
         "annotate: cannot open input file '': "},
        {"backslash before a quote does not close the stretch", "annotate \"in.txt\\\\\" out.txt 4", plain,
         exit_missing_arguments, missing_arguments_bytes, "", ""},
        {"backslashes of a path stay", "annotate .\\in.txt .\\out.txt 4", plain, exit_success, "", "out.txt", ""},
        {"no wildcard expansion", "annotate *.txt out.txt 4", plain, exit_failure, "", "",
         "annotate: cannot open input file '*.txt': "},
        {"double-byte character before the closing quote", "annotate \"in " HYO "\" out.txt 4",
         {{"in " HYO, input}, {"m-m.dat", reference}}, exit_success, "", "out.txt", "", Capture::file, true},
        {"double-byte character before a backslash quote", "annotate " HYO ".txt \"out " HYO "\" 4\\\"",
         {{HYO ".txt", input}, {"m-m.dat", reference}}, exit_success, "", "out " HYO, "", Capture::file, true},
    };
}

std::string directory_of_this_program()
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string directory(path, length);
    return directory.substr(0, directory.find_last_of('\\') + 1);
}

bool write_file(const std::string& name, const std::string& bytes)
{
    auto opened = annotate::platform::open_or_create_for_writing(name.c_str());
    File& file = opened.value.file;
    // The platform calls report failure as true, hence each negation. The chain stops at the first
    // failure, so file is not used unless opening succeeded, and close comes last so that its
    // failure counts too.
    return !opened.error && !file.make_empty() && !file.write_all(bytes.data(), bytes.size()) && !file.close();
}

std::string read_handle(File& file)
{
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const auto result = file.read_some(buffer, sizeof buffer);
        if (result.value == 0) {
            return bytes;
        }
        bytes.append(buffer, result.value);
    }
}

// The file's bytes, or nothing when it does not exist.
bool read_file(const std::string& name, std::string& bytes)
{
    annotate::platform::Result<File> file = File::open_for_reading(name.c_str());
    // On failure bytes keeps its old value, so callers pass an empty string. The separate result
    // lets run_case tell an absent output file from an empty one.
    if (file.error) {
        return false;
    }
    bytes = read_handle(file.value);
    return true;
}

// CreateProcessA hands down only handles marked inheritable. The handle is returned so that the
// call can wrap the one that creates it.
HANDLE inheritable(HANDLE handle)
{
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

HANDLE create_capture(const std::string& name)
{
    // TRUE makes the handle inheritable from the start, so it needs no call of inheritable.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    return CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

struct Outcome {
    // Stays -1 when launch fails before there is an exit status.
    int status = -1;
    std::string standard_output;
    std::string standard_error;
};

// Runs the tool in directory with exactly this command line.
bool launch(const std::string& tool, std::string command_line, const std::string& directory, Capture capture,
            Outcome& outcome)
{
    // The captures lie beside the case's directory, not in it: x-3 gives x-3.stdout. The tool's
    // working directory holds only the case's files, and RemoveDirectoryA later finds no capture
    // in its way.
    const std::string output_capture = directory + ".stdout";
    const std::string error_capture = directory + ".stderr";
    // With STARTF_USESTDHANDLES all three standard handles come from here; reading NUL gives end
    // of file at once instead of waiting on a console.
    HANDLE nothing = inheritable(CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
    HANDLE error_handle = create_capture(error_capture);
    HANDLE output_handle = nullptr;
    HANDLE pipe_reader = nullptr;
    if (capture == Capture::pipe) {
        // Null attributes make both ends non-inheritable; only the writing end is then opened to
        // the tool, and the reader stays with this process.
        CreatePipe(&pipe_reader, &output_handle, nullptr, 0);
        inheritable(output_handle);
    } else {
        output_handle = create_capture(output_capture);
    }

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = output_handle;
    startup.hStdError = error_handle;
    PROCESS_INFORMATION process{};
    // The command line parameter is a writable buffer, which is why launch takes the string by
    // value. TRUE lets the marked handles through.
    const bool started = CreateProcessA(tool.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        directory.c_str(), &startup, &process);
    CloseHandle(nothing);
    CloseHandle(error_handle);
    // This process must drop its own copy of the writing end before reading: while any copy is
    // open, the pipe never ends and the loop below would wait forever.
    CloseHandle(output_handle);
    if (!started) {
        std::printf("cannot start %s (error %lu)\n", tool.c_str(), GetLastError());
        if (pipe_reader != nullptr) {
            CloseHandle(pipe_reader);
        }
        return false;
    }
    std::string piped;
    // The pipe is drained before the wait for exit. In the other order, a tool that fills the
    // pipe's buffer would block on writing while this process waits for it.
    if (pipe_reader != nullptr) {
        char buffer[4096];
        DWORD count = 0;
        // Until the tool's end of the pipe is gone with the tool.
        while (ReadFile(pipe_reader, buffer, sizeof buffer, &count, nullptr) && count > 0) {
            piped.append(buffer, count);
        }
        CloseHandle(pipe_reader);
    }
    // Capture files are complete, and the exit code final, only after the process has ended.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);

    outcome.status = static_cast<int>(status);
    if (capture == Capture::pipe) {
        outcome.standard_output = piped;
    } else {
        read_file(output_capture, outcome.standard_output);
        DeleteFileA(output_capture.c_str());
    }
    read_file(error_capture, outcome.standard_error);
    DeleteFileA(error_capture.c_str());
    return true;
}

// Makes bytes readable in a failure line: CR LF shows as \x0D\x0A. A backslash is printable and
// stays single, so the text is for reading, not for converting back.
std::string visible(const std::string& bytes)
{
    std::string text;
    for (const char c : bytes) {
        // Where char is signed, 0x95 would be negative and print as FFFFFF95; as unsigned char it
        // gives two digits, and the four characters fit escape.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            text += escape;
        } else {
            text += static_cast<char>(byte);
        }
    }
    return text;
}

// Notes failures without stopping, so one run shows every mismatch of a case.
class Report {
public:
    explicit Report(const LaunchCase& c) : case_(c) {}

    void expect(bool holds, const char* what, const std::string& seen)
    {
        if (!holds) {
            std::printf("FAILED %s: %s (seen \"%s\")\n", case_.what, what, visible(seen).c_str());
            passed_ = false;
        }
    }

    bool passed() const { return passed_; }

private:
    // A reference, so the case must outlive the report.
    const LaunchCase& case_;
    bool passed_ = true;
};

bool run_case(const std::string& tool, const std::string& directory, const LaunchCase& c)
{
    // Fails also when the directory already exists, so files left from elsewhere cannot mix with
    // the case's; nothing has been made yet, so there is nothing to remove.
    if (!CreateDirectoryA(directory.c_str(), nullptr)) {
        std::printf("FAILED %s: cannot make %s\n", c.what, directory.c_str());
        return false;
    }
    Report report(c);
    for (const auto& [name, bytes] : c.files) {
        report.expect(write_file(directory + "\\" + name, bytes), "cannot write a file", name);
    }
    Outcome outcome;
    report.expect(launch(tool, c.command_line, directory, c.capture, outcome), "not started", tool);
    report.expect(outcome.status == c.status, "exit status", std::to_string(outcome.status));
    report.expect(outcome.standard_output == c.standard_output, "standard output", outcome.standard_output);
    if (c.error_start.empty()) {
        report.expect(outcome.standard_error.empty(), "standard error", outcome.standard_error);
    } else {
        // Searching backwards from position 0 can match only at 0, which makes this a test for a
        // prefix.
        report.expect(outcome.standard_error.rfind(c.error_start, 0) == 0, "standard error",
                      outcome.standard_error);
    }
    std::string output;
    // Where no output is expected, the command line names out.txt or no file at all, so out.txt is
    // the one to look for.
    const std::string output_path = directory + "\\" + (c.output_name.empty() ? "out.txt" : c.output_name);
    const bool output_exists = read_file(output_path, output);
    if (c.output_name.empty()) {
        report.expect(!output_exists, "an output file was made", output);
    } else {
        report.expect(output_exists && output == annotated, "output file", output);
    }

    // RemoveDirectoryA removes only an empty directory, so the files go first.
    for (const auto& file : c.files) {
        DeleteFileA((directory + "\\" + file.first).c_str());
    }
    DeleteFileA(output_path.c_str());
    RemoveDirectoryA(directory.c_str());
    return report.passed();
}

}  // namespace

int main()
{
    const std::string tool = directory_of_this_program() + "annotate.exe";
    char temporary[MAX_PATH];
    GetTempPathA(MAX_PATH, temporary);
    // GetTempPathA's result ends in a backslash. The process id keeps simultaneous runs apart and
    // the number appended below keeps cases apart: process 1234, case 3 uses
    // annotate-launch-1234-3.
    const std::string base = std::string(temporary) + "annotate-launch-" + std::to_string(GetCurrentProcessId());
    // In other code pages the bytes of HYO need not be one character, and 0x5C could then be a
    // real backslash.
    const bool shift_jis = GetACP() == 932;

    int passed = 0;
    int failed = 0;
    int skipped = 0;
    int number = 0;
    for (const LaunchCase& c : launch_cases()) {
        // Counted before the skip, so a directory's number is the case's place in the table.
        ++number;
        if (c.needs_shift_jis && !shift_jis) {
            std::printf("SKIPPED %s: needs the ANSI code page 932 (Shift_JIS)\n", c.what);
            ++skipped;
            continue;
        }
        if (run_case(tool, base + "-" + std::to_string(number), c)) {
            ++passed;
        } else {
            ++failed;
        }
    }
    std::printf("launch checks: %d passed, %d failed, %d skipped\n", passed, failed, skipped);
    // Skipped cases do not fail the run: 12 passed, 0 failed, 2 skipped returns 0.
    return failed == 0 ? 0 : 1;
}
