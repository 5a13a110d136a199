/*
 * Turns the rate and amount columns of a reference line into the value that annotates other lines,
 * and that value into text. Both fields are read as numbers and multiplied in extended precision,
 * and a zero or not-a-number result becomes no value. LastValue puts a one-entry memory in front
 * of this, keyed by the raw column bytes.
 */
#include "annotation/annotation_value.hpp"

#include <cmath>
#include <cstring>

#include "annotation/line_fields.hpp"
#include "numeric/extended.hpp"
#include "numeric/number_reader.hpp"
#include "textfiles/text_bytes.hpp"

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
    // Negative zero compares equal to 0.0f, so it is turned away too.
    return !std::isnan(value) && value != 0.0f;
}

}  // namespace

float annotation_value(double rate, double amount)
{
    // The order and the narrowing to double here affect the last bits of the result. Rate 10 and
    // amount 1000 give share 0.1, a product of about 100 and the value 2400.
    const double share = (Extended::from_double(rate) * percent_factor).to_double();
    const Extended product = Extended::from_double(amount) * Extended::from_double(share);
    return (product * twenty_four).to_float();
}

namespace {

std::optional<float> value_of_fields(std::string_view rate, std::string_view amount)
{
    const float value = annotation_value(numeric::read_number(rate), numeric::read_number(amount));
    if (!annotates(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<float> reference_value(std::string_view head)
{
    return value_of_fields(field_of(head, rate_column, rate_width), field_of(head, amount_column, amount_width));
}

std::optional<float> LastValue::of(std::string_view head)
{
    // With fewer than 39 bytes the copies below would read past the end of head.
    if (head.size() < field_reach) {
        return reference_value(head);
    }
    Columns columns;
    std::memcpy(columns.data(), head.data() + rate_column, rate_width);
    std::memcpy(columns.data() + rate_width, head.data() + amount_column, amount_width);
    // known_ keeps the initial zero-filled columns from matching before a value is stored. A
    // remembered result may also be nullopt.
    if (known_ && columns == columns_) {
        return value_;
    }
    columns_ = columns;
    // Without a zero byte in them, each field is the whole of its columns.
    if (textfiles::find_in_few({columns.data(), columns.size()}, '\0') == columns.size()) {
        value_ = value_of_fields({columns.data(), rate_width}, {columns.data() + rate_width, amount_width});
    } else {
        value_ = reference_value(head);
    }
    known_ = true;
    return value_;
}

AnnotationText::AnnotationText(float value)
{
    const numeric::ValueText text = numeric::format_value(value);
    bytes_[0] = ' ';
    // The whole room is copied, but size_ counts only the blank and the text's own length.
    std::memcpy(bytes_.data() + 1, text.room().data(), text.room().size());
    size_ = 1 + text.view().size();
}

}  // namespace annotate::annotation
