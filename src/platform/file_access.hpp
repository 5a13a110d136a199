#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace annotate::platform {

// An error code of the operating system (errno on POSIX, GetLastError() on
// Windows); 0 means no error.
struct SystemError {
    int code = 0;

    explicit operator bool() const { return code != 0; }
};

// The system's error for a directory given where a file is wanted.
SystemError directory_error();

// The system's own text for an error, e.g. "No such file or directory".
std::string describe(SystemError error);

struct ReadResult {
    std::size_t count = 0;  // 0 with no error: the end of the file
    SystemError error;
};

// What kind of thing an open file is.
enum class FileKind { regular, directory, character_device, fifo, socket, other };

// What tells two names of one file apart from names of two files: device and
// inode on POSIX, volume serial number and file index on Windows; and the
// file's kind.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    FileKind kind = FileKind::other;

    bool same_file_as(const FileIdentity& other) const
    {
        return volume == other.volume && file == other.file;
    }
};

// An open file of the operating system, closed when dropped. No lock is taken
// on it: other openers may read, write and delete it meanwhile.
class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens an existing file, read only.
    static File open_existing_for_reading(const char* name, SystemError& error);
    // Opens a file for writing only, creating it when missing and keeping what
    // it holds, so that a caller can look at it before it empties it.
    static File open_for_writing(const char* name, SystemError& error);

    bool is_open() const;

    // Exactly one read of the system (retried only when interrupted).
    ReadResult read_some(void* buffer, std::size_t size);
    // Writes all bytes, looping over partial writes.
    SystemError write_all(const void* data, std::size_t size);
    // Cuts a regular file to length zero; other kinds of file are left as they are.
    SystemError make_empty();
    FileIdentity identity(SystemError& error) const;
    SystemError close();

private:
#ifdef _WIN32
    using Native = void*;
    static constexpr Native no_file = nullptr;
#else
    using Native = int;
    static constexpr Native no_file = -1;
#endif
    explicit File(Native native) : native_(native) {}

    Native native_ = no_file;
};

// The identity of the file a name stands for; false when it does not exist
// or cannot be looked at.
bool identity_of(const char* name, FileIdentity& identity);

}  // namespace annotate::platform
