/*
 * Holds the path from a line's raw bytes to its key and to its annotation. Keys come from Key when
 * the bytes lie in one piece, or from GatheredKey when they arrive in parts. For a reference line,
 * value_of_reference_line cuts two fields with field_of, computes with annotation_value and
 * filters the result; AnnotationText then turns a value into text. Fields and keys share the rule
 * that a zero byte ends them.
 */
#include "annotation/line_rules.hpp"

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

// Minus zero is turned down as well, since it equals zero.
bool annotates(float value)
{
    return value == value && value != 0.0f;  // neither not-a-number nor zero
}

// The first bytes of text up to room of them, cut short at a zero byte.
std::string_view up_to_zero_byte(std::string_view text, std::size_t room)
{
    const std::string_view bytes = text.substr(0, room);
    // Without a zero byte find gives npos, and substr then keeps all the bytes.
    return bytes.substr(0, bytes.find('\0'));
}

}  // namespace

std::string_view field_of(std::string_view line, std::int64_t start, std::int64_t count)
{
    // The test of start against the size also keeps the substr below from throwing.
    if (count <= 0 || start < 0 || static_cast<std::uint64_t>(start) >= line.size()) {
        return {};
    }
    const std::uint64_t available = line.size() - static_cast<std::uint64_t>(start);
    // In a line of 30 bytes the amount field at column 27 has 3 bytes left, so its width of 12
    // shrinks to 3. Start and count are never added, so a huge count cannot overflow.
    const auto size = static_cast<std::size_t>(std::min(available, static_cast<std::uint64_t>(count)));
    return up_to_zero_byte(line.substr(static_cast<std::size_t>(start)), size);
}

Key::Key(std::string_view head, std::int32_t key_length)
    : bytes_(up_to_zero_byte(head, width_of(key_length))), width_(width_of(key_length))
{
}

void GatheredKey::clear()
{
    bytes_.clear();
    // A key of width zero needs no bytes, so it is complete before the first part.
    complete_ = Key::width_of(key_length_) == 0;
}

bool GatheredKey::take(std::string_view part)
{
    if (complete_) {
        return true;
    }
    // With key length 5, a first part of 2 bytes leaves room for 3, and a next part of 4 bytes
    // gives only its first 3.
    const std::size_t room = Key::width_of(key_length_) - bytes_.size();
    const std::string_view taken = up_to_zero_byte(part, room);
    bytes_.append(taken);
    complete_ = bytes_.size() == Key::width_of(key_length_) || taken.size() < std::min(part.size(), room);
    return complete_;
}

float annotation_value(double rate, double amount)
{
    // Rate 5 and amount 200 give a share of 0.05, then about 10, then 240.
    const double share = (Extended::from_double(rate) * percent_factor).to_double();
    const Extended product = Extended::from_double(amount) * Extended::from_double(share);
    return (product * twenty_four).to_float();
}

std::optional<float> value_of_reference_line(std::string_view head)
{
    const float value = annotation_value(numeric::read_number(field_of(head, rate_column, rate_width)),
                                         numeric::read_number(field_of(head, amount_column, amount_width)));
    if (!annotates(value)) {
        return std::nullopt;
    }
    return value;
}

AnnotationText::AnnotationText(float value)
{
    const numeric::ValueText text = numeric::format_value(value);
    bytes_[0] = ' ';
    // copy returns the number of characters written; the 1 counts the blank.
    size_ = 1 + text.view().copy(bytes_.data() + 1, text.view().size());
}

}  // namespace annotate::annotation
