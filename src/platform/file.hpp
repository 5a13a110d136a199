#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/system_error.hpp"

namespace annotate::platform {

// What kind of thing an open file is.
enum class FileKind { regular, directory, character_device, block_device, fifo, socket, other };

// What tells two names of one file apart from names of two files: the file
// system and the file in it (device and inode on POSIX, volume serial number
// and file index on Windows), the disk a block device gives access to, and
// the file's kind.
struct FileIdentity {
    std::uint64_t volume = 0;  // the file system the file is in
    std::uint64_t file = 0;    // the file within it
    // The disk a POSIX block device gives access to (st_rdev), so that every
    // node of one disk is the same file; 0 for every other kind.
    std::uint64_t disk = 0;
    FileKind kind = FileKind::other;

    bool same_file_as(const FileIdentity& other) const
    {
        return volume == other.volume && file == other.file && disk == other.disk && kind == other.kind;
    }

    // A block device that the file system of the other file lives on, as
    // far as a device number tells: the partition a file system was made on,
    // not the whole disk around it or a device stacked under it (the
    // exclusive open of the disk, claim_disk, stands for those).
    bool holds_file_system_of(const FileIdentity& other) const
    {
        return kind == FileKind::block_device && other.kind != FileKind::block_device && disk == other.volume;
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

// What giving up a writable file did under its name.
enum class Removal {
    kept,      // the file was there before the run, or not proven its own: only closed
    removed,   // the file this run created is gone
    replaced,  // another file had taken the created file's entry, and was left alone
};

struct WritableFile;

// An open file of the operating system, closed when dropped. No lock is taken
// on it: other openers may read, write and delete it meanwhile.
class File {
public:
    // Inline, like close() for a file that is not open, since the reference
    // file is opened, handed over and closed again for every input line.
    File() = default;
    // A file dropped without a close has no one to tell of a failed close:
    // whoever needs to know closes it first.
    ~File() { static_cast<void>(close()); }
    File(File&& other) noexcept : native_(other.native_) { other.native_ = no_file; }
    File& operator=(File&& other) noexcept
    {
        if (this != &other) {
            static_cast<void>(close());  // as when the file is dropped
            native_ = other.native_;
            other.native_ = no_file;
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens an existing file, read only.
    static Result<File> open_for_reading(const char* name);

    bool is_open() const { return native_ != no_file; }

    // Exactly one read of the system (retried only when interrupted); a count
    // of 0 without an error is the end of the file.
    Result<std::size_t> read_some(void* buffer, std::size_t size);
    // Writes all bytes, looping over partial writes.
    SystemError write_all(const void* data, std::size_t size);
    // Cuts a regular file to length zero; other kinds of file are left as they are.
    SystemError make_empty();
    Result<FileIdentity> identity() const;
    // The file a loop device reads and writes, where the file is one: the
    // device and inode its loop status names. None for every other file;
    // the run asks block devices alone, since the driver of another kind of
    // file may give the request a meaning of its own.
    std::optional<FileIdentity> loop_backing_file() const;
    SystemError close() { return is_open() ? close_open() : SystemError{}; }

private:
    friend struct WritableFile;

#ifdef _WIN32
    static constexpr NativeFile no_file = nullptr;
#else
    static constexpr NativeFile no_file = -1;
#endif
    explicit File(NativeFile native) : native_(native) {}
    // The system's close of an open file; the file is closed after it
    // whatever it returns.
    SystemError close_open();

    NativeFile native_ = no_file;
};

// A file to write to: the existing one, kept as it is, or one this run made.
struct WritableFile {
    File file;
    // Made by this run: without a name (O_TMPFILE), or with O_EXCL
    // (CREATE_NEW on Windows) at the named entry itself. A file made through
    // a symbolic link to nothing is opened, not created: nothing proves it
    // this run's, so it is never removed.
    bool created = false;
    // Made without a name and not given one yet: link() names it, and until
    // then a refusal leaves nothing behind.
    bool unnamed = false;
    // Where the name led on POSIX: its directory, held open (none for the
    // working directory), and the entry in it, so that a later step looks no
    // name up again and needs no further descriptor.
    File directory;
    std::string entry;

    // Opens the file for writing as a shell's `>` opens it, without emptying
    // it: the system resolves the name and follows its links under its own
    // rules (on Linux protected_symlinks, protected_regular and
    // protected_fifos in sticky directories, nosymfollow mounts, security
    // modules), so that whatever the shell would be refused is refused here
    // too. For a name that stands for no file, the file is made without a
    // name in its directory where the system can (Linux, O_TMPFILE), and
    // otherwise with O_EXCL at the entry (CREATE_NEW on Windows).
    static Result<WritableFile> open(const char* name);

    // Gives a file made without a name its entry; EEXIST when another file
    // took the entry meanwhile, and the file stays unnamed. Nothing to do for
    // every other file.
    SystemError link();

    // Whether naming this unnamed file would make the file that the other
    // name, which stands for no file, then stands for. False wherever that
    // cannot be told, and for every file that has a name.
    bool would_become(const char* other) const;

    // Makes an output that is a block device this process's alone (O_EXCL
    // without O_CREAT on Linux), so that no file system or device mapper can
    // take it while it is written; the system's reason when it cannot be,
    // is_in_use() while the disk or a partition of it is mounted or held.
    // opened is the identity of file, which the file claimed must still have.
    // Every other kind of file, and every file elsewhere, is left as it is.
    SystemError claim_disk(const FileIdentity& opened);

    // Closes the file, and removes it first when this run created it: an
    // unnamed one simply goes with its descriptor; a named one only while its
    // entry still is that file, on POSIX, or through its own handle, on
    // Windows. A file that was opened as it stood is only closed. The error is
    // the system's reason when the removal failed.
    Result<Removal> give_up();

private:
#ifndef _WIN32
    int directory_descriptor() const;
#endif
};

// Opens a file for writing as WritableFile::open does, and names a file made
// without a name at once.
Result<WritableFile> open_writable(const char* name);

// Whether both names stand for no file now and lead, through their symbolic
// links, to one entry of one directory: creating the first would make the
// file that the second then stands for. False wherever that cannot be told
// beforehand: a file system that ignores letter case, a way that cannot be
// followed, and on Windows always. It only ever stops a run before it opens
// anything; what a name opens is always the system's own resolution.
bool would_create(const char* name, const char* other);

// The identity of the file a name stands for, following links.
Result<FileIdentity> identity_of(const char* name);

}  // namespace annotate::platform
