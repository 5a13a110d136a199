#include "annotation/reference_lookup.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "numeric/extended.hpp"
#include "numeric/number_reader.hpp"

namespace annotate::annotation {

using numeric::Extended;

namespace {

// The extended number nearest to 0.01: A3D70A3D70A3D70A x 2^-70, whose
// leading bit stands for 2^-7.
constexpr Extended percent_factor =
    Extended::from_fields(false, Extended::exponent_bias - 7, 0xA3D70A3D70A3D70AULL);
// 24 = 1.5 x 2^4.
constexpr Extended twenty_four = Extended::from_fields(false, Extended::exponent_bias + 4, 0xC000000000000000ULL);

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

// Whether field_of(line, 0, key_length) equals key, a key taken with the same
// key length, without looking for a zero byte in every line.
bool has_key(std::string_view line, std::string_view key, std::int32_t key_length)
{
    if (line.size() < key.size() || line.compare(0, key.size(), key) != 0) {
        return false;
    }
    const auto key_width = static_cast<std::size_t>(std::max(key_length, 0));
    const std::size_t width = std::min(line.size(), key_width);
    return key.size() == width || line[key.size()] == '\0';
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
    const double share = (Extended::from_double(rate) * percent_factor).to_double();
    const Extended product = Extended::from_double(amount) * Extended::from_double(share);
    return (product * twenty_four).to_float();
}

whole_lines::~whole_lines()
{
    std::free(joined_);
}

// Appends the piece of size bytes to the joined line.
void whole_lines::join(std::size_t size)
{
    if (joined_size_ + size > joined_capacity_) {
        const std::size_t capacity = std::max(joined_size_ + size, joined_capacity_ + joined_capacity_ / 2);
        char* const grown = static_cast<char*>(std::realloc(joined_, capacity));
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        joined_ = grown;
        joined_capacity_ = capacity;
    }
    std::memcpy(joined_ + joined_size_, piece_.data(), size);
    joined_size_ += size;
}

std::string_view whole_lines::next()
{
    // Once the data has ended, another read would only cost a system call.
    if (reader_.at_end()) {
        return {};
    }
    std::size_t size = reader_.next_line(piece_.data(), piece_.size());
    const auto line_ends = [&] { return size == 0 || piece_[size - 1] == '\n' || reader_.at_end(); };
    if (line_ends()) {
        return {piece_.data(), size};
    }
    joined_size_ = 0;
    join(size);
    do {
        size = reader_.next_line(piece_.data(), piece_.size());
        join(size);
    } while (!line_ends());
    return {joined_, joined_size_};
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
    for (std::string_view line = lines_.next(); !line.empty() && !reader_.failed(); line = lines_.next()) {
        if (!has_key(line, key, key_length)) {
            continue;
        }
        // The first line with the key decides, whatever its value.
        char rate_text[rate_width + 1];
        char amount_text[amount_width + 1];
        copy_field(line, rate_column, rate_width, rate_text);
        copy_field(line, amount_column, amount_width, amount_text);
        result = {true, numeric::read_number(rate_text), numeric::read_number(amount_text)};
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
