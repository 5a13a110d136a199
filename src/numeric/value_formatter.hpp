#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace annotate::numeric {

// The text of an annotation value: fixed point with one decimal, at least four
// characters, or one of "+INF", "-INF", "+NAN", "-NAN". At most 42 characters:
// a minus sign, the 39 integer digits of the largest value, the point and one digit.
class ValueText {
public:
    static constexpr std::size_t max_length = 42;

    std::string_view view() const { return {bytes_.data(), length_}; }
    // The whole room of the text, the text first: to be copied at a size
    // known when compiled.
    const std::array<char, max_length>& room() const { return bytes_; }

private:
    // format_value's own, in value_formatter.cpp: nothing else writes a text.
    friend class ValueTextBuilder;

    std::array<char, max_length> bytes_{};
    std::size_t length_ = 0;
};

// The value text of the annotation value x, as "%4.1f" of the legacy program
// writes it (its digits from 10^19 on included).
ValueText format_value(float x);

}  // namespace annotate::numeric
