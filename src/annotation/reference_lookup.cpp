#include "annotation/reference_lookup.hpp"

#include <algorithm>

#include "platform/extended.hpp"
#include "textfiles/number_reader.hpp"

namespace annotate::annotation {

using platform::Extended;

namespace {

constexpr std::size_t piece_capacity = 256;

// The extended number nearest to 0.01: A3D70A3D70A3D70A x 2^-70.
Extended percent_factor()
{
    return Extended::from_scaled_integer(0xA3D70A3D70A3D70AULL, -70);
}

bool annotates(float value)
{
    return value == value && value != 0.0f;  // neither not-a-number nor zero
}

std::string_view without_line_feed(std::string_view line)
{
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    return line;
}

}  // namespace

std::string_view field_of(std::string_view line, std::int64_t start, std::int64_t count)
{
    if (count <= 0 || start < 0 || static_cast<std::uint64_t>(start) >= line.size()) {
        return {};
    }
    const std::uint64_t available = line.size() - static_cast<std::uint64_t>(start);
    std::string_view field = line.substr(static_cast<std::size_t>(start),
                                         static_cast<std::size_t>(std::min<std::uint64_t>(available, count)));
    return field.substr(0, field.find('\0'));
}

void copy_field(std::string_view line, std::int64_t start, std::int64_t count, char* destination)
{
    const std::string_view field = field_of(line, start, count);
    std::copy(field.begin(), field.end(), destination);  // an empty field may have no data pointer
    destination[field.size()] = '\0';
}

float annotation_value(double rate, double amount)
{
    const double share = (Extended::from_double(rate) * percent_factor()).to_double();
    const Extended product = Extended::from_double(amount) * Extended::from_double(share);
    return (product * Extended::from_uint64(24)).to_float();
}

bool read_whole_line(textfiles::line_reader& reader, std::string& line)
{
    line.clear();
    for (;;) {
        const std::size_t used = line.size();
        line.resize(used + piece_capacity);
        const std::size_t piece = reader.next_line(line.data() + used, piece_capacity);
        line.resize(used + piece);
        // At the end of the data another read would only cost a system call.
        if (piece == 0 || line.back() == '\n' || reader.at_end()) {
            return !line.empty();
        }
    }
}

reference_lookup::reference_lookup(const char* file_name) : file_name_(file_name) {}

reference_lookup::match reference_lookup::find(std::string_view key, std::int32_t key_length,
                                               reference_trouble& trouble)
{
    match result;
    if (const platform::SystemError error = reader_.open_for_reading(file_name_)) {
        trouble = {reference_trouble::kind::open, error};
        return result;
    }
    // A line cut short by a failed read is not looked at.
    while (read_whole_line(reader_, line_) && !reader_.failed()) {
        if (field_of(line_, 0, key_length) != key) {
            continue;
        }
        // The first line with the key decides, whatever its value.
        char rate_text[rate_width + 1];
        char amount_text[amount_width + 1];
        copy_field(line_, rate_column, rate_width, rate_text);
        copy_field(line_, amount_column, amount_width, amount_text);
        result = {true, textfiles::read_number(rate_text), textfiles::read_number(amount_text)};
        break;
    }
    if (reader_.failed()) {
        trouble = {reference_trouble::kind::read, reader_.error()};
    }
    reader_.close_reader();
    return result;
}

reference_trouble reference_lookup::annotate_line(std::string_view line, std::int32_t key_length,
                                                  textfiles::output_file& output)
{
    reference_trouble trouble;
    const match found = find(field_of(line, 0, key_length), key_length, trouble);
    if (found.found) {
        const float value = annotation_value(found.rate, found.amount);
        if (annotates(value)) {
            output.write_annotated_line(without_line_feed(line), value);
            return trouble;
        }
    }
    output.write_line(line);
    return trouble;
}

}  // namespace annotate::annotation
