#pragma once

#include <array>
#include <cstddef>

#include "platform/file_access.hpp"

namespace annotate::textfiles {

// A file read as lines of text by the tool's own rules on every system: every
// carriage return is dropped, the first 0x1A ends the data, and only a line
// feed ends a line. The block buffer lives inside the reader, so reopening a
// reader allocates nothing.
class line_reader {
public:
    static constexpr std::size_t block_size = 512;

    line_reader() = default;

    // Opens an existing file by name; on failure the reader stays closed and
    // the system's reason is returned.
    platform::SystemError open_for_reading(const char* name);
    // Takes over a file the caller has opened itself.
    void open_for_reading(platform::File file);

    bool is_open() const;

    // Delivers the next piece into buffer: the decoded bytes up to and
    // including the next line feed, or capacity - 1 bytes when no line feed
    // comes within them, or what is left at the end of the data; a zero byte
    // follows it. Returns the number of bytes of the piece; 0 when no byte was
    // left, in which case nothing was written. A capacity below 2 has no room
    // for a byte: such a read takes nothing, writes nothing and returns 0.
    std::size_t next_line(char* buffer, std::size_t capacity);

    // The end-of-file indicator: set by a read that ran out of data.
    bool at_end() const;
    // Whether taking bytes from the file failed, and why. A failed read ends
    // the data like the end of the file, and no byte is taken after it.
    bool failed() const;
    platform::SystemError error() const;

    platform::SystemError close_reader();

private:
    bool refill();

    platform::File file_;
    std::array<char, block_size> block_{};
    std::size_t position_ = 0;
    std::size_t count_ = 0;
    bool end_of_file_ = false;
    bool end_mark_seen_ = false;
    platform::SystemError read_error_;
};

}  // namespace annotate::textfiles
