#pragma once

// What the POSIX files of the platform share, and no other layer sees.
#include <cerrno>
#include <sys/stat.h>
#include <sys/types.h>

#include "platform/file.hpp"
#include "platform/system_error.hpp"

namespace annotate::platform {

inline SystemError last_error()
{
    return SystemError{errno};
}

// openat() retried while interrupted, as an open of a FIFO can be.
int open_retrying_at(int directory, const char* name, int flags, mode_t mode);

FileIdentity identity_from(const struct stat& status);

// A new file without a name in the directory (O_TMPFILE), opened for
// writing with the mode that a creation gives; -1 with errno EOPNOTSUPP
// where the system cannot make one.
int open_unnamed_in(int directory, mode_t mode);

// Gives the unnamed file its entry in the directory; -1 with errno as linkat
// sets it when it cannot.
int link_unnamed(int file, int directory, const char* entry);

// The file at the entry opened for writing again, where the entry still is
// the open file; -1 otherwise. Nothing is followed, nothing is created, and
// no device or FIFO put there meanwhile is opened.
int reopen_named(int file, int directory, const char* entry);

}  // namespace annotate::platform
