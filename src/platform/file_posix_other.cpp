// The parts of the POSIX file that other systems than Linux lack: a new file
// is made at its name, no disk is claimed, and no loop status is asked.
#include "platform/file.hpp"
#include "platform/posix.hpp"

#include <cerrno>

namespace annotate::platform {

int open_unnamed_in(int, mode_t)
{
    errno = EOPNOTSUPP;
    return -1;
}

int link_unnamed(int, int, const char*)
{
    errno = EOPNOTSUPP;
    return -1;
}

int reopen_named(int, int, const char*)
{
    return -1;
}

SystemError WritableFile::claim_disk(const FileIdentity&)
{
    return {};
}

std::optional<FileIdentity> File::loop_backing_file() const
{
    return std::nullopt;
}

}  // namespace annotate::platform
