#pragma once

#include <string>

namespace annotate::platform {

// An error code of the operating system (errno on POSIX, GetLastError() on
// Windows); 0 means no error. It is read as "there is an error":
// `if (const SystemError error = file.close())` or `if (file.close().failed())`.
// A result dropped on purpose is dropped visibly, with a reason.
struct [[nodiscard]] SystemError {
    int code = 0;

    bool failed() const { return code != 0; }
    explicit operator bool() const { return failed(); }
};

// What an operation that yields a value gives back: the value, or the
// reason it failed. Operations without a value return a SystemError alone;
// streams (the line reader, the output file) keep their first error instead.
template <typename T>
struct [[nodiscard]] Result {
    T value{};
    SystemError error;
};

// The system's error for a directory given where a file is wanted.
SystemError directory_error();

// Whether the error says that a name stands for no file.
bool is_missing_file(SystemError error);

// Whether the error says that a file already stands where one was to be created.
bool is_existing_file(SystemError error);

// Whether the error says that the system is using a disk that was to be
// claimed (mounted, or held by a file system or a device mapper).
bool is_in_use(SystemError error);

// The system's own text for an error, e.g. "No such file or directory".
std::string describe(SystemError error);

}  // namespace annotate::platform
