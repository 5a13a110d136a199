#pragma once

#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "platform/system_error.hpp"

namespace annotate::platform {

// A name taken apart as a directory, held open, and the last component in it.
// Every step is relative to the directory before, so that no full path is
// built and a working directory of any depth does.
class NameInDirectory {
public:
    NameInDirectory() = default;
    ~NameInDirectory();
    NameInDirectory(const NameInDirectory&) = delete;
    NameInDirectory& operator=(const NameInDirectory&) = delete;

    // Moves on to a name relative to the current directory (or absolute).
    SystemError go_to(std::string_view name);
    // The status of the last component itself, not of what a link names.
    SystemError status(struct stat& status) const;
    // Nothing when the system follows the last component, a symbolic link,
    // to no file; EEXIST when it leads to a file, and the system's reason
    // when it is not followed (protected_symlinks, nosymfollow, ELOOP).
    SystemError follows_to_nothing() const;
    // What the last component, a symbolic link, holds.
    Result<std::string> link_target(std::size_t size_hint) const;

    // The directory's descriptor, AT_FDCWD for the working directory.
    int directory() const { return directory_; }
    const std::string& leaf() const { return leaf_; }
    // Hands the directory's descriptor over to the caller, who closes it;
    // AT_FDCWD for the working directory, which is no descriptor to close.
    int release_directory();

private:
    void close_directory();

    int directory_ = AT_FDCWD;
    std::string leaf_;
};

// Follows a name through its symbolic links to the directory entry that a
// creation following them would make, and leaves entry there: the first
// last component that stands for no file. EEXIST when the name stands for a
// file, EISDIR when it can only be a directory, and the system's reason when
// the way there cannot be followed.
SystemError walk_to_missing(const char* name, NameInDirectory& entry);

}  // namespace annotate::platform
