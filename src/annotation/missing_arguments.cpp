#include "annotation/missing_arguments.hpp"

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/console.hpp"
#include "textfiles/text_bytes.hpp"

namespace annotate::annotation {

namespace {

constexpr std::size_t longest_message = 64;
static_assert(missing_arguments_text_utf8.size() + textfiles::line_end.size() <= longest_message);
static_assert(missing_arguments_text_utf16.size() + textfiles::line_end.size() <= longest_message);

// The text and the line end in one write, so that they arrive together.
template <typename Char>
std::basic_string_view<Char> with_line_end(std::basic_string_view<Char> text,
                                           std::array<Char, longest_message>& line)
{
    std::size_t size = text.copy(line.data(), text.size());
    for (const char c : textfiles::line_end) {
        line[size++] = static_cast<Char>(c);
    }
    return {line.data(), size};
}

}  // namespace

void write_missing_arguments_message()
{
    // The tool ends right after this; a failed write has no one to tell.
    std::array<char, longest_message> bytes;
    switch (platform::standard_output_kind()) {
    case platform::StandardOutputKind::console: {
        std::array<char16_t, longest_message> units;
        if (!platform::write_console_text(with_line_end(missing_arguments_text_utf16, units)).failed()) {
            return;
        }
        break;  // not a console after all: the bytes
    }
    case platform::StandardOutputKind::utf8_terminal: {
        const std::string_view line = with_line_end(missing_arguments_text_utf8, bytes);
        static_cast<void>(platform::write_standard_output(line.data(), line.size()));
        return;
    }
    case platform::StandardOutputKind::other_terminal:
    case platform::StandardOutputKind::file_or_pipe:
        break;
    }
    const std::string_view line = with_line_end(missing_arguments_text, bytes);
    static_cast<void>(platform::write_standard_output(line.data(), line.size()));
}

}  // namespace annotate::annotation
