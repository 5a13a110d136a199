#include "platform/system_error.hpp"

#include <windows.h>

#include <string>

namespace annotate::platform {

namespace {

std::string without_trailing_line_end(std::string text)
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

std::string describe(SystemError error)
{
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error.code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) {
        return "Unknown error " + std::to_string(static_cast<DWORD>(error.code));
    }
    std::string message(text, length);
    LocalFree(text);
    return without_trailing_line_end(std::move(message));
}

}  // namespace annotate::platform
