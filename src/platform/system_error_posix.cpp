/*
 * Answers the portable error questions by comparing against single errno values, and words them
 * through the C library.
 */
#include "platform/system_error.hpp"

#include <cerrno>
#include <cstring>

namespace annotate::platform {

SystemError directory_error()
{
    return SystemError{EISDIR};
}

bool is_missing_file(SystemError error)
{
    return error.code == ENOENT;
}

bool is_existing_file(SystemError error)
{
    return error.code == EEXIST;
}

bool is_in_use(SystemError error)
{
    return error.code == EBUSY;
}

std::string describe(SystemError error)
{
    // Copied into a string at once, since a later strerror call may overwrite its buffer.
    return std::strerror(error.code);
}

}  // namespace annotate::platform
