#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/system_error.hpp"

namespace annotate::platform {

// What kind of thing an open file is.
enum class FileKind { regular, directory, character_device, block_device, fifo, socket, other };

// What tells two names of one file apart from names of two files: device and
// inode on POSIX, volume serial number and file index on Windows; and the
// file's kind. A block device on POSIX is told by the device it gives access
// to (its device number in `volume`), so that every node of it is the same.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    FileKind kind = FileKind::other;

    bool same_file_as(const FileIdentity& other) const
    {
        return volume == other.volume && file == other.file && kind == other.kind;
    }

    // A block device that the file system of the other file lives on, as
    // far as a device number tells: the partition a file system was made on,
    // not the whole disk around it or a device stacked under it.
    bool holds_file_system_of(const FileIdentity& other) const
    {
        return kind == FileKind::block_device && other.kind != FileKind::block_device && volume == other.volume;
    }
};

// A file as the operating system knows it: a descriptor on POSIX, a handle
// on Windows.
#ifdef _WIN32
using NativeFile = void*;
#else
using NativeFile = int;
#endif

// Writes all bytes to an open file of the system, looping over partial and
// interrupted writes: the one write loop, for files and the standard streams.
SystemError write_all_to(NativeFile file, const void* data, std::size_t size);

struct WritableFile;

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
    static Result<File> open_for_reading(const char* name);
    // Opens an existing file for writing only, keeping what it holds, so that
    // a caller can look at it before it empties it.
    static Result<File> open_for_writing(const char* name);
    // Creates a file for writing only, and only where no file is: a name that
    // is a symbolic link to nothing creates the file the link names. The
    // creation itself is the check (O_EXCL in the directory the links lead
    // to, CREATE_NEW on Windows), so the file is the one this call made,
    // whatever others do to the names meanwhile; a file already there is an
    // error (is_existing_file).
    static Result<WritableFile> create_for_writing(const char* name);

    bool is_open() const;

    // Exactly one read of the system (retried only when interrupted); a count
    // of 0 without an error is the end of the file.
    Result<std::size_t> read_some(void* buffer, std::size_t size);
    // Writes all bytes, looping over partial writes.
    SystemError write_all(const void* data, std::size_t size);
    // Cuts a regular file to length zero; other kinds of file are left as they are.
    SystemError make_empty();
    Result<FileIdentity> identity() const;
    SystemError close();

private:
    friend SystemError remove_created(WritableFile& output);

#ifdef _WIN32
    static constexpr NativeFile no_file = nullptr;
#else
    static constexpr NativeFile no_file = -1;
#endif
    explicit File(NativeFile native) : native_(native) {}

    NativeFile native_ = no_file;
};

// A file to write to: the existing one, kept as it is, or one this run made.
struct WritableFile {
    File file;
    bool created = false;  // made by this run where no file was
    // Where a created file was made, on POSIX: the directory, held open (none
    // for the working directory), and the file's entry in it, so that its
    // removal looks no name up again and needs no further descriptor.
    File directory;
    std::string entry;
};

// Opens the file for writing when it exists, and creates it when it does not.
Result<WritableFile> open_or_create_for_writing(const char* name);

// Removes a file that this run created, and closes it; a file that was opened
// as it stood is only closed. Nothing but the file made is ever removed: on
// POSIX its entry goes only while the entry still is that file, on Windows
// the file is deleted through its own handle.
SystemError remove_created(WritableFile& output);

// Whether both names stand for no file now and lead, through their symbolic
// links, to one entry of one directory: creating the first would make the
// file that the second then stands for. False wherever that cannot be told
// beforehand: a file system that ignores letter case, a way that cannot be
// followed, and on Windows always.
bool would_be_created_as(const char* name, const char* other);

// The identity of the file a name stands for, following links.
Result<FileIdentity> identity_of(const char* name);

}  // namespace annotate::platform
