#include "platform/name_walk_posix.hpp"
#include "platform/posix.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace annotate::platform {

namespace {

// The kernel's own limit on the links followed for one name (ELOOP).
constexpr int most_links_followed = 40;

// Only for looking things up in: no right to read the directory is needed.
#ifdef O_PATH
constexpr int directory_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

}  // namespace

NameInDirectory::~NameInDirectory()
{
    close_directory();
}

SystemError NameInDirectory::go_to(std::string_view name)
{
    const std::size_t slash = name.rfind('/');
    if (slash == std::string_view::npos) {
        leaf_ = name;
        return {};
    }
    // The parent is opened with "/." after it, so that its last part is
    // followed as the middle of a longer name is: the system checks
    // protected_symlinks on the last part of a name only.
    std::string parent(name.substr(0, slash));
    parent += "/.";
    const int opened = ::openat(directory_, parent.c_str(), directory_flags);
    if (opened < 0) {
        return last_error();
    }
    close_directory();
    directory_ = opened;
    leaf_ = name.substr(slash + 1);
    return {};
}

SystemError NameInDirectory::status(struct stat& status) const
{
    return ::fstatat(directory_, leaf_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? SystemError{} : last_error();
}

Result<std::string> NameInDirectory::link_target(std::size_t size_hint) const
{
    // The spare byte tells a complete target from a cut one: readlinkat truncates silently, so a
    // completely filled buffer proves nothing and is doubled.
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

SystemError NameInDirectory::follows_to_nothing() const
{
    struct stat status;
    if (::fstatat(directory_, leaf_.c_str(), &status, 0) == 0) {
        return SystemError{EEXIST};
    }
    return errno == ENOENT ? SystemError{} : last_error();
}

int NameInDirectory::release_directory()
{
    const int released = directory_;
    // The destructor now finds nothing to close, so the descriptor has one owner.
    directory_ = AT_FDCWD;
    return released;
}

void NameInDirectory::close_directory()
{
    // Only looked up in, never written: a failed close loses nothing.
    if (directory_ != AT_FDCWD) {
        ::close(directory_);
    }
    directory_ = AT_FDCWD;
}

SystemError walk_to_missing(const char* name, NameInDirectory& entry)
{
    if (const SystemError error = entry.go_to(name)) {
        return error;
    }
    for (int links = 0;; ++links) {
        const std::string& leaf = entry.leaf();
        if (leaf.empty() || leaf == "." || leaf == "..") {
            return SystemError{EISDIR};  // a directory, never a new file
        }
        struct stat status;
        if (const SystemError error = entry.status(status)) {
            return error.code == ENOENT ? SystemError{} : error;
        }
        if (!S_ISLNK(status.st_mode)) {
            return SystemError{EEXIST};
        }
        if (links == most_links_followed) {
            return SystemError{ELOOP};
        }
        // The link is read only where the system's own open would follow
        // it: a link that protected_symlinks or a nosymfollow mount forbids
        // ends the walk with the system's reason, and nothing behind it is
        // looked up.
        if (const SystemError error = entry.follows_to_nothing()) {
            return error;
        }
        const Result<std::string> target = entry.link_target(static_cast<std::size_t>(status.st_size));
        if (const SystemError error = target.error ? target.error : entry.go_to(target.value)) {
            return error;
        }
    }
}

}  // namespace annotate::platform
