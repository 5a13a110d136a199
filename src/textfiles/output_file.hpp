#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/file.hpp"

namespace annotate::textfiles {

// Writes bytes with every line feed turned into a carriage return and a line
// feed; destination has room for twice the size. Returns the bytes written.
std::size_t translate_line_ends(std::string_view bytes, char* destination);

// The output file. Every line feed written reaches the file as a carriage
// return and a line feed. Bytes wait in a large buffer, which is written out
// when it is full and the next byte comes, and at the close; a file that is a
// character device, such as a terminal, gets each line as soon as it ends.
// The first failed open, write or close is kept and returned; nothing more
// is written after it. Lines are byte strings of explicit length: zero bytes
// in them are written like any other.
class OutputFile {
public:
    static constexpr std::size_t default_buffer_size = 64 * 1024;

    // The buffer is allocated here, once, and starts on a page boundary:
    // the system's copy out of a buffer that starts a few bytes past one is
    // several times slower.
    explicit OutputFile(std::size_t buffer_size = default_buffer_size);
    // Writes out what is still buffered, as the tool's exit does.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the file, or empties it when it exists. A file still open is
    // closed first, as by close.
    platform::SystemError open(const char* name);
    // Takes over a file the caller has opened and emptied itself.
    void open(platform::File file, platform::FileKind kind = platform::FileKind::regular);

    bool is_open() const;

    // Bytes as they stand; no line feed is added.
    platform::SystemError write(std::string_view bytes);
    // A blank, the value text of value and a line feed: what follows the text
    // of an annotated line.
    platform::SystemError write_annotation(float value);
    // The line unchanged; no line feed is added.
    platform::SystemError write_line(std::string_view line) { return write(line); }
    // The text, a blank, the value text of value and a line feed.
    platform::SystemError write_annotated_line(std::string_view text, float value);
    // Writes out what the buffer holds.
    platform::SystemError flush();
    // Writes out what the buffer holds, then closes the file.
    platform::SystemError close();

    platform::SystemError error() const;

private:
    // Takes bytes that hold no line feed into the buffer.
    void put(std::string_view bytes)
    {
        // The usual case, inline: the bytes fit the room that is left.
        if (!error_ && !bytes.empty() && bytes.size() <= buffer_size_ - used_) {
            std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
            used_ += bytes.size();
            return;
        }
        put_in_parts(bytes);
    }
    void put_in_parts(std::string_view bytes);
    void put_translated(std::string_view bytes);
    void write_out();

    std::unique_ptr<char[]> storage_;  // the buffer and up to a page in front of it
    char* buffer_;
    std::size_t buffer_size_;
    std::size_t used_ = 0;
    bool line_at_a_time_ = false;
    platform::File file_;
    platform::SystemError error_;
};

}  // namespace annotate::textfiles
