// Checks of the Windows side of platform::File that need Windows itself (or
// Wine): names carried as UTF-8 reach the wide API whole, a name longer than
// MAX_PATH goes through its \\?\ prefix, and removing a file through a
// symbolic link removes the file and keeps the link. Reports
// "N passed, N failed, N skipped" and exits non-zero on a failure.
//
//   file_check [DIRECTORY]
//
// DIRECTORY holds target.txt and a symbolic link link.txt to it, made by the
// caller: under Wine a link of the Unix side, which is what a link is there;
// the caller then checks that link.txt is still there.
// Without it the program makes its own with CreateSymbolicLinkW, and skips
// the check where that is not allowed; that is for Windows: Wine's own
// links of that kind are removed through a handle on their file.

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/command_line.hpp"
#include "platform/file.hpp"

namespace {

namespace platform = annotate::platform;

class Tally {
public:
    void expect(bool holds, const char* check, const char* what)
    {
        if (!holds) {
            std::printf("FAILED %s: %s\n", check, what);
            failed_check_ = true;
        }
    }
    void skip(const char* check, const char* why)
    {
        std::printf("SKIPPED %s: %s\n", check, why);
        ++skipped_;
    }
    void end_check()
    {
        ++(failed_check_ ? failed_ : passed_);
        failed_check_ = false;
    }
    int report() const
    {
        std::printf("file checks: %d passed, %d failed, %d skipped\n", passed_, failed_, skipped_);
        return failed_ == 0 ? 0 : 1;
    }

private:
    bool failed_check_ = false;
    int passed_ = 0;
    int failed_ = 0;
    int skipped_ = 0;
};

std::u16string utf16_of(const std::string& name)
{
    std::u16string units(name.size(), u'\0');
    units.resize(platform::utf16_from_utf8(name, units.data()));
    return units;
}

const wchar_t* wide(const std::u16string& units) { return reinterpret_cast<const wchar_t*>(units.c_str()); }

bool exists(const std::string& name)
{
    return GetFileAttributesW(wide(utf16_of(name))) != INVALID_FILE_ATTRIBUTES;
}

bool make_file(const std::string& name, const std::string& bytes)
{
    platform::Result<platform::WritableFile> opened = platform::open_or_create_for_writing(name.c_str());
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

// A file and its copy of the name: written, read, known by its identity and
// removed, all through the UTF-8 name.
void check_file_life(Tally& tally, const char* check, const std::string& name)
{
    tally.expect(make_file(name, "bytes\n"), check, "cannot create it");
    tally.expect(read_file(name) == "bytes\n", check, "reads back other bytes");
    const platform::Result<platform::FileIdentity> identity = platform::identity_of(name.c_str());
    tally.expect(!identity.error && identity.value.kind == platform::FileKind::regular, check, "no identity");
    tally.expect(exists(name), check, "not there under its UTF-16 name");
    platform::FileIdentity other = identity.value;
    other.file ^= 1;
    tally.expect(platform::remove_file(name.c_str(), other).code != 0, check, "removed though not the file expected");
    tally.expect(exists(name), check, "gone though another file was expected");
    tally.expect(!platform::remove_file(name.c_str(), identity.value), check, "cannot remove it");
    tally.expect(!exists(name), check, "still there after its removal");
    tally.end_check();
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

std::string utf8_of(const wchar_t* text)
{
    return platform::utf8_from_utf16(reinterpret_cast<const char16_t*>(text));
}

}  // namespace

int main(int argc, char** argv)
{
    Tally tally;
    wchar_t temporary[MAX_PATH];
    GetTempPathW(MAX_PATH, temporary);
    const std::string base = utf8_of(temporary) + "annotate-file-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryW(wide(utf16_of(base)), nullptr);

    check_file_life(tally, "a name in Japanese characters", base + "\\表.txt");
    check_file_life(tally, "a name outside every ANSI code page", base + "\\한😀＂.txt");

    // Directories of 100 characters each make the name longer than MAX_PATH.
    std::string long_name = "\\\\?\\" + base;
    const std::string level(100, 'd');
    for (int i = 0; i < 4; ++i) {
        long_name += "\\" + level;
        CreateDirectoryW(wide(utf16_of(long_name)), nullptr);
    }
    long_name += "\\in.txt";
    check_file_life(tally, "a name longer than MAX_PATH, with its \\\\?\\ prefix", long_name);
    for (int i = 0; i < 4; ++i) {
        long_name.erase(long_name.rfind('\\'));
        RemoveDirectoryW(wide(utf16_of(long_name)));
    }

    // The file is removed, the link stays: as the run removes an output that
    // it created through a link.
    const char* const through_link = "removing through a symbolic link";
    const bool given = argc > 1;
    const std::string links = given ? argv[1] : base;
    const std::string target = links + "\\target.txt";
    const std::string link = links + "\\link.txt";
    if (!given) {
        make_file(target, "bytes\n");
    }
    constexpr DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (!given && !CreateSymbolicLinkW(wide(utf16_of(link)), L"target.txt", unprivileged)) {
        tally.skip(through_link, "cannot make a symbolic link here");
    } else {
        tally.expect(exists(target), through_link, "no file to remove");
        const platform::Result<platform::FileIdentity> identity = platform::identity_of(target.c_str());
        tally.expect(!platform::remove_file(link.c_str(), identity.value), through_link, "cannot remove");
        tally.expect(!exists(target), through_link, "the file is still there");
        // Wine shows no link to nothing: there the caller looks for it.
        tally.expect(given || is_listed(links, u"link.txt"), through_link, "the link is gone");
        tally.end_check();
    }
    if (!given) {
        DeleteFileW(wide(utf16_of(link)));
    }
    if (!given) {
        DeleteFileW(wide(utf16_of(target)));
    }
    RemoveDirectoryW(wide(utf16_of(base)));
    return tally.report();
}
