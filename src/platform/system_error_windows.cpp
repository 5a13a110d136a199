#include "platform/system_error.hpp"

#include <windows.h>

#include <string>

#include "platform/utf16.hpp"

namespace annotate::platform {

namespace {

std::string trim_line_end(std::string text)
{
    const auto kept = text.find_last_not_of(" \t\r\n");
    text.erase(kept == std::string::npos ? 0 : kept + 1);
    return text;
}

}  // namespace

SystemError directory_error()
{
    // What Windows itself answers when a directory is opened as a file.
    return SystemError{ERROR_ACCESS_DENIED};
}

bool is_missing_file(SystemError error)
{
    return error.code == ERROR_FILE_NOT_FOUND;
}

bool is_existing_file(SystemError error)
{
    return error.code == ERROR_FILE_EXISTS || error.code == ERROR_ALREADY_EXISTS;
}

bool is_in_use(SystemError error)
{
    return error.code == ERROR_BUSY;
}

// As UTF-8, like every text inside the tool; standard error gets it in the
// ANSI code page with the rest of the message.
std::string describe(SystemError error)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error.code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) {
        return "Unknown error " + std::to_string(static_cast<DWORD>(error.code));
    }
    static_assert(sizeof(wchar_t) == sizeof(char16_t));  // UTF-16 on Windows
    std::string message = utf8_from_utf16({reinterpret_cast<const char16_t*>(text), length});
    LocalFree(text);
    return trim_line_end(std::move(message));
}

}  // namespace annotate::platform
