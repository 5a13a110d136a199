#include "annotation/reference_lookup.hpp"

#include <algorithm>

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

// A reference line longer than the reader's block, taken part by part: its
// key is compared as its bytes come, and only the bytes its fields can reach
// are kept.
class LongLine {
public:
    LongLine(std::string_view key, std::int32_t key_length)
        : key_(key), key_width_(static_cast<std::size_t>(std::max(key_length, 0)))
    {
    }

    void take(std::string_view part)
    {
        keep_field_bytes(part);
        compare_key_bytes(part);
        seen_ += part.size();
    }

    // The same answer as has_key() on the whole line.
    bool has_key() const
    {
        if (!key_bytes_equal_ || seen_ < key_.size()) {
            return false;
        }
        return key_.size() == key_width_ || seen_ == key_.size() || byte_after_key_ == '\0';
    }

    std::string_view field_bytes() const { return {fields_.data(), kept_}; }

private:
    void keep_field_bytes(std::string_view part)
    {
        const std::size_t taken = std::min(part.size(), fields_.size() - kept_);
        std::copy_n(part.data(), taken, fields_.data() + kept_);
        kept_ += taken;
    }

    void compare_key_bytes(std::string_view part)
    {
        if (seen_ < key_.size()) {
            const std::size_t count = std::min(part.size(), key_.size() - seen_);
            key_bytes_equal_ = key_bytes_equal_ && part.compare(0, count, key_.substr(seen_, count)) == 0;
        }
        if (seen_ <= key_.size() && key_.size() < seen_ + part.size()) {
            byte_after_key_ = part[key_.size() - seen_];
        }
    }

    std::string_view key_;
    std::size_t key_width_;
    std::array<char, field_reach> fields_{};
    std::size_t kept_ = 0;
    std::uint64_t seen_ = 0;
    bool key_bytes_equal_ = true;
    char byte_after_key_ = '\0';
};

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

// Equal to field_of(line, 0, key_length) == key, without looking for a zero
// byte in every line: the key holds none, so equal bytes hold none either.
bool has_key(std::string_view head, std::string_view key, std::int32_t key_length)
{
    if (head.size() < key.size() || head.compare(0, key.size(), key) != 0) {
        return false;
    }
    const auto key_width = static_cast<std::size_t>(std::max(key_length, 0));
    return key.size() == key_width || head.size() == key.size() || head[key.size()] == '\0';
}

float annotation_value(double rate, double amount)
{
    const double share = (Extended::from_double(rate) * percent_factor).to_double();
    const Extended product = Extended::from_double(amount) * Extended::from_double(share);
    return (product * twenty_four).to_float();
}

std::optional<float> value_of_reference_line(std::string_view head)
{
    char rate_text[rate_width + 1];
    char amount_text[amount_width + 1];
    copy_field(head, rate_column, rate_width, rate_text);
    copy_field(head, amount_column, amount_width, amount_text);
    const float value = annotation_value(numeric::read_number(rate_text), numeric::read_number(amount_text));
    if (!annotates(value)) {
        return std::nullopt;
    }
    return value;
}

ReferenceLookup::ReferenceLookup(const char* file_name, std::size_t block_size)
    : file_name_(file_name), reader_(block_size)
{
}

LookupResult ReferenceLookup::find(std::string_view key, std::int32_t key_length)
{
    LookupResult result;
    if (const platform::SystemError error = reader_.open(file_name_)) {
        result.trouble = {ReferenceTrouble::Kind::open, error};
        return result;
    }
    result.value = scan(key, key_length);
    if (reader_.failed()) {
        result.trouble = {ReferenceTrouble::Kind::read, reader_.error()};
    }
    reader_.close();
    return result;
}

// Reads reference lines up to the end of the first one with the key; a line
// cut short by a failed read is not looked at.
std::optional<float> ReferenceLookup::scan(std::string_view key, std::int32_t key_length)
{
    for (textfiles::LinePart part = reader_.next_part(); !part.bytes.empty(); part = reader_.next_part()) {
        if (!part.ends_line) {
            std::optional<float> value;
            if (long_line_matches(part, key, key_length, value)) {
                return value;
            }
            continue;
        }
        // The first line with the key decides, whatever its value.
        if (has_key(part.bytes, key, key_length)) {
            return value_of_reference_line(part.bytes);
        }
    }
    return std::nullopt;
}

// Takes a line that comes in several parts to its end, holding only its
// first bytes. True when it has the key and ended without a failed read.
bool ReferenceLookup::long_line_matches(textfiles::LinePart first, std::string_view key,
                                        std::int32_t key_length, std::optional<float>& value)
{
    LongLine line(key, key_length);
    // Parts stop coming at the end of the data, where the line has ended too.
    for (textfiles::LinePart part = first; !part.bytes.empty(); part = reader_.next_part()) {
        line.take(part.bytes);
        if (part.ends_line) {
            break;
        }
    }
    if (reader_.failed() || !line.has_key()) {
        return false;
    }
    value = value_of_reference_line(line.field_bytes());
    return true;
}

}  // namespace annotate::annotation
