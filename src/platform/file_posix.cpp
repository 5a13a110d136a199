#include "platform/file.hpp"

#include "platform/name_walk_posix.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/loop.h>
#endif

static_assert(sizeof(off_t) == 8, "inputs of 2 GiB and more need 64-bit file offsets (_FILE_OFFSET_BITS=64)");

namespace annotate::platform {

namespace {

SystemError last_error()
{
    return SystemError{errno};
}

FileKind kind_of(mode_t mode)
{
    if (S_ISREG(mode)) {
        return FileKind::regular;
    }
    if (S_ISDIR(mode)) {
        return FileKind::directory;
    }
    if (S_ISCHR(mode)) {
        return FileKind::character_device;
    }
    if (S_ISBLK(mode)) {
        return FileKind::block_device;
    }
    if (S_ISFIFO(mode)) {
        return FileKind::fifo;
    }
    if (S_ISSOCK(mode)) {
        return FileKind::socket;
    }
    return FileKind::other;
}

FileIdentity identity_from(const struct stat& status)
{
    FileIdentity identity;
    identity.kind = kind_of(status.st_mode);
    if (identity.kind == FileKind::block_device) {
        // Nodes made with mknod, or in another /dev, give access to the same disk.
        identity.disk = static_cast<std::uint64_t>(status.st_rdev);
        return identity;
    }
    identity.volume = static_cast<std::uint64_t>(status.st_dev);
    identity.file = static_cast<std::uint64_t>(status.st_ino);
    return identity;
}

// The open of the output, relative to its directory held open: O_CREAT always,
// so that the system's rules for files in sticky directories apply as they do
// to a shell's `>`; no O_TRUNC, since the caller may still refuse the file.
constexpr int output_flags = O_WRONLY | O_CREAT | O_CLOEXEC;
constexpr mode_t output_mode = 0666;  // as a shell's `>` makes it, less the umask

// open() can be interrupted while it waits, for instance on a FIFO.
int open_retrying_at(int directory, const char* name, int flags, mode_t mode)
{
    int descriptor;
    do {
        descriptor = ::openat(directory, name, flags, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

int open_retrying(const char* name, int flags, mode_t mode)
{
    return open_retrying_at(AT_FDCWD, name, flags, mode);
}

// Where a name that stands for no file would be made by a creation that
// follows links: a directory and the entry in it.
struct MissingEntry {
    FileIdentity directory;
    std::string leaf;
};

Result<MissingEntry> missing_entry_of(const char* name)
{
    NameInDirectory entry;
    if (const SystemError error = walk_to_missing_entry(name, entry)) {
        return {{}, error};
    }
    struct stat status;
    const int result = entry.directory() == AT_FDCWD ? ::stat(".", &status) : ::fstat(entry.directory(), &status);
    if (result != 0) {
        return {{}, last_error()};
    }
    return {{identity_from(status), entry.leaf()}, {}};
}

}  // namespace

Result<File> File::open_for_reading(const char* name)
{
    const int descriptor = open_retrying(name, O_RDONLY | O_CLOEXEC, 0);
    if (descriptor < 0) {
        return {File(), last_error()};
    }
    return {File(descriptor), {}};
}

Result<WritableFile> open_or_create_for_writing(const char* name)
{
    NameInDirectory place;
    if (const SystemError error = place.go_to(name)) {
        return {{}, error};
    }
    const std::string& leaf = place.leaf();
    if (leaf.empty() || leaf == "." || leaf == "..") {
        return {{}, SystemError{EISDIR}};  // a directory, never a file to write
    }
    // Everything that could fail is done before the creation: after it, the
    // file is only handed over.
    WritableFile output;
    output.entry = leaf;
    // O_EXCL makes the file at the entry itself, or fails: a symbolic link
    // there is not followed, so a created file is this run's beyond doubt.
    int descriptor = open_retrying_at(place.directory(), leaf.c_str(), output_flags | O_EXCL, output_mode);
    output.created = descriptor >= 0;
    if (descriptor < 0 && errno == EEXIST) {
        // What stands there, or what its links lead to, as the system allows.
        descriptor = open_retrying_at(place.directory(), leaf.c_str(), output_flags, output_mode);
    }
    if (descriptor < 0) {
        return {{}, last_error()};
    }
    output.file = File(descriptor);
    const int directory = place.release_directory();
    if (directory != AT_FDCWD) {
        output.directory = File(directory);
    }
    return {std::move(output), {}};
}

SystemError claim_disk(WritableFile& output, const FileIdentity& opened)
{
    if (opened.kind != FileKind::block_device) {
        return {};
    }
    // O_EXCL without O_CREAT claims a block device (Linux): it fails with
    // EBUSY while the disk, or a partition of it, is mounted or held, and
    // keeps others from mounting it while it is open.
    const int directory = output.directory.is_open() ? output.directory.native_ : AT_FDCWD;
    const int descriptor = open_retrying_at(directory, output.entry.c_str(), O_WRONLY | O_EXCL | O_CLOEXEC, 0);
    if (descriptor < 0) {
        return last_error();
    }
    File claimed(descriptor);
    const Result<FileIdentity> identity = claimed.identity();
    if (identity.error) {
        return identity.error;
    }
    if (!identity.value.same_file_as(opened)) {
        return SystemError{EAGAIN};  // the name was given another file meanwhile
    }
    output.file = std::move(claimed);
    return {};
}

std::optional<FileIdentity> File::loop_backing_file() const
{
#ifdef __linux__
    struct loop_info64 status {};
    if (::ioctl(native_, LOOP_GET_STATUS64, &status) != 0) {
        return std::nullopt;  // not a loop device, or one bound to no file
    }
    FileIdentity backing;
    backing.volume = status.lo_device;
    backing.file = status.lo_inode;
    backing.kind = FileKind::regular;
    return backing;
#else
    return std::nullopt;
#endif
}

bool File::is_open() const
{
    return native_ != no_file;
}

Result<std::size_t> File::read_some(void* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t count = ::read(native_, buffer, size);
        if (count >= 0) {
            return {static_cast<std::size_t>(count), {}};
        }
        if (errno != EINTR) {
            return {0, last_error()};
        }
    }
}

SystemError File::write_all(const void* data, std::size_t size)
{
    return write_all_to(native_, data, size);
}

SystemError File::make_empty()
{
    struct stat status;
    if (::fstat(native_, &status) != 0) {
        return last_error();
    }
    // Devices, pipes and the like have no length to cut.
    if (!S_ISREG(status.st_mode)) {
        return {};
    }
    return ::ftruncate(native_, 0) == 0 ? SystemError{} : last_error();
}

Result<FileIdentity> File::identity() const
{
    struct stat status;
    if (::fstat(native_, &status) != 0) {
        return {{}, last_error()};
    }
    return {identity_from(status), {}};
}

SystemError File::close()
{
    if (!is_open()) {
        return {};
    }
    // The descriptor is gone after close() whatever it returns, so it is not retried.
    const int result = ::close(native_);
    native_ = no_file;
    return result == 0 ? SystemError{} : last_error();
}

Result<FileIdentity> identity_of(const char* name)
{
    struct stat status;
    if (::stat(name, &status) != 0) {
        return {{}, last_error()};
    }
    return {identity_from(status), {}};
}

bool would_be_created_as(const char* name, const char* other)
{
    const Result<MissingEntry> first = missing_entry_of(name);
    if (first.error) {
        return false;
    }
    const Result<MissingEntry> second = missing_entry_of(other);
    return !second.error && first.value.leaf == second.value.leaf &&
           first.value.directory.same_file_as(second.value.directory);
}

Result<Removal> remove_created(WritableFile& output)
{
    Result<Removal> result{Removal::kept, {}};
    if (output.created) {
        const int directory = output.directory.is_open() ? output.directory.native_ : AT_FDCWD;
        struct stat made;
        struct stat there;
        if (::fstat(output.file.native_, &made) != 0 ||
            ::fstatat(directory, output.entry.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
            result.error = last_error();
        } else if (made.st_dev != there.st_dev || made.st_ino != there.st_ino) {
            result.value = Removal::replaced;  // not ours to remove
        } else if (::unlinkat(directory, output.entry.c_str(), 0) != 0) {
            result.error = last_error();
        } else {
            result.value = Removal::removed;
        }
    }
    // Nothing was written to the file: a failed close loses nothing, and the
    // directory was only looked up in.
    static_cast<void>(output.file.close());
    static_cast<void>(output.directory.close());
    return result;
}

SystemError write_all_to(NativeFile descriptor, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        if (written == 0) {
            return SystemError{EIO};  // no progress: looping would never end
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

}  // namespace annotate::platform
