#include "platform/file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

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
        identity.volume = static_cast<std::uint64_t>(status.st_rdev);
        return identity;
    }
    identity.volume = static_cast<std::uint64_t>(status.st_dev);
    identity.file = static_cast<std::uint64_t>(status.st_ino);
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

// The kernel's own limit on the links followed for one name (ELOOP).
constexpr int most_links_followed = 40;

// Only for looking things up in: no right to read the directory is needed.
#ifdef O_PATH
constexpr int directory_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// A name taken apart as a directory, held open, and the last component in it.
// Every step is relative to the directory before, so that no full path is
// built and a working directory of any depth does.
class NameInDirectory {
public:
    NameInDirectory() = default;
    ~NameInDirectory() { close_directory(); }
    NameInDirectory(const NameInDirectory&) = delete;
    NameInDirectory& operator=(const NameInDirectory&) = delete;

    // Moves on to a name relative to the current directory (or absolute).
    SystemError go_to(std::string_view name)
    {
        const std::size_t slash = name.rfind('/');
        if (slash == std::string_view::npos) {
            leaf_ = name;
            return {};
        }
        const std::string parent(slash == 0 ? std::string_view("/") : name.substr(0, slash));
        const int opened = ::openat(directory_, parent.c_str(), directory_flags);
        if (opened < 0) {
            return last_error();
        }
        close_directory();
        directory_ = opened;
        leaf_ = name.substr(slash + 1);
        return {};
    }

    // The status of the last component itself, not of what a link names.
    SystemError status(struct stat& status) const
    {
        return ::fstatat(directory_, leaf_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? SystemError{}
                                                                                        : last_error();
    }

    // What the last component, a symbolic link, holds.
    Result<std::string> link_target(std::size_t size_hint) const
    {
        std::string target(size_hint + 1, '\0');
        for (;;) {
            const ssize_t length = ::readlinkat(directory_, leaf_.c_str(), target.data(), target.size());
            if (length < 0) {
                return {{}, last_error()};
            }
            if (static_cast<std::size_t>(length) < target.size()) {
                target.resize(static_cast<std::size_t>(length));
                return {std::move(target), {}};
            }
            target.resize(target.size() * 2);  // it may have grown meanwhile
        }
    }

    SystemError remove() const
    {
        return ::unlinkat(directory_, leaf_.c_str(), 0) == 0 ? SystemError{} : last_error();
    }

    const std::string& leaf() const { return leaf_; }

    Result<FileIdentity> directory_identity() const
    {
        struct stat status;
        const int result = directory_ == AT_FDCWD ? ::stat(".", &status) : ::fstat(directory_, &status);
        if (result != 0) {
            return {{}, last_error()};
        }
        return {identity_from(status), {}};
    }

private:
    void close_directory()
    {
        // Only looked up in, never written: a failed close loses nothing.
        if (directory_ != AT_FDCWD) {
            ::close(directory_);
        }
        directory_ = AT_FDCWD;
    }

    int directory_ = AT_FDCWD;
    std::string leaf_;
};

// Where a name that stands for no file would be made by a creation that
// follows links: a directory and the entry in it. An error when the name
// stands for a file (EEXIST) or the way there cannot be followed.
struct MissingEntry {
    FileIdentity directory;
    std::string leaf;
};

Result<MissingEntry> missing_entry_of(const char* name)
{
    NameInDirectory entry;
    if (const SystemError error = entry.go_to(name)) {
        return {{}, error};
    }
    for (int links = 0;; ++links) {
        const std::string& leaf = entry.leaf();
        if (leaf.empty() || leaf == "." || leaf == "..") {
            return {{}, SystemError{EISDIR}};  // a directory, never a new file
        }
        struct stat status;
        if (const SystemError error = entry.status(status)) {
            if (!is_missing_file(error)) {
                return {{}, error};
            }
            const Result<FileIdentity> directory = entry.directory_identity();
            return {{directory.value, leaf}, directory.error};
        }
        if (!S_ISLNK(status.st_mode)) {
            return {{}, SystemError{EEXIST}};
        }
        if (links == most_links_followed) {
            return {{}, SystemError{ELOOP}};
        }
        const Result<std::string> target = entry.link_target(static_cast<std::size_t>(status.st_size));
        if (const SystemError error = target.error ? target.error : entry.go_to(target.value)) {
            return {{}, error};
        }
    }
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

Result<File> File::spare()
{
    // A copy of standard input, which is always open (see prepare_process): no name is looked up.
    const int descriptor = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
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

SystemError remove_file(const char* name, const FileIdentity& expected)
{
    NameInDirectory entry;
    SystemError error = entry.go_to(name);
    for (int links = 0; !error; ++links) {
        struct stat status;
        if ((error = entry.status(status))) {
            break;
        }
        if (!S_ISLNK(status.st_mode)) {
            // Another file under the name now is not ours to remove.
            return identity_from(status).same_file_as(expected) ? entry.remove() : SystemError{ENOENT};
        }
        if (links == most_links_followed) {
            return SystemError{ELOOP};
        }
        const Result<std::string> target = entry.link_target(static_cast<std::size_t>(status.st_size));
        error = target.error ? target.error : entry.go_to(target.value);
    }
    return error;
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
