/*
 * Implements the file operations on POSIX descriptors, turning each failed call's errno into a
 * SystemError. A File comes from one of the two open functions, which report failure through their
 * error argument and then return a closed File. An output is opened with its content intact, so a
 * caller can compare identities first, then call make_empty, then write. Reads, writes and opens
 * are repeated when a signal interrupts them; close is not.
 */
#include "platform/file_access.hpp"
#include "platform/posix_descriptors.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8, "inputs of 2 GiB and more need 64-bit file offsets (_FILE_OFFSET_BITS=64)");

namespace annotate::platform {

namespace {

// Call this directly after the failing call, because any later library call may overwrite errno.
SystemError last_error()
{
    return SystemError{errno};
}

FileIdentity identity_from(const struct stat& status)
{
    FileIdentity identity;
    identity.volume = static_cast<std::uint64_t>(status.st_dev);
    identity.file = static_cast<std::uint64_t>(status.st_ino);
    identity.is_directory = S_ISDIR(status.st_mode);
    identity.is_regular_file = S_ISREG(status.st_mode);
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

}  // namespace

SystemError directory_error()
{
    return SystemError{EISDIR};
}

std::string describe(SystemError error)
{
    return std::strerror(error.code);
}

// Each pass drops what the system accepted: if 4 of 10 bytes are taken, the next write starts at
// byte 4 with 6 left. After an error, earlier bytes stay written and their number is not reported.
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

File File::open_existing_for_reading(const char* name, SystemError& error)
{
    const int descriptor = open_retrying(name, O_RDONLY | O_CLOEXEC, 0);
    // A failed open gives -1, which equals no_file, so the File returned below counts as closed.
    error = descriptor < 0 ? last_error() : SystemError{};
    return File(descriptor);
}

File File::open_for_writing(const char* name, SystemError& error)
{
    // No O_TRUNC: the caller may still decide not to empty this file.
    const int descriptor = open_retrying(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    error = descriptor < 0 ? last_error() : SystemError{};
    return File(descriptor);
}

bool File::is_open() const
{
    return native_ != no_file;
}

ReadResult File::read_some(void* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t count = ::read(native_, buffer, size);
        if (count >= 0) {
            return ReadResult{static_cast<std::size_t>(count), {}};
        }
        if (errno != EINTR) {
            return ReadResult{0, last_error()};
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
    // Truncation does not move the file offset, so this belongs before the first write;
    // afterwards, the next write would leave a gap of zeros.
    return ::ftruncate(native_, 0) == 0 ? SystemError{} : last_error();
}

FileIdentity File::identity(SystemError& error) const
{
    struct stat status;
    if (::fstat(native_, &status) != 0) {
        error = last_error();
        return {};
    }
    error = {};
    return identity_from(status);
}

SystemError File::close()
{
    if (!is_open()) {
        return {};
    }
    // The descriptor is gone after close() whatever it returns, so it is not retried.
    const int result = ::close(native_);
    // Forgetting the number makes a second close harmless, even if the system has since reused it
    // for another file.
    native_ = no_file;
    return result == 0 ? SystemError{} : last_error();
}

bool identity_of(const char* name, FileIdentity& identity)
{
    struct stat status;
    // stat follows symbolic links, so a link and its target give the same identity. On failure the
    // caller's identity is left unchanged.
    if (::stat(name, &status) != 0) {
        return false;
    }
    identity = identity_from(status);
    return true;
}

}  // namespace annotate::platform
