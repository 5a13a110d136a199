#include "platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace annotate::platform {

namespace {

bool is_closed(int descriptor)
{
    return ::fcntl(descriptor, F_GETFD) == -1 && errno == EBADF;
}

}  // namespace

SystemError prepare_process()
{
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        // open() takes the lowest free descriptor: the closed one.
        if (is_closed(descriptor) && ::open("/dev/null", O_RDWR) != descriptor) {
            return SystemError{errno != 0 ? errno : EBADF};  // the null device is missing
        }
    }
    std::signal(SIGXFSZ, SIG_IGN);
    return {};
}

}  // namespace annotate::platform
