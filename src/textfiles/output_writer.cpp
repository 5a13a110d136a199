#include "textfiles/output_writer.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "numeric/value_formatter.hpp"

namespace annotate::textfiles {

std::size_t translate_line_ends(std::string_view bytes, char* destination)
{
    char* out = destination;
    for (const char byte : bytes) {
        if (byte == '\n') {
            *out++ = '\r';
        }
        *out++ = byte;
    }
    return static_cast<std::size_t>(out - destination);
}

output_file::~output_file()
{
    write_out();
}

platform::SystemError output_file::open_output(const char* name)
{
    platform::SystemError error;
    platform::File file = platform::File::open_for_writing(name, error);
    if (!error) {
        error = file.make_empty();
    }
    if (error) {
        file = platform::File();
    }
    open_output(std::move(file));
    // A file that could not be opened takes no bytes.
    error_ = error;
    return error;
}

void output_file::open_output(platform::File file)
{
    if (is_open()) {
        close_output();
    }
    file_ = std::move(file);
    used_ = 0;
    error_ = {};
}

bool output_file::is_open() const
{
    return file_.is_open();
}

platform::SystemError output_file::write_line(std::string_view line)
{
    put(line);
    return error_;
}

platform::SystemError output_file::write_annotated_line(std::string_view text, double value)
{
    if (error_) {
        return error_;
    }
    const numeric::value_text formatted = numeric::format_value(value);
    put(text);
    put(" ");
    put(formatted.view());
    put("\n");
    return error_;
}

platform::SystemError output_file::flush()
{
    write_out();
    return error_;
}

platform::SystemError output_file::close_output()
{
    write_out();
    const platform::SystemError closing = file_.close();
    if (!error_) {
        error_ = closing;
    }
    return error_;
}

platform::SystemError output_file::error() const
{
    return error_;
}

// Takes bytes into the buffer; a full buffer is written out only when the
// next byte comes, so that the last write-out can wait for the close.
void output_file::put(std::string_view bytes)
{
    while (!bytes.empty() && !error_) {
        if (used_ == buffer_.size()) {
            write_out();
            continue;
        }
        const std::size_t taken = std::min(bytes.size(), buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, bytes.data(), taken);
        used_ += taken;
        bytes.remove_prefix(taken);
    }
}

// One write of the translated buffer. The bytes of a failed write-out are lost.
void output_file::write_out()
{
    if (used_ == 0 || error_) {
        used_ = 0;
        return;
    }
    const std::size_t size = translate_line_ends({buffer_.data(), used_}, translated_.data());
    used_ = 0;
    error_ = file_.write_all(translated_.data(), size);
}

}  // namespace annotate::textfiles
