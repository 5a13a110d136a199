#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "annotation/line_fields.hpp"
#include "numeric/value_formatter.hpp"

// The value that annotates a line, from the fields of its reference line,
// and the text it is written as.
namespace annotate::annotation {

// The annotation value of a reference line's rate (a percentage) and amount,
// with the legacy program's roundings: the rate share to 64 bits and then to
// double, the product and its 24-fold to 64 bits, the result to single precision.
float annotation_value(double rate, double amount);

// The value of a matching reference line's fields, when it annotates
// (neither zero nor not-a-number); head holds the line's first field_reach
// bytes, or the whole line when it is shorter.
std::optional<float> reference_value(std::string_view head);

// The value of the last matching reference line, beside the exact bytes of
// the columns of its rate and amount fields: the value depends on the
// fields alone, which those bytes decide, so a later line whose columns hold
// the same bytes, compared whole, gets it without working it out again. A
// line too short to reach every column is worked out each time.
class LastValue {
public:
    // reference_value(head).
    std::optional<float> of(std::string_view head);

private:
    // Both fields' columns, the rate's first.
    using Columns = std::array<char, rate_width + amount_width>;

    Columns columns_{};
    bool known_ = false;
    std::optional<float> value_;
};

// What an annotated line gets after its text, before its line end: a blank
// and the value's text.
class AnnotationText {
public:
    explicit AnnotationText(float value);

    std::string_view view() const { return {bytes_.data(), size_}; }

private:
    std::array<char, 1 + numeric::ValueText::max_length> bytes_{};
    std::size_t size_ = 0;
};

}  // namespace annotate::annotation
