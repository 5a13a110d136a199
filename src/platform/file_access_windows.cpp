#include "platform/file_access.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace annotate::platform {

namespace {

// Others may read, write and delete the file while we hold it open: no lock.
constexpr DWORD share_everything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The most one ReadFile or WriteFile call can move.
constexpr std::size_t largest_transfer = std::numeric_limits<DWORD>::max();

SystemError last_error() { return SystemError{static_cast<int>(GetLastError())}; }

HANDLE open_handle(const char* name, DWORD access, DWORD disposition, DWORD flags, SystemError& error)
{
    const HANDLE handle = CreateFileA(name, access, share_everything, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = last_error();
        return nullptr;
    }
    error = {};
    return handle;
}

bool is_disk_file(HANDLE handle) { return GetFileType(handle) == FILE_TYPE_DISK; }

// Volume serial number and file index of a file on a disk.
bool disk_identity(HANDLE handle, FileIdentity& identity, SystemError& error)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)) {
        error = last_error();
        return false;
    }
    identity.volume = information.dwVolumeSerialNumber;
    identity.file = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    const bool is_directory = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    identity.kind = is_directory ? FileKind::directory : FileKind::regular;
    error = {};
    return true;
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

std::string without_trailing_line_end(std::string text)
{
    const auto kept = text.find_last_not_of(" \t\r\n");
    text.erase(kept == std::string::npos ? 0 : kept + 1);
    return text;
}

}  // namespace

SystemError directory_error()
{
    // What Windows itself answers when a directory is opened as a file.
    return SystemError{ERROR_ACCESS_DENIED};
}

std::string describe(SystemError error)
{
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error.code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) {
        return "Unknown error " + std::to_string(static_cast<DWORD>(error.code));
    }
    std::string message(text, length);
    LocalFree(text);
    return without_trailing_line_end(std::move(message));
}

File File::open_existing_for_reading(const char* name, SystemError& error)
{
    return File(open_handle(name, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, error));
}

File File::open_for_writing(const char* name, SystemError& error)
{
    return File(open_handle(name, GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, error));
}

bool File::is_open() const { return native_ != no_file; }

ReadResult File::read_some(void* buffer, std::size_t size)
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
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min(size, largest_transfer));
        if (!WriteFile(native_, bytes, chunk, &written, nullptr)) {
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

FileIdentity File::identity(SystemError& error) const
{
    if (!is_disk_file(native_)) {
        error = {};
        return device_identity(native_);
    }
    FileIdentity identity;
    disk_identity(native_, identity, error);
    return identity;
}

SystemError File::close()
{
    if (native_ == no_file) {
        return {};
    }
    const HANDLE handle = native_;
    native_ = no_file;
    return CloseHandle(handle) ? SystemError{} : last_error();
}

bool identity_of(const char* name, FileIdentity& identity)
{
    // Access 0 asks for attributes only; backup semantics let a directory be opened too.
    SystemError error;
    const HANDLE handle = open_handle(name, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, error);
    if (error) {
        return false;
    }
    const bool known = is_disk_file(handle) && disk_identity(handle, identity, error);
    CloseHandle(handle);
    return known;
}

}  // namespace annotate::platform
