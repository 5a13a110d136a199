// The parts of the POSIX file that rely on Linux: files made without a name,
// the exclusive open that claims a disk, and the loop status.
#include "platform/file.hpp"
#include "platform/posix.hpp"

#include <cerrno>
#include <fcntl.h>
#include <linux/loop.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace annotate::platform {

namespace {

// The descriptor's own link in /proc, which opens or links the file itself.
std::string own_link(int descriptor)
{
    return std::string("/proc/self/fd/").append(std::to_string(descriptor));
}

}  // namespace

int open_unnamed_in(int directory, mode_t mode)
{
    const int descriptor = open_retrying_at(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    // A file system without it says EOPNOTSUPP; a kernel older than it takes
    // the flag for O_DIRECTORY and says EISDIR.
    if (descriptor < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        errno = EOPNOTSUPP;
    }
    return descriptor;
}

int link_unnamed(int file, int directory, const char* entry)
{
    // The descriptor's own link in /proc needs no privilege; AT_EMPTY_PATH,
    // where /proc is not mounted, needs CAP_DAC_READ_SEARCH.
    if (::linkat(AT_FDCWD, own_link(file).c_str(), directory, entry, AT_SYMLINK_FOLLOW) == 0) {
        return 0;
    }
    if (errno != ENOENT) {
        return -1;
    }
    return ::linkat(file, "", directory, entry, AT_EMPTY_PATH);
}

int reopen_named(int file, int directory, const char* entry)
{
    // O_PATH opens nothing: the open for writing follows only once the entry
    // is known to be the file, through the descriptor's own link in /proc.
    const int found = ::openat(directory, entry, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (found < 0) {
        return -1;
    }
    struct stat made;
    struct stat there;
    int reopened = -1;
    if (::fstat(file, &made) == 0 && ::fstat(found, &there) == 0 && made.st_dev == there.st_dev &&
        made.st_ino == there.st_ino) {
        reopened = open_retrying_at(AT_FDCWD, own_link(found).c_str(), O_WRONLY | O_CLOEXEC, 0);
    }
    ::close(found);
    return reopened;
}

SystemError WritableFile::claim_disk(const FileIdentity& opened)
{
    if (opened.kind != FileKind::block_device) {
        return {};
    }
    // O_EXCL without O_CREAT claims a block device: it fails with EBUSY while
    // the disk, or a partition of it, is mounted or held, and keeps others
    // from mounting it while it is open.
    const int descriptor = open_retrying_at(directory_descriptor(), entry.c_str(), O_WRONLY | O_EXCL | O_CLOEXEC, 0);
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
    file = std::move(claimed);
    return {};
}

std::optional<FileIdentity> File::loop_backing_file() const
{
    struct loop_info64 status {};
    if (::ioctl(native_, LOOP_GET_STATUS64, &status) != 0) {
        return std::nullopt;  // not a loop device, or one bound to no file
    }
    FileIdentity backing;
    backing.volume = status.lo_device;
    backing.file = status.lo_inode;
    backing.kind = FileKind::regular;
    return backing;
}

}  // namespace annotate::platform
