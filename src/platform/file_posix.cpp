#include "platform/file.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/descriptor_writes.hpp"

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
    identity.volume = static_cast<std::uint64_t>(status.st_dev);
    identity.file = static_cast<std::uint64_t>(status.st_ino);
    identity.kind = kind_of(status.st_mode);
    return identity;
}

// open() can be interrupted while it waits, for instance on a FIFO.
int open_retrying(const char* name, int flags, mode_t mode)
{
    int descriptor;
    do {
        descriptor = ::open(name, flags, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

bool is_symbolic_link(const char* name)
{
    struct stat status;
    return ::lstat(name, &status) == 0 && S_ISLNK(status.st_mode);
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

Result<File> File::open_for_writing(const char* name)
{
    // No O_TRUNC: the caller may still decide not to empty this file.
    const int descriptor = open_retrying(name, O_WRONLY | O_CLOEXEC, 0);
    if (descriptor < 0) {
        return {File(), last_error()};
    }
    return {File(descriptor), {}};
}

Result<File> File::create_for_writing(const char* name)
{
    int descriptor = open_retrying(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // O_EXCL refuses every symbolic link, one that names nothing too.
    if (descriptor < 0 && errno == EEXIST && is_symbolic_link(name)) {
        descriptor = open_retrying(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    }
    if (descriptor < 0) {
        return {File(), last_error()};
    }
    return {File(descriptor), {}};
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
    return write_all_to_descriptor(native_, data, size);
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

SystemError remove_file(const char* name)
{
    char resolved[PATH_MAX];
    const char* target = ::realpath(name, resolved) != nullptr ? resolved : name;
    return ::unlink(target) == 0 ? SystemError{} : last_error();
}

SystemError write_all_to_descriptor(int descriptor, const void* data, std::size_t size)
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
