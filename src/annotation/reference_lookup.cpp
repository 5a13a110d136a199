#include "annotation/reference_lookup.hpp"

#include <algorithm>
#include <cstring>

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

// A reference line taken part by part as it lies in the file: its key is
// compared as its bytes come, without their carriage returns, and only the
// bytes its fields can reach are kept.
class LineOfParts {
public:
    LineOfParts(std::string_view key, std::int32_t key_length)
        : key_(key), key_width_(static_cast<std::size_t>(std::max(key_length, 0)))
    {
    }

    void take(std::string_view part)
    {
        keep_field_bytes(part);
        compare_key_bytes(part);
        seen_ += part.size();
    }

    // Takes a part as it lies in the file, without its carriage returns.
    void take_raw(std::string_view raw)
    {
        for (std::size_t start = 0; start < raw.size();) {
            const std::size_t end = std::min(raw.find('\r', start), raw.size());
            take(raw.substr(start, end - start));
            start = end + 1;
        }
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
        if (seen_ > key_.size()) {
            return;  // the key and the byte after it have been seen
        }
        // Below the key's size, the count seen fits a size.
        const auto offset = static_cast<std::size_t>(seen_);
        if (offset < key_.size()) {
            const std::size_t count = std::min(part.size(), key_.size() - offset);
            key_bytes_equal_ = key_bytes_equal_ && part.compare(0, count, key_.substr(offset, count)) == 0;
        }
        if (key_.size() - offset < part.size()) {
            byte_after_key_ = part[key_.size() - offset];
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

// How a line's key compares when its bytes are taken as they lie in the file.
enum class RawCompare { differs, matches, needs_decoding };

std::uint64_t eight_bytes_at(const char* bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Whether any of the eight bytes of word is a carriage return: the classic
// test for a zero byte, on the word with every carriage return made zero.
bool has_carriage_return(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    const std::uint64_t zero_where_carriage_return = word ^ (ones * '\r');
    return ((zero_where_carriage_return - ones) & ~zero_where_carriage_return & (ones << 7)) != 0;
}

// Exact as long as no carriage return comes before the byte that decides;
// that byte is usually one of the first few, so most lines cost a few bytes.
// Eight bytes at a time while they hold no carriage return.
RawCompare compare_raw_key(std::string_view raw, std::string_view key, std::int32_t key_length)
{
    const std::size_t decisive = std::min(raw.size(), key.size() + 1);
    const std::size_t comparable = std::min(raw.size(), key.size());
    std::size_t start = 0;
    for (; start + 8 <= comparable; start += 8) {
        const std::uint64_t bytes = eight_bytes_at(raw.data() + start);
        if (has_carriage_return(bytes)) {
            break;
        }
        if (bytes != eight_bytes_at(key.data() + start)) {
            return RawCompare::differs;
        }
    }
    for (std::size_t i = start; i < decisive; ++i) {
        if (raw[i] == '\r') {
            return RawCompare::needs_decoding;
        }
        if (i < key.size() && raw[i] != key[i]) {
            return RawCompare::differs;
        }
    }
    return has_key(raw, key, key_length) ? RawCompare::matches : RawCompare::differs;
}

// Whether key is as long as the key length and holds no line feed: then a
// line has it exactly when the line's first bytes are the key's, so the
// reader may pass over lines by their raw bytes. A key cut short by the end
// of its line, or by a zero byte, or an empty one, is compared line by line.
bool is_whole_key(std::string_view key, std::int32_t key_length)
{
    return key_length > 0 && key.size() == static_cast<std::size_t>(key_length) &&
           key.find('\n') == std::string_view::npos;
}

}  // namespace

std::string_view field_of(std::string_view line, std::int64_t start, std::int64_t count)
{
    if (count <= 0 || start < 0 || static_cast<std::uint64_t>(start) >= line.size()) {
        return {};
    }
    const std::uint64_t available = line.size() - static_cast<std::uint64_t>(start);
    std::string_view field = line.substr(static_cast<std::size_t>(start),
                                         static_cast<std::size_t>(std::min(available, static_cast<std::uint64_t>(count))));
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
    // A field's bytes as they stand; the reader stops at a zero byte, as the
    // field's value does.
    const auto field = [head](std::size_t column, std::size_t width) {
        return column < head.size() ? head.substr(column, width) : std::string_view();
    };
    const float value = annotation_value(numeric::read_number(field(rate_column, rate_width)),
                                         numeric::read_number(field(amount_column, amount_width)));
    if (!annotates(value)) {
        return std::nullopt;
    }
    return value;
}

ReferenceLookup::ReferenceLookup(const char* file_name, std::size_t block_size, textfiles::BlockSearch search)
    : file_name_(file_name), reader_(block_size, search)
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
// cut short by a failed read is not looked at. Lines are taken as they lie
// in the file: while a line's first bytes hold no carriage return, they are
// its bytes, so most lines are compared in place, without being decoded.
// With a whole key the reader passes over the lines of its block that cannot
// have it; every line it hands out is compared as before.
std::optional<float> ReferenceLookup::scan(std::string_view key, std::int32_t key_length)
{
    const std::string_view prefix = is_whole_key(key, key_length) ? key : std::string_view();
    for (textfiles::LinePart part = reader_.next_raw_part_that_may_begin_with(prefix); !part.bytes.empty();
         part = reader_.next_raw_part_that_may_begin_with(prefix)) {
        const RawCompare compared =
            part.ends_line ? compare_raw_key(part.bytes, key, key_length) : RawCompare::needs_decoding;
        if (compared == RawCompare::differs) {
            continue;
        }
        // The first line with the key decides, whatever its value.
        const std::string_view field_bytes = part.bytes.substr(0, field_reach);
        if (compared == RawCompare::matches && field_bytes.find('\r') == std::string_view::npos) {
            return value_of_reference_line(part.bytes);
        }
        std::optional<float> value;
        if (line_of_parts_matches(part, key, key_length, value)) {
            return value;
        }
    }
    return std::nullopt;
}

// Takes a line that has carriage returns among its first bytes, or comes in
// several parts, to its end, holding only its first bytes. True when it has
// the key and ended without a failed read.
bool ReferenceLookup::line_of_parts_matches(textfiles::LinePart first, std::string_view key,
                                            std::int32_t key_length, std::optional<float>& value)
{
    LineOfParts line(key, key_length);
    // Parts stop coming at the end of the data, where the line has ended too.
    for (textfiles::LinePart part = first; !part.bytes.empty(); part = reader_.next_raw_part()) {
        line.take_raw(part.bytes);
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
