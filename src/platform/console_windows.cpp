#include "platform/console.hpp"

#include <windows.h>

#include <algorithm>
#include <limits>


namespace annotate::platform {

namespace {

// Raw bytes through WriteFile, whether the handle is a console, a file or a
// pipe: the caller has already turned line feeds into CR LF.
SystemError write_all_to(DWORD standard_handle, const void* data, std::size_t size)
{
    const HANDLE handle = GetStdHandle(standard_handle);
    if (handle == INVALID_HANDLE_VALUE) {
        return SystemError{static_cast<int>(GetLastError())};
    }
    if (handle == nullptr) {
        return SystemError{ERROR_INVALID_HANDLE};  // started without that stream
    }
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
        if (!WriteFile(handle, bytes, chunk, &written, nullptr)) {
            return SystemError{static_cast<int>(GetLastError())};
        }
        if (written == 0) {
            return SystemError{ERROR_WRITE_FAULT};
        }
        bytes += written;
        size -= written;
    }
    return {};
}

}  // namespace

SystemError write_standard_output(const void* data, std::size_t size)
{
    return write_all_to(STD_OUTPUT_HANDLE, data, size);
}

SystemError write_standard_error(const void* data, std::size_t size)
{
    return write_all_to(STD_ERROR_HANDLE, data, size);
}

StandardOutputKind standard_output_kind()
{
    DWORD mode = 0;
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode)) {
        return StandardOutputKind::console;
    }
    return StandardOutputKind::file_or_pipe;
}

SystemError write_console_text(std::u16string_view text)
{
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        return SystemError{ERROR_INVALID_HANDLE};
    }
    // wchar_t is UTF-16 on Windows.
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    while (!text.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 16384));
        if (!WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(text.data()), chunk, &written, nullptr)) {
            return SystemError{static_cast<int>(GetLastError())};
        }
        if (written == 0) {
            return SystemError{ERROR_WRITE_FAULT};
        }
        text.remove_prefix(written);
    }
    return {};
}

}  // namespace annotate::platform
