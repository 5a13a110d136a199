// Starts annotate.exe, which lies beside this program, with exact command
// lines, so that the tool's own splitting of its command line is what
// decides, and compares exit status, standard output (a file or a pipe),
// standard error and the output file. A launcher from another system (Wine's,
// from Unix arguments) quotes arguments by its own rules; this program alone
// chooses every character of the command line.
//
// A case is written in the ANSI code page, started with CreateProcessA and
// its files named through the system's own conversion of those bytes: what
// every caller did before the tool read its command line as UTF-16, and must
// still give the same. Or it is written in UTF-8, started with CreateProcessW
// and its files named in UTF-16: names of any character.

#include <gtest/gtest.h>

#include <windows.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "annotation/annotation_run.hpp"
#include "case_name.hpp"
#include "reference_lines.hpp"
#include "trouble_lines.hpp"

namespace {

using annotate::testing::missing_arguments_bytes;
using annotate::testing::reference_line;
using annotate::testing::trouble_start;

// "表" in Shift_JIS: its second byte is the backslash's.
#define HYO "\x95\x5C"

const std::string reference = reference_line("A001", "05", "000001000.00");
const std::string input = "A001 widget\nB002 gadget\n";
const std::string annotated = "A001 widget 1200.0\r\nB002 gadget\r\n";

enum class Capture { file, pipe };

// How a case's command line and file names are written.
enum class Encoding { ansi, utf8 };

// What a case needs of the ANSI code page.
enum class Needs { nothing, shift_jis };

struct LaunchCase {
    const char* what;
    std::string command_line;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    int status;
    std::string standard_output;
    std::string output_name;  // empty: no output file expected
    std::string error_start;  // empty: standard error stays empty
    Capture capture = Capture::file;
    Needs needs = Needs::nothing;
    Encoding encoding = Encoding::ansi;
};

std::string repeated(const std::string& text, int count)
{
    std::string all;
    for (int i = 0; i < count; ++i) {
        all += text;
    }
    return all;
}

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
         trouble_start("open", "input", "")},
        {"backslash before a quote does not close the stretch", "annotate \"in.txt\\\\\" out.txt 4", plain,
         exit_missing_arguments, missing_arguments_bytes, "", ""},
        {"backslashes of a path stay", "annotate .\\in.txt .\\out.txt 4", plain, exit_success, "", "out.txt", ""},
        {"no wildcard expansion", "annotate *.txt out.txt 4", plain, exit_failure, "", "",
         trouble_start("open", "input", "*.txt")},
        {"double-byte character before the closing quote", "annotate \"in " HYO "\" out.txt 4",
         {{"in " HYO, input}, {"m-m.dat", reference}}, exit_success, "", "out.txt", "", Capture::file,
         Needs::shift_jis},
        {"double-byte character before a backslash quote", "annotate " HYO ".txt \"out " HYO "\" 4\\\"",
         {{HYO ".txt", input}, {"m-m.dat", reference}}, exit_success, "", "out " HYO, "", Capture::file,
         Needs::shift_jis},
        // The message names the file in the ANSI bytes; the second byte 0x5C
        // is no backslash, and is not doubled as one.
        {"double-byte name in a message", "annotate " HYO "x.txt out.txt 4", plain, exit_failure, "", "",
         trouble_start("open", "input", HYO "x.txt"), Capture::file, Needs::shift_jis},

        {"a name in Japanese characters", "annotate 表.txt 出力.txt 4", {{"表.txt", input}, {"m-m.dat", reference}},
         exit_success, "", "出力.txt", "", Capture::file, Needs::nothing, Encoding::utf8},
        // Best fit would make a quote of U+FF02, and the name would open a
        // quoted stretch that swallows the other arguments.
        {"a name with a full-width quotation mark", "annotate a＂b.txt out.txt 4",
         {{"a＂b.txt", input}, {"m-m.dat", reference}}, exit_success, "", "out.txt", "", Capture::file,
         Needs::nothing, Encoding::utf8},
        // ... and a backslash of U+FF3C, which would hide the closing quote.
        {"a name with a full-width reverse solidus before a quote", "annotate \"in＼\" out.txt 4",
         {{"in＼", input}, {"m-m.dat", reference}}, exit_success, "", "out.txt", "", Capture::file, Needs::nothing,
         Encoding::utf8},
        {"a name outside the code page in a message: a '?' for each character", "annotate 한😀.txt out.txt 4",
         plain, exit_failure, "", "", trouble_start("open", "input", "??.txt"), Capture::file, Needs::nothing,
         Encoding::utf8},
        // Longer than the pieces in which a message is converted, cut inside a character.
        {"a long name outside the code page in a message", "annotate x" + repeated("한", 400) + " out.txt 4",
         plain, exit_failure, "", "", trouble_start("open", "input", "x" + repeated("?", 400)),
         Capture::file, Needs::nothing, Encoding::utf8},
        {"a key length followed by a character outside the code page", "annotate in.txt out.txt 4한", plain,
         exit_success, "", "out.txt", "", Capture::file, Needs::nothing, Encoding::utf8},
    };
}

std::wstring wide(const std::string& text, Encoding encoding)
{
    const UINT code_page = encoding == Encoding::ansi ? CP_ACP : CP_UTF8;
    const int size = static_cast<int>(text.size());
    std::wstring units(text.size(), L'\0');
    units.resize(static_cast<std::size_t>(MultiByteToWideChar(code_page, 0, text.data(), size, units.data(), size)));
    return units;
}

std::wstring directory_of_this_program()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory(path, length);
    return directory.substr(0, directory.find_last_of(L'\\') + 1);
}

HANDLE open_file(const std::wstring& name, DWORD access, DWORD disposition, SECURITY_ATTRIBUTES* attributes = nullptr)
{
    return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, attributes,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool write_file(const std::wstring& name, const std::string& bytes)
{
    const HANDLE file = open_file(name, GENERIC_WRITE, CREATE_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const bool wrote = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                       written == bytes.size();
    return CloseHandle(file) && wrote;
}

std::string read_handle(HANDLE handle)
{
    std::string bytes;
    char buffer[4096];
    DWORD count = 0;
    // A pipe ends when the writer's end is gone, a file at its end.
    while (ReadFile(handle, buffer, sizeof buffer, &count, nullptr) && count > 0) {
        bytes.append(buffer, count);
    }
    return bytes;
}

// The file's bytes, or nothing when it does not exist.
bool read_file(const std::wstring& name, std::string& bytes)
{
    const HANDLE file = open_file(name, GENERIC_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bytes = read_handle(file);
    CloseHandle(file);
    return true;
}

HANDLE inheritable(HANDLE handle)
{
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

HANDLE create_capture(const std::wstring& name)
{
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    return open_file(name, GENERIC_WRITE, CREATE_ALWAYS, &attributes);
}

// The started program's standard handles, for either kind of start.
template <typename StartupInfo>
StartupInfo startup_info(HANDLE standard_input, HANDLE standard_output, HANDLE standard_error)
{
    StartupInfo startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = standard_input;
    startup.hStdOutput = standard_output;
    startup.hStdError = standard_error;
    return startup;
}

struct Outcome {
    bool started = false;
    DWORD start_error = 0;  // when it could not be started
    int status = -1;
    std::string standard_output;
    std::string standard_error;
};

// Runs the tool in directory with exactly the case's command line.
Outcome launch(const std::wstring& tool, const LaunchCase& c, const std::wstring& directory)
{
    Outcome outcome;
    const std::wstring output_capture = directory + L".stdout";
    const std::wstring error_capture = directory + L".stderr";
    HANDLE nothing = inheritable(open_file(L"NUL", GENERIC_READ, OPEN_EXISTING));
    HANDLE error_handle = create_capture(error_capture);
    HANDLE output_handle = nullptr;
    HANDLE pipe_reader = nullptr;
    if (c.capture == Capture::pipe) {
        CreatePipe(&pipe_reader, &output_handle, nullptr, 0);
        inheritable(output_handle);
    } else {
        output_handle = create_capture(output_capture);
    }

    PROCESS_INFORMATION process{};
    if (c.encoding == Encoding::ansi) {
        STARTUPINFOA startup = startup_info<STARTUPINFOA>(nothing, output_handle, error_handle);
        char tool_path[MAX_PATH];
        WideCharToMultiByte(CP_ACP, 0, tool.c_str(), -1, tool_path, MAX_PATH, nullptr, nullptr);
        char current_directory[MAX_PATH];
        WideCharToMultiByte(CP_ACP, 0, directory.c_str(), -1, current_directory, MAX_PATH, nullptr, nullptr);
        std::string command_line = c.command_line;
        outcome.started = CreateProcessA(tool_path, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                         current_directory, &startup, &process);
    } else {
        STARTUPINFOW startup = startup_info<STARTUPINFOW>(nothing, output_handle, error_handle);
        std::wstring command_line = wide(c.command_line, c.encoding);
        outcome.started = CreateProcessW(tool.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                         directory.c_str(), &startup, &process);
    }
    outcome.start_error = outcome.started ? 0 : GetLastError();
    CloseHandle(nothing);
    CloseHandle(error_handle);
    CloseHandle(output_handle);
    if (!outcome.started) {
        if (pipe_reader != nullptr) {
            CloseHandle(pipe_reader);
        }
        return outcome;
    }
    std::string piped;
    if (pipe_reader != nullptr) {
        piped = read_handle(pipe_reader);  // until the tool's end of the pipe is gone with the tool
        CloseHandle(pipe_reader);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);

    outcome.status = static_cast<int>(status);
    if (c.capture == Capture::pipe) {
        outcome.standard_output = piped;
    } else {
        read_file(output_capture, outcome.standard_output);
        DeleteFileW(output_capture.c_str());
    }
    read_file(error_capture, outcome.standard_error);
    DeleteFileW(error_capture.c_str());
    return outcome;
}

// A case's directory, removed with whatever the run left in it.
class CaseDirectory {
public:
    explicit CaseDirectory(std::wstring path)
        : path_(std::move(path)), made_(CreateDirectoryW(path_.c_str(), nullptr) != 0)
    {
    }
    ~CaseDirectory()
    {
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW((path_ + L"\\*").c_str(), &found);
        for (bool more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileW(search, &found)) {
            DeleteFileW((path_ + L"\\" + found.cFileName).c_str());
        }
        if (search != INVALID_HANDLE_VALUE) {
            FindClose(search);
        }
        RemoveDirectoryW(path_.c_str());
    }
    CaseDirectory(const CaseDirectory&) = delete;
    CaseDirectory& operator=(const CaseDirectory&) = delete;

    const std::wstring& path() const { return path_; }
    bool made() const { return made_; }

private:
    std::wstring path_;
    bool made_;
};

// Shown by GoogleTest for a failed case: its words, not its bytes.
void PrintTo(const LaunchCase& c, std::ostream* stream) { *stream << c.what; }

class Launch : public testing::TestWithParam<LaunchCase> {};

TEST_P(Launch, GivesTheStatusOutputsAndOutputFileExpected)
{
    const LaunchCase& c = GetParam();
    if (c.needs == Needs::shift_jis && GetACP() != 932) {
        GTEST_SKIP() << "needs the ANSI code page 932 (Shift_JIS); this one is " << GetACP();
    }
    const std::wstring tool = directory_of_this_program() + L"annotate.exe";
    wchar_t temporary[MAX_PATH];
    GetTempPathW(MAX_PATH, temporary);
    const std::string test_name = testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string case_words = test_name.substr(test_name.rfind('/') + 1);  // after the test's own name
    const CaseDirectory directory(std::wstring(temporary) + L"annotate-launch-" +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" + wide(case_words, Encoding::utf8));
    ASSERT_TRUE(directory.made()) << "cannot make the case's directory";
    const auto path = [&](const std::string& name) { return directory.path() + L"\\" + wide(name, c.encoding); };
    for (const auto& [name, bytes] : c.files) {
        ASSERT_TRUE(write_file(path(name), bytes)) << "cannot write " << name;
    }

    const Outcome outcome = launch(tool, c, directory.path());
    ASSERT_TRUE(outcome.started) << "cannot start annotate.exe (error " << outcome.start_error << ") with "
                                 << c.command_line;
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.standard_output, c.standard_output);
    if (c.error_start.empty()) {
        EXPECT_EQ(outcome.standard_error, "");
    } else {
        EXPECT_EQ(outcome.standard_error.substr(0, c.error_start.size()), c.error_start)
            << "the start of standard error";
    }
    std::string output;
    const bool output_exists = read_file(path(c.output_name.empty() ? "out.txt" : c.output_name), output);
    if (c.output_name.empty()) {
        EXPECT_FALSE(output_exists) << "an output file was made: " << testing::PrintToString(output);
    } else {
        ASSERT_TRUE(output_exists) << "no output file";
        EXPECT_EQ(output, annotated);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Launch, testing::ValuesIn(launch_cases()),
                         [](const testing::TestParamInfo<LaunchCase>& test) {
                             return annotate::testing::case_name(test.param.what);
                         });

}  // namespace
