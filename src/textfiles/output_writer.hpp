#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/file_access.hpp"

namespace annotate::textfiles {

// Writes bytes with every line feed turned into a carriage return and a line
// feed; destination has room for twice the size. Returns the bytes written.
std::size_t translate_line_ends(std::string_view bytes, char* destination);

// The output file: lines go through a 512-byte buffer of untranslated bytes,
// which is written out, translated, when it is full and cannot take the next
// byte, and at the close. The first failed open, write or close is kept and
// returned; nothing more is written after it. Lines are byte strings of
// explicit length: zero bytes in them are written like any other.
class output_file {
public:
    static constexpr std::size_t buffer_size = 512;

    output_file() = default;
    // Writes out what is still buffered, as the tool's exit does.
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // Creates the file, or empties it when it exists. A file still open is
    // closed first, as by close_output.
    platform::SystemError open_output(const char* name);
    // Takes over a file the caller has opened and emptied itself.
    void open_output(platform::File file);

    bool is_open() const;

    // The line unchanged; no line feed is added.
    platform::SystemError write_line(std::string_view line);
    // The text, a blank, the value text of value and a line feed.
    platform::SystemError write_annotated_line(std::string_view text, double value);
    // Writes out what the buffer holds.
    platform::SystemError flush();
    // Writes out what the buffer holds, then closes the file.
    platform::SystemError close_output();

    platform::SystemError error() const;

private:
    void put(std::string_view bytes);
    void write_out();

    platform::File file_;
    std::array<char, buffer_size> buffer_{};
    // Room for the buffer's bytes with every one of them a line feed.
    std::array<char, 2 * buffer_size> translated_{};
    std::size_t used_ = 0;
    platform::SystemError error_;
};

}  // namespace annotate::textfiles
