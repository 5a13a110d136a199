#include "platform/console.hpp"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <string_view>

#include "platform/utf16.hpp"
#include "platform/file.hpp"

namespace annotate::platform {

namespace {

HANDLE standard_handle(DWORD which, SystemError& error)
{
    const HANDLE handle = GetStdHandle(which);
    if (handle == INVALID_HANDLE_VALUE) {
        error = SystemError{static_cast<int>(GetLastError())};
    } else if (handle == nullptr) {
        error = SystemError{ERROR_INVALID_HANDLE};  // started without that stream
    } else {
        error = {};
    }
    return error ? nullptr : handle;
}

// The most UTF-16 units one console write is given: the console takes the
// text of a call from a shared heap of 64 KiB, and a call larger than what is
// free there fails.
constexpr std::size_t largest_console_transfer = 16384;

// Text goes out in pieces of this many bytes, so that no message, the one on
// running out of memory included, needs memory beyond the stack.
constexpr std::size_t text_piece = 1024;

// The longest first part of text of at most text_piece bytes that does not
// end inside a UTF-8 sequence (at most four bytes long).
std::size_t piece_size(std::string_view text)
{
    std::size_t size = std::min(text.size(), text_piece);
    const auto is_continuation = [&](std::size_t at) {
        return (static_cast<unsigned char>(text[at]) & 0xC0u) == 0x80u;
    };
    for (std::size_t back = 0; back < 3 && size > 1 && size < text.size() && is_continuation(size); ++back) {
        --size;
    }
    return size;
}

// No ANSI code page but UTF-8 holds a character beyond U+FFFF: each such
// character, and each unpaired surrogate, becomes one '?' before the
// conversion, so that a character is one '?' whatever the system does with
// surrogates. Returns the units left.
std::size_t without_surrogates(char16_t* units, std::size_t count)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const bool pair = is_high_surrogate(units[i]) && i + 1 < count && is_low_surrogate(units[i + 1]);
        const bool surrogate = is_high_surrogate(units[i]) || is_low_surrogate(units[i]);
        units[kept++] = surrogate ? u'?' : units[i];
        i += pair ? 1 : 0;
    }
    return kept;
}

// UTF-8 text in the ANSI code page, as the tool's messages always came. A
// character that the code page lacks becomes '?', never a best-fit look-alike
// (U+FF02 would be shown as the quote it is not); '?' cannot stand in a
// Windows file name, so it is never taken for a character of the name. Where
// the ANSI code page is UTF-8 every character is kept.
SystemError write_ansi(HANDLE handle, std::string_view text)
{
    const bool utf8 = GetACP() == CP_UTF8;  // takes neither the flag nor a default character
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const char* const unknown = utf8 ? nullptr : "?";
    while (!text.empty()) {
        const std::size_t size = piece_size(text);
        char16_t units[text_piece];
        std::size_t converted = utf16_from_utf8(text.substr(0, size), units);
        if (!utf8) {
            converted = without_surrogates(units, converted);
        }
        const int unit_count = static_cast<int>(converted);
        char bytes[text_piece * 3];  // a code unit takes at most three bytes, in UTF-8
        const int byte_count = WideCharToMultiByte(CP_ACP, flags, reinterpret_cast<const wchar_t*>(units),
                                                   unit_count, bytes, sizeof bytes, unknown, nullptr);
        if (byte_count == 0) {
            return SystemError{static_cast<int>(GetLastError())};
        }
        if (const SystemError error = write_all_to(handle, bytes, static_cast<std::size_t>(byte_count))) {
            return error;
        }
        text.remove_prefix(size);
    }
    return {};
}

}  // namespace

// The missing-arguments message is bytes in Shift_JIS, and goes out as it is.
SystemError write_standard_output(const void* data, std::size_t size)
{
    SystemError error;
    const HANDLE handle = standard_handle(STD_OUTPUT_HANDLE, error);
    return error ? error : write_all_to(handle, data, size);
}

// Trouble messages are UTF-8 inside the tool (file names come from the UTF-16
// command line): for a name whose characters all lie in the ANSI code page
// they arrive as the same bytes as a name taken from the ANSI command line.
SystemError write_standard_error(const void* data, std::size_t size)
{
    SystemError error;
    const HANDLE handle = standard_handle(STD_ERROR_HANDLE, error);
    return error ? error : write_ansi(handle, {static_cast<const char*>(data), size});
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
    SystemError error;
    const HANDLE handle = standard_handle(STD_OUTPUT_HANDLE, error);
    if (error) {
        return error;
    }
    // wchar_t is UTF-16 on Windows.
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    while (!text.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min(text.size(), largest_console_transfer));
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
