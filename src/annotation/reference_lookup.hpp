#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_access.hpp"
#include "textfiles/line_reader.hpp"
#include "textfiles/output_writer.hpp"

namespace annotate::annotation {

inline constexpr const char* reference_file_name = "m-m.dat";

// Columns of a reference line, counted from 0.
inline constexpr int rate_column = 23;
inline constexpr int rate_width = 2;
inline constexpr int amount_column = 27;
inline constexpr int amount_width = 12;

// The value of the field of count bytes from column start on: its bytes up to
// its first zero byte. Columns at or past the end of the line count as zero
// bytes; a count of zero or less gives an empty field.
std::string_view field_of(std::string_view line, std::int64_t start, std::int64_t count);

// Copies the field into destination (room for count + 1 bytes) and ends it
// with a zero byte, so that it can be read as a number.
void copy_field(std::string_view line, std::int64_t start, std::int64_t count, char* destination);

// The annotation value of a reference line's rate (a percentage) and amount,
// with the legacy program's roundings: the rate share to 64 bits and then to
// double, the product and its 24-fold to 64 bits, the result to single precision.
float annotation_value(double rate, double amount);

// The whole lines of a reader, however many pieces they come in, each with its
// line feed when it has one. A line of one piece is handed out where it was
// read; a longer one is joined in a buffer that grows through realloc, which
// can extend a large block in place, so that a very long line costs about its
// own size in memory rather than twice that.
class whole_lines {
public:
    explicit whole_lines(textfiles::line_reader& reader) : reader_(reader) {}
    ~whole_lines();
    whole_lines(const whole_lines&) = delete;
    whole_lines& operator=(const whole_lines&) = delete;

    // The next line; empty when no byte was left, and from then on without
    // reading again. Valid until the next call.
    std::string_view next();

private:
    void join(std::size_t size);

    textfiles::line_reader& reader_;
    std::array<char, 256> piece_{};
    char* joined_ = nullptr;
    std::size_t joined_size_ = 0;
    std::size_t joined_capacity_ = 0;
};

// What happened to the reference file while one line was looked up.
struct reference_trouble {
    enum class kind { none, open, read };
    kind what = kind::none;
    platform::SystemError error;
};

// Looks lines up in the reference file, which it opens afresh for every line,
// and writes them to the output, annotated or unchanged. Its buffers grow with
// the longest reference line and are reused from one line to the next.
class reference_lookup {
public:
    explicit reference_lookup(const char* file_name = reference_file_name);

    // Writes one whole input line (its line feed included when it has one) to
    // output: annotated when the reference file has a line with the same key
    // that gives a value other than zero, unchanged otherwise.
    reference_trouble annotate_line(std::string_view line, std::int32_t key_length,
                                    textfiles::output_file& output);

private:
    struct match {
        bool found = false;
        double rate = 0;
        double amount = 0;
    };

    match find(std::string_view key, std::int32_t key_length, reference_trouble& trouble);

    const char* file_name_;
    textfiles::line_reader reader_;
    whole_lines lines_{reader_};
};

}  // namespace annotate::annotation
