#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace annotate::numeric {

// The text of an annotation value: fixed point with one decimal, at least four
// characters, or one of "+INF", "-INF", "+NAN", "-NAN". At most 42 characters.
class ValueText {
public:
    // 42 for every single-precision value; room for any double all the same.
    static constexpr std::size_t max_length = 42;
    static constexpr std::size_t capacity = 330;

    std::string_view view() const { return {bytes_.data(), length_}; }

    // Used by format_value to build the text.
    void append(char c) { bytes_[length_++] = c; }

private:
    std::array<char, capacity> bytes_{};
    std::size_t length_ = 0;
};

// The value text of x, a double that holds a single-precision value exactly.
ValueText format_value(double x);

}  // namespace annotate::numeric
