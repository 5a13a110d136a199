#include "textfiles/output_file.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace annotate::textfiles {

namespace {

// A buffer must hold at least one byte to make progress.
constexpr std::size_t smallest_buffer = 1;

}  // namespace

OutputFile::OutputFile(std::size_t buffer_size)
    : buffer_size_(std::max(buffer_size, smallest_buffer)), storage_(buffer_size_, 0), buffer_(storage_.data())
{
}

OutputFile::~OutputFile()
{
    write_out();
}

void OutputFile::open(platform::File file, platform::FileKind kind)
{
    if (file_.is_open()) {
        // A file still open gets what it was written, as at a close; a
        // trouble there is not reported, since the stream starts afresh with
        // the new file.
        static_cast<void>(close());
    }
    file_ = std::move(file);
    line_at_a_time_ = kind == platform::FileKind::character_device;
    used_ = 0;
    error_ = {};
}

// A line that fills the buffer, or a terminal's line, which is written out
// as soon as it ends.
void OutputFile::end_line_split(std::string_view text, std::string_view more)
{
    put(text);
    put(more);
    put(line_end);
    if (line_at_a_time_) {
        write_out();
    }
}

platform::SystemError OutputFile::flush()
{
    write_out();
    return error_;
}

platform::SystemError OutputFile::close()
{
    write_out();
    const platform::SystemError closing = file_.close();
    if (!error_) {
        error_ = closing;
    }
    return error_;
}

// A full buffer is written out only when the next byte comes, so that the
// last write-out can wait for the close.
void OutputFile::put_split(std::string_view bytes)
{
    while (!bytes.empty() && !error_) {
        if (used_ == buffer_size_) {
            write_out();
            continue;
        }
        const std::size_t taken = std::min(bytes.size(), buffer_size_ - used_);
        std::memcpy(buffer_ + used_, bytes.data(), taken);
        used_ += taken;
        bytes.remove_prefix(taken);
    }
}

// One write of the buffer. The bytes of a failed write-out are lost.
void OutputFile::write_out()
{
    if (used_ == 0 || error_) {
        used_ = 0;
        return;
    }
    const std::size_t size = used_;
    used_ = 0;
    error_ = file_.write_all(buffer_, size);
}

}  // namespace annotate::textfiles
