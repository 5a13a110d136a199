// The Windows side of platform::File where only Windows (or Wine) can show
// it: names carried as UTF-8 reach the wide API whole, a name longer than
// MAX_PATH goes through its \\?\ prefix, and removing a file through a
// symbolic link removes the file and keeps the link.
//
// ANNOTATE_LINK_DIRECTORY may name a directory that holds target.txt and a
// symbolic link link.txt to it, made by the caller: under Wine a link of the
// Unix side, which is what a link is there; the caller then checks that
// link.txt is still there. Without it the test makes its own link with
// CreateSymbolicLinkW, and is skipped where that is not allowed, and under
// Wine: Wine's own links of that kind are removed through a handle on their
// file.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "case_name.hpp"
#include "platform/utf16.hpp"
#include "platform/file.hpp"
#include "scratch_directory.hpp"

namespace {

namespace platform = annotate::platform;
using annotate::testing::ScratchDirectory;

std::u16string utf16_of(const std::string& name)
{
    std::u16string units(name.size(), u'\0');
    units.resize(platform::utf16_from_utf8(name, units.data()));
    return units;
}

const wchar_t* wide(const std::u16string& units) { return reinterpret_cast<const wchar_t*>(units.c_str()); }

std::string utf8_of(const wchar_t* text)
{
    return platform::utf8_from_utf16(reinterpret_cast<const char16_t*>(text));
}

bool exists(const std::string& name)
{
    return GetFileAttributesW(wide(utf16_of(name))) != INVALID_FILE_ATTRIBUTES;
}

bool make_file(const std::string& name, const std::string& bytes)
{
    platform::Result<platform::WritableFile> opened = platform::open_writable(name.c_str());
    platform::File& file = opened.value.file;
    return !opened.error && !file.make_empty() && !file.write_all(bytes.data(), bytes.size()) && !file.close();
}

std::string read_file(const std::string& name)
{
    platform::Result<platform::File> file = platform::File::open_for_reading(name.c_str());
    std::string bytes;
    char buffer[256];
    for (std::size_t count; !file.error && (count = file.value.read_some(buffer, sizeof buffer).value) > 0;) {
        bytes.append(buffer, count);
    }
    return bytes;
}

// The scratch directory with the separator that a \\?\ name needs.
std::string windows_path_of(const ScratchDirectory& scratch)
{
    std::string path = scratch.path();
    for (char& c : path) {
        c = c == '/' ? '\\' : c;
    }
    return path;
}

// Whether the directory lists the name: a link to nothing has no attributes.
bool is_listed(const std::string& directory, const std::u16string& name)
{
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(wide(utf16_of(directory + "\\*")), &found);
    bool listed = false;
    for (bool more = search != INVALID_HANDLE_VALUE; more && !listed; more = FindNextFileW(search, &found)) {
        listed = reinterpret_cast<const char16_t*>(found.cFileName) == name;
    }
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
    }
    return listed;
}

// The variable's value as UTF-8; empty when it is not set.
std::string environment_variable(const wchar_t* variable)
{
    wchar_t value[MAX_PATH * 4];
    const DWORD length = GetEnvironmentVariableW(variable, value, sizeof value / sizeof value[0]);
    return length == 0 || length >= sizeof value / sizeof value[0] ? std::string() : utf8_of(value);
}

// Wine's ntdll has a function of its own that Windows' lacks.
bool runs_under_wine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A file and its copy of the name: created, written, read, known by its
// identity and removed again through its handle, all through the UTF-8 name.
void expect_whole_file_life(const std::string& name)
{
    platform::Result<platform::WritableFile> created = platform::open_writable(name.c_str());
    ASSERT_FALSE(created.error) << "cannot create it";
    EXPECT_TRUE(created.value.created);
    ASSERT_FALSE(created.value.file.write_all("bytes\n", 6));
    EXPECT_EQ(read_file(name), "bytes\n");
    const platform::Result<platform::FileIdentity> identity = platform::identity_of(name.c_str());
    ASSERT_FALSE(identity.error) << "no identity";
    EXPECT_EQ(identity.value.kind, platform::FileKind::regular);
    EXPECT_TRUE(exists(name)) << "not there under its UTF-16 name";
    const platform::Result<platform::Removal> removal = created.value.give_up();
    EXPECT_FALSE(removal.error) << "cannot remove it";
    EXPECT_EQ(removal.value, platform::Removal::removed);
    EXPECT_FALSE(exists(name)) << "still there after its removal";
}

// A file that was there is only closed, never removed.
TEST(FileWindows, AnExistingFileIsNeverRemoved)
{
    ScratchDirectory scratch;
    const std::string name = windows_path_of(scratch) + "\\kept.txt";
    ASSERT_TRUE(make_file(name, "kept\n"));
    platform::Result<platform::WritableFile> opened = platform::open_writable(name.c_str());
    ASSERT_FALSE(opened.error);
    EXPECT_FALSE(opened.value.created);
    EXPECT_EQ(opened.value.give_up().value, platform::Removal::kept);
    EXPECT_FALSE(opened.value.file.is_open());
    EXPECT_EQ(read_file(name), "kept\n");
}

struct NameCase {
    const char* what;
    const char* name;
};

const NameCase name_cases[] = {
    {"a name in Japanese characters", "表.txt"},
    {"a name outside every ANSI code page", "한😀＂.txt"},
};

class FileWindowsName : public testing::TestWithParam<NameCase> {};

TEST_P(FileWindowsName, LivesItsWholeLifeThroughItsUtf8Name)
{
    ScratchDirectory scratch;
    expect_whole_file_life(windows_path_of(scratch) + "\\" + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Table, FileWindowsName, testing::ValuesIn(name_cases),
                         [](const testing::TestParamInfo<NameCase>& test) {
                             return annotate::testing::case_name(test.param.what);
                         });

TEST(FileWindows, NameLongerThanMaxPathLivesItsWholeLifeWithItsPrefix)
{
    ScratchDirectory scratch;
    // Directories of 100 characters each make the name longer than MAX_PATH.
    std::string long_name = "\\\\?\\" + windows_path_of(scratch);
    const std::string level(100, 'd');
    for (int i = 0; i < 4; ++i) {
        long_name += "\\" + level;
        ASSERT_TRUE(CreateDirectoryW(wide(utf16_of(long_name)), nullptr));
    }
    long_name += "\\in.txt";
    ASSERT_GT(long_name.size(), std::size_t{MAX_PATH});
    expect_whole_file_life(long_name);
    // Removed here: the scratch directory's own clean-up takes no \\?\ names.
    for (int i = 0; i < 4; ++i) {
        long_name.erase(long_name.rfind('\\'));
        EXPECT_TRUE(RemoveDirectoryW(wide(utf16_of(long_name))));
    }
}

// A file opened through a link was there before the run: neither it nor the
// link goes when the output is given up.
TEST(FileWindows, AFileOpenedThroughASymbolicLinkIsNeverRemoved)
{
    ScratchDirectory scratch;
    const std::string given = environment_variable(L"ANNOTATE_LINK_DIRECTORY");
    const std::string links = given.empty() ? windows_path_of(scratch) : given;
    const std::string target = links + "\\target.txt";
    const std::string link = links + "\\link.txt";
    if (given.empty()) {
        if (runs_under_wine()) {
            GTEST_SKIP() << "under Wine a link made here goes with its file; ANNOTATE_LINK_DIRECTORY names a "
                            "directory with a link of the Unix side";
        }
        ASSERT_TRUE(make_file(target, "bytes\n"));
        constexpr DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
        if (!CreateSymbolicLinkW(wide(utf16_of(link)), L"target.txt", unprivileged)) {
            GTEST_SKIP() << "cannot make a symbolic link here (error " << GetLastError() << ")";
        }
    }
    ASSERT_TRUE(exists(target)) << "no file behind the link";
    platform::Result<platform::WritableFile> opened = platform::open_writable(link.c_str());
    ASSERT_FALSE(opened.error);
    EXPECT_FALSE(opened.value.created) << "the file behind the link counts as made by the run";
    EXPECT_EQ(opened.value.give_up().value, platform::Removal::kept);
    EXPECT_EQ(read_file(target), "bytes\n") << "the file behind the link changed";
    // Wine shows no link to nothing: there the caller looks for it.
    if (given.empty()) {
        EXPECT_TRUE(is_listed(links, u"link.txt")) << "the link is gone";
    }
}

}  // namespace
