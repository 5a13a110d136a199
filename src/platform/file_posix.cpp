#include "platform/file.hpp"

#include "platform/name_walk_posix.hpp"
#include "platform/posix.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8, "inputs of 2 GiB and more need 64-bit file offsets (_FILE_OFFSET_BITS=64)");

namespace annotate::platform {

namespace {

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

}  // namespace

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

int open_retrying_at(int directory, const char* name, int flags, mode_t mode)
{
    int descriptor;
    do {
        descriptor = ::openat(directory, name, flags, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

namespace {

// The open of the output, relative to its directory held open: O_CREAT always,
// so that the system's rules for files in sticky directories apply as they do
// to a shell's `>`; no O_TRUNC, since the caller may still refuse the file.
constexpr int output_flags = O_WRONLY | O_CREAT | O_CLOEXEC;
constexpr mode_t output_mode = 0666;  // as a shell's `>` makes it, less the umask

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
    if (const SystemError error = walk_to_missing(name, entry)) {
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

Result<WritableFile> WritableFile::open(const char* name)
{
    if (*name == '\0') {
        return {{}, SystemError{ENOENT}};  // as the system says of an empty name
    }
    NameInDirectory place;
    if (const SystemError error = place.go_to(name)) {
        return {{}, error};
    }
    const std::string& leaf = place.leaf();
    if (leaf.empty() || leaf == "." || leaf == "..") {
        return {{}, SystemError{EISDIR}};  // a directory, never a file to write
    }
    // Everything that could fail is done before the file is made: after it,
    // the file is only handed over.
    WritableFile output;
    output.entry = leaf;
    int descriptor = -1;
    struct stat status;
    if (place.status(status).code == ENOENT) {
        descriptor = open_unnamed_in(place.directory(), output_mode);
        output.unnamed = descriptor >= 0;
        if (descriptor < 0 && errno == EOPNOTSUPP) {
            // O_EXCL makes the file at the entry itself, or fails: a symbolic
            // link there is not followed, so a created file is this run's.
            descriptor = open_retrying_at(place.directory(), leaf.c_str(), output_flags | O_EXCL, output_mode);
        }
        output.created = descriptor >= 0;
        if (descriptor < 0 && errno != EEXIST) {
            return {{}, last_error()};
        }
    }
    if (descriptor < 0) {
        // What stands there, or what its links lead to, as the system allows.
        descriptor = open_retrying_at(place.directory(), leaf.c_str(), output_flags, output_mode);
    }
    if (descriptor < 0) {
        return {{}, last_error()};
    }
    output.file = File(descriptor);
    if (const int held = place.release_directory(); held != AT_FDCWD) {
        output.directory = File(held);
    }
    return {std::move(output), {}};
}

SystemError WritableFile::link()
{
    if (!unnamed) {
        return {};
    }
    if (link_unnamed(file.native_, directory_descriptor(), entry.c_str()) != 0) {
        return last_error();
    }
    unnamed = false;
    // The descriptor of a file made without a name keeps showing no name
    // (in /proc, to lsof and the like). The entry is opened again, and only
    // when it still is this file is that descriptor used instead.
    const int named = reopen_named(file.native_, directory_descriptor(), entry.c_str());
    if (named >= 0) {
        file = File(named);
    }
    return {};
}

bool WritableFile::would_become(const char* other) const
{
    if (!unnamed) {
        return false;
    }
    struct stat status;
    const int at = directory_descriptor();
    if ((at == AT_FDCWD ? ::stat(".", &status) : ::fstat(at, &status)) != 0) {
        return false;
    }
    const Result<MissingEntry> that = missing_entry_of(other);
    return !that.error && that.value.leaf == entry && that.value.directory.same_file_as(identity_from(status));
}

int WritableFile::directory_descriptor() const
{
    return directory.is_open() ? directory.native_ : AT_FDCWD;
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

SystemError File::close_open()
{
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

bool would_create(const char* name, const char* other)
{
    const Result<MissingEntry> first = missing_entry_of(name);
    if (first.error) {
        return false;
    }
    const Result<MissingEntry> second = missing_entry_of(other);
    return !second.error && first.value.leaf == second.value.leaf &&
           first.value.directory.same_file_as(second.value.directory);
}

Result<Removal> WritableFile::give_up()
{
    Result<Removal> result{Removal::kept, {}};
    if (created && unnamed) {
        result.value = Removal::removed;  // it goes with its descriptor
    } else if (created) {
        const int at = directory_descriptor();
        struct stat made;
        struct stat there;
        if (::fstat(file.native_, &made) != 0 || ::fstatat(at, entry.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
            result.error = last_error();
        } else if (made.st_dev != there.st_dev || made.st_ino != there.st_ino) {
            result.value = Removal::replaced;  // not ours to remove
        } else if (::unlinkat(at, entry.c_str(), 0) != 0) {
            result.error = last_error();
        } else {
            result.value = Removal::removed;
        }
    }
    // Nothing was written to the file: a failed close loses nothing, and the
    // directory was only looked up in.
    static_cast<void>(file.close());
    static_cast<void>(directory.close());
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
