#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/file.hpp"
#include "textfiles/block_search.hpp"
#include "textfiles/line_reader.hpp"

namespace annotate::annotation {

inline constexpr const char* reference_file_name = "m-m.dat";

// Columns of a reference line, counted from 0.
inline constexpr int rate_column = 23;
inline constexpr int rate_width = 2;
inline constexpr int amount_column = 27;
inline constexpr int amount_width = 12;
// A reference line's bytes that its fields can reach.
inline constexpr std::size_t field_reach = amount_column + amount_width;

// The value of the field of count bytes from column start on: its bytes up to
// its first zero byte. Columns at or past the end of the line count as zero
// bytes; a count of zero or less gives an empty field.
std::string_view field_of(std::string_view line, std::int64_t start, std::int64_t count);

// Copies the field into destination (room for count + 1 bytes) and ends it
// with a zero byte, so that it can be read as a number.
void copy_field(std::string_view line, std::int64_t start, std::int64_t count, char* destination);

// Whether a line whose first bytes are head has key, the key that the same
// key length takes from an input line. head must hold the line's first
// key.size() + 1 bytes, or the whole line when it is shorter.
bool has_key(std::string_view head, std::string_view key, std::int32_t key_length);

// The annotation value of a reference line's rate (a percentage) and amount,
// with the legacy program's roundings: the rate share to 64 bits and then to
// double, the product and its 24-fold to 64 bits, the result to single precision.
float annotation_value(double rate, double amount);

// The value that the fields of a matching reference line give, when it
// annotates (neither zero nor not-a-number). head holds the line's first
// field_reach bytes, or the whole line when it is shorter.
std::optional<float> value_of_reference_line(std::string_view head);

// What happened to the reference file while one line was looked up.
struct ReferenceTrouble {
    enum class Kind { none, open, read };
    Kind what = Kind::none;
    platform::SystemError error;
};

// What a lookup found: the value to annotate the line with, if any, and any
// trouble with the reference file.
struct LookupResult {
    std::optional<float> value;
    ReferenceTrouble trouble;
};

// Looks keys up in the reference file, which it opens afresh and scans from
// its first line for every lookup; the first line with the key decides. Its
// memory is its block and the few bytes of a line's key and fields, whatever
// the length of the reference lines.
class ReferenceLookup {
public:
    explicit ReferenceLookup(const char* file_name = reference_file_name,
                             std::size_t block_size = textfiles::LineReader::default_block_size,
                             textfiles::BlockSearch search = textfiles::BlockSearch::for_this_process());

    // key: the input line's key, taken with key_length by field_of.
    LookupResult find(std::string_view key, std::int32_t key_length);

private:
    std::optional<float> scan(std::string_view key, std::int32_t key_length);
    bool line_of_parts_matches(textfiles::LinePart first, std::string_view key, std::int32_t key_length,
                           std::optional<float>& value);

    const char* file_name_;
    textfiles::LineReader reader_;
};

}  // namespace annotate::annotation
