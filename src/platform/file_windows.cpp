#include "platform/file.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/utf16.hpp"

namespace annotate::platform {

namespace {

// Others may read, write and delete the file while we hold it open: no lock.
constexpr DWORD share_everything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The most one ReadFile or WriteFile call can move.
constexpr std::size_t largest_transfer = std::numeric_limits<DWORD>::max();

SystemError last_error() { return SystemError{static_cast<int>(GetLastError())}; }

// A name, which the tool carries as UTF-8, as the wide API takes it, so that
// every name Windows can hold can be given. It goes to the system as it is:
// no prefix is added and none is taken off, so a name of more than MAX_PATH
// characters is refused or opened as the system decides, the same way by
// every call. A name of everyday length is converted on the stack: the
// reference file is opened for every line, and that costs no allocation.
class WideName {
public:
    explicit WideName(const char* name)
    {
        const std::string_view bytes(name);
        char16_t* units = short_.data();
        if (bytes.size() >= short_.size()) {
            long_.resize(bytes.size() + 1);  // never more units than bytes
            units = long_.data();
        }
        units[utf16_from_utf8(bytes, units)] = u'\0';
        static_assert(sizeof(wchar_t) == sizeof(char16_t));  // UTF-16 on Windows
        text_ = reinterpret_cast<const wchar_t*>(units);
    }
    WideName(const WideName&) = delete;
    WideName& operator=(const WideName&) = delete;

    const wchar_t* text() const { return text_; }

private:
    std::array<char16_t, MAX_PATH> short_{};
    std::u16string long_;
    const wchar_t* text_;
};

// The handle, or none (nullptr, the closed File's own) with the reason.
Result<HANDLE> open_handle(const char* name, DWORD access, DWORD disposition, DWORD flags)
{
    const WideName wide(name);
    const HANDLE handle = CreateFileW(wide.text(), access, share_everything, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {nullptr, last_error()};
    }
    return {handle, {}};
}

bool is_disk_file(HANDLE handle) { return GetFileType(handle) == FILE_TYPE_DISK; }

// Volume serial number and file index of a file on a disk.
Result<FileIdentity> disk_identity(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)) {
        return {{}, last_error()};
    }
    FileIdentity identity;
    identity.volume = information.dwVolumeSerialNumber;
    identity.file = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    const bool is_directory = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    identity.kind = is_directory ? FileKind::directory : FileKind::regular;
    return {identity, {}};
}

// A console, pipe or device has no file index. While it is open its handle
// tells it apart from every other file open in this process, and no file on a
// disk has volume serial number all ones.
FileIdentity device_identity(HANDLE handle)
{
    FileIdentity identity;
    identity.volume = std::numeric_limits<std::uint64_t>::max();
    identity.file = reinterpret_cast<std::uintptr_t>(handle);
    switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
        identity.kind = FileKind::character_device;
        break;
    case FILE_TYPE_PIPE:
        identity.kind = FileKind::fifo;  // sockets show as pipes too
        break;
    default:
        identity.kind = FileKind::other;
        break;
    }
    return identity;
}

}  // namespace

Result<File> File::open_for_reading(const char* name)
{
    const Result<HANDLE> handle = open_handle(name, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    return {File(handle.value), handle.error};
}

Result<WritableFile> WritableFile::open(const char* name)
{
    // Another process may make or remove a file under the name between the
    // open and the creation; either is then tried again, a few times, and a
    // file counts as created only where the creation itself made it.
    constexpr int attempts = 4;
    for (int attempt = 1;; ++attempt) {
        const Result<HANDLE> existing = open_handle(name, GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
        if (!is_missing_file(existing.error)) {
            WritableFile opened;
            opened.file = File(existing.value);
            return {std::move(opened), existing.error};
        }
        // CREATE_NEW makes the file or fails: the handle is the file this call
        // made. DELETE lets a refused output be removed through it.
        const Result<HANDLE> made = open_handle(name, GENERIC_WRITE | DELETE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
        if (!made.error) {
            WritableFile created;
            created.file = File(made.value);
            created.created = true;
            return {std::move(created), {}};
        }
        if (!is_existing_file(made.error) || attempt == attempts) {
            return {{}, made.error};
        }
    }
}

// Every new file is made at its name.
SystemError WritableFile::link() { return {}; }

bool WritableFile::would_become(const char*) const { return false; }

// Windows has no block devices among the files a name opens for writing here.
SystemError WritableFile::claim_disk(const FileIdentity&) { return {}; }

std::optional<FileIdentity> File::loop_backing_file() const { return std::nullopt; }

Result<std::size_t> File::read_some(void* buffer, std::size_t size)
{
    DWORD count = 0;
    const DWORD wanted = static_cast<DWORD>(std::min(size, largest_transfer));
    if (!ReadFile(native_, buffer, wanted, &count, nullptr)) {
        const DWORD code = GetLastError();
        // A pipe whose writer has gone has simply ended.
        if (code == ERROR_BROKEN_PIPE) {
            return {};
        }
        return {0, SystemError{static_cast<int>(code)}};
    }
    return {count, {}};
}

SystemError File::write_all(const void* data, std::size_t size)
{
    return write_all_to(native_, data, size);
}

SystemError write_all_to(NativeFile file, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min(size, largest_transfer));
        if (!WriteFile(file, bytes, chunk, &written, nullptr)) {
            return last_error();
        }
        if (written == 0) {
            return SystemError{ERROR_WRITE_FAULT};  // no progress: stop rather than spin
        }
        bytes += written;
        size -= written;
    }
    return {};
}

SystemError File::make_empty()
{
    if (!is_disk_file(native_)) {
        return {};
    }
    if (!SetFilePointerEx(native_, LARGE_INTEGER{}, nullptr, FILE_BEGIN) || !SetEndOfFile(native_)) {
        return last_error();
    }
    return {};
}

Result<FileIdentity> File::identity() const
{
    if (!is_disk_file(native_)) {
        return {device_identity(native_), {}};
    }
    return disk_identity(native_);
}

SystemError File::close_open()
{
    const HANDLE handle = native_;
    native_ = no_file;
    return CloseHandle(handle) ? SystemError{} : last_error();
}

Result<FileIdentity> identity_of(const char* name)
{
    // Access 0 asks for attributes only; backup semantics let a directory be opened too.
    const Result<HANDLE> handle = open_handle(name, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle.error) {
        return {{}, handle.error};
    }
    const Result<FileIdentity> result =
        is_disk_file(handle.value) ? disk_identity(handle.value) : Result<FileIdentity>{device_identity(handle.value), {}};
    // Only looked at: the identity is known whatever the close says.
    CloseHandle(handle.value);
    return result;
}

// Left to the creation and the check after it: what a name without a file
// would become is not looked up here.
bool would_create(const char*, const char*) { return false; }

// The file is marked for deletion through its own handle, never looked up by
// name again: no other file can be removed, whatever took the name meanwhile.
Result<Removal> WritableFile::give_up()
{
    if (!created) {
        static_cast<void>(file.close());  // nothing was written: a failed close loses nothing
        return {Removal::kept, {}};
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    const SystemError marked =
        SetFileInformationByHandle(file.native_, FileDispositionInfo, &disposition, sizeof disposition)
            ? SystemError{}
            : last_error();
    // The file goes when its handle is closed: a failed close may leave it.
    const SystemError closed = file.close();
    const SystemError error = marked ? marked : closed;
    return {error ? Removal::kept : Removal::removed, error};
}

}  // namespace annotate::platform
