// Preloaded into the tool: writes to one file come short, as they do on a
// disk that is filling up. ANNOTATE_SHIM_FILE names the file (an absolute
// path); ANNOTATE_SHIM_MODE is "short" (every write takes at most half of its
// bytes) or "fills:K" (writes are whole until the K-th, which takes half, and
// every write after it fails with ENOSPC).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using write_function = ssize_t (*)(int, const void*, std::size_t);

bool is_chosen_file(int descriptor)
{
    const char* path = std::getenv("ANNOTATE_SHIM_FILE");
    struct stat chosen {};
    struct stat open_file {};
    return path != nullptr && ::stat(path, &chosen) == 0 && ::fstat(descriptor, &open_file) == 0 &&
           chosen.st_dev == open_file.st_dev && chosen.st_ino == open_file.st_ino;
}

// How many bytes this write may take; -1 when it must fail.
ssize_t allowed_bytes(std::size_t size)
{
    static long writes = 0;  // writes to the chosen file so far
    ++writes;
    const char* mode = std::getenv("ANNOTATE_SHIM_MODE");
    const std::size_t half = size > 1 ? size / 2 : size;
    if (mode != nullptr && std::strcmp(mode, "short") == 0) {
        return static_cast<ssize_t>(half);
    }
    if (mode != nullptr && std::strncmp(mode, "fills:", 6) == 0) {
        const long filling_write = std::atol(mode + 6);
        if (writes < filling_write) {
            return static_cast<ssize_t>(size);
        }
        return writes == filling_write ? static_cast<ssize_t>(half) : -1;
    }
    return static_cast<ssize_t>(size);
}

}  // namespace

extern "C" ssize_t write(int descriptor, const void* data, std::size_t size)
{
    static const auto next_write = reinterpret_cast<write_function>(::dlsym(RTLD_NEXT, "write"));
    if (size == 0 || !is_chosen_file(descriptor)) {
        return next_write(descriptor, data, size);
    }
    const ssize_t allowed = allowed_bytes(size);
    if (allowed < 0) {
        errno = ENOSPC;
        return -1;
    }
    return next_write(descriptor, data, static_cast<std::size_t>(allowed));
}
