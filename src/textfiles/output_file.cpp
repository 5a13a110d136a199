#include "textfiles/output_file.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "numeric/value_formatter.hpp"

namespace annotate::textfiles {

namespace {

constexpr char line_feed = '\n';
constexpr std::string_view translated_line_feed = "\r\n";
// A buffer must hold at least one byte to make progress.
constexpr std::size_t smallest_buffer = 1;
// The smallest page of the systems the tool runs on.
constexpr std::size_t page_size = 4096;

// The first page boundary in storage of size bytes and a page more.
char* page_aligned(char* storage, std::size_t size)
{
    void* start = storage;
    std::size_t space = size + page_size;
    return static_cast<char*>(std::align(page_size, size, start, space));
}

}  // namespace

std::size_t translate_line_ends(std::string_view bytes, char* destination)
{
    char* out = destination;
    for (const char byte : bytes) {
        if (byte == line_feed) {
            *out++ = '\r';
        }
        *out++ = byte;
    }
    return static_cast<std::size_t>(out - destination);
}

OutputFile::OutputFile(std::size_t buffer_size)
    : storage_(new char[std::max(buffer_size, smallest_buffer) + page_size]),
      buffer_(page_aligned(storage_.get(), std::max(buffer_size, smallest_buffer))),
      buffer_size_(std::max(buffer_size, smallest_buffer))
{
}

OutputFile::~OutputFile()
{
    write_out();
}

platform::SystemError OutputFile::open(const char* name)
{
    platform::Result<platform::WritableFile> opened = platform::open_or_create_for_writing(name);
    platform::File& file = opened.value.file;
    platform::Result<platform::FileIdentity> identity;
    if (!opened.error) {
        identity = file.identity();
        opened.error = identity.error;
    }
    if (!opened.error) {
        opened.error = file.make_empty();
    }
    if (opened.error) {
        file = platform::File();
    }
    open(std::move(file), identity.value.kind);
    // A file that could not be opened takes no bytes.
    error_ = opened.error;
    return opened.error;
}

void OutputFile::open(platform::File file, platform::FileKind kind)
{
    if (is_open()) {
        close();
    }
    file_ = std::move(file);
    line_at_a_time_ = kind == platform::FileKind::character_device;
    used_ = 0;
    error_ = {};
}

bool OutputFile::is_open() const
{
    return file_.is_open();
}

platform::SystemError OutputFile::write(std::string_view bytes)
{
    put_translated(bytes);
    return error_;
}

platform::SystemError OutputFile::write_annotation(float value)
{
    if (error_) {
        return error_;
    }
    const numeric::ValueText formatted = numeric::format_value(value);
    put(" ");
    put(formatted.view());
    put_translated("\n");
    return error_;
}

platform::SystemError OutputFile::write_annotated_line(std::string_view text, float value)
{
    write(text);
    return write_annotation(value);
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

platform::SystemError OutputFile::error() const
{
    return error_;
}

// A full buffer is written out only when the next byte comes, so that the
// last write-out can wait for the close.
void OutputFile::put_in_parts(std::string_view bytes)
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

// Takes bytes into the buffer, each line feed as a carriage return and a line feed.
void OutputFile::put_translated(std::string_view bytes)
{
    bool ended_a_line = false;
    while (!bytes.empty() && !error_) {
        const std::size_t stretch = std::min(bytes.find(line_feed), bytes.size());
        put(bytes.substr(0, stretch));
        if (stretch == bytes.size()) {
            break;
        }
        put(translated_line_feed);
        bytes.remove_prefix(stretch + 1);
        ended_a_line = true;
    }
    if (ended_a_line && line_at_a_time_) {
        write_out();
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
