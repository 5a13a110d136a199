#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/file.hpp"
#include "textfiles/page_aligned_storage.hpp"
#include "textfiles/text_bytes.hpp"

namespace annotate::textfiles {

// The output file, a sink of lines: the caller gives the bytes of a line,
// which hold no line feed, and says where it ends; every end reaches the file
// as line_end. Bytes wait in a large buffer, which is written out when it is
// full and the next byte comes, and at the close; a file that is a character
// device, such as a terminal, gets each line as soon as it ends. The first
// failed write or close is kept; nothing more is written after it. Bytes are
// taken as they are: zero bytes are written like any other.
class OutputFile {
public:
    static constexpr std::size_t default_buffer_size = 64 * 1024;

    // The buffer is allocated here, once, and starts on a page boundary.
    explicit OutputFile(std::size_t buffer_size = default_buffer_size);
    // Writes out what is still buffered, as the tool's exit does.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Takes over a file the caller has opened and emptied itself.
    void open(platform::File file, platform::FileKind kind);

    // The bytes of a line that goes on, which hold no line feed. After a
    // failed write nothing more is written; error() tells.
    void write_within_line(std::string_view bytes) { put(bytes); }
    // The last bytes of a line, text and then more, which hold no line feed,
    // and its end, line_end: in one step, without a search for line feeds.
    void end_line(std::string_view text, std::string_view more = {})
    {
        // The usual case, inline: the line fits the room that is left.
        const std::size_t size = text.size() + more.size() + line_end.size();
        if (!error_ && !line_at_a_time_ && size <= buffer_size_ - used_) {
            // std::copy, since an empty view may have no address to copy from.
            char* const after_text = std::copy(text.begin(), text.end(), buffer_ + used_);
            std::copy(line_end.begin(), line_end.end(), std::copy(more.begin(), more.end(), after_text));
            used_ += size;
            return;
        }
        end_line_split(text, more);
    }
    // Writes out what the buffer holds.
    platform::SystemError flush();
    // Writes out what the buffer holds, then closes the file.
    platform::SystemError close();

    // The first failed write or close; asked once a line.
    platform::SystemError error() const { return error_; }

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
        put_split(bytes);
    }
    void put_split(std::string_view bytes);
    void end_line_split(std::string_view text, std::string_view more);
    void write_out();

    std::size_t buffer_size_;
    PageAlignedStorage storage_;
    char* buffer_;
    std::size_t used_ = 0;
    bool line_at_a_time_ = false;
    platform::File file_;
    platform::SystemError error_;
};

}  // namespace annotate::textfiles
