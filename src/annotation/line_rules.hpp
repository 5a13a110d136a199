#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "numeric/value_formatter.hpp"
#include "textfiles/text_bytes.hpp"

// The rules of one line: what its key is, where a reference line's fields
// stand, what value they give, and the text that annotates a line with it.
namespace annotate::annotation {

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

// A line's key: its first key-length bytes, the line feed counted, cut short
// at a zero byte; a line shorter than the key length is its own key. A key
// length of zero or less gives the empty key.
class Key {
public:
    // The key of a line whose first bytes are head: at least the first
    // key-length bytes of the line, or all of it when it is shorter.
    Key(std::string_view head, std::int32_t key_length);

    // The bytes a key length asks for: the key length, or none when it is
    // zero or less.
    static std::size_t width_of(std::int32_t key_length)
    {
        return key_length > 0 ? static_cast<std::size_t>(key_length) : 0;
    }

    std::string_view bytes() const { return bytes_; }
    std::size_t width() const { return width_; }
    // Shorter than the key length: the end of its line or a zero byte cut it.
    bool is_cut_short() const { return bytes_.size() < width_; }
    // As long as the key length, and without a line feed: then a line has
    // this key exactly when its first bytes are the key's bytes, whatever
    // follows them, so lines may be passed over by their bytes alone.
    bool is_whole() const
    {
        return width_ > 0 && !is_cut_short() && bytes_.find(textfiles::line_feed) == std::string_view::npos;
    }

    // Whether a line whose first bytes are the key's bytes has this key, given
    // the byte that follows them in the line, if any.
    bool is_ended_by(std::optional<char> next_byte) const
    {
        return !is_cut_short() || !next_byte || *next_byte == '\0';
    }
    // Whether a line whose first bytes are head has this key. head holds the
    // line's first bytes().size() + 1 bytes, or the whole line when it is shorter.
    bool begins(std::string_view head) const
    {
        if (head.size() < bytes_.size() || head.compare(0, bytes_.size(), bytes_) != 0) {
            return false;
        }
        return is_ended_by(head.size() > bytes_.size() ? std::optional<char>(head[bytes_.size()]) : std::nullopt);
    }

private:
    std::string_view bytes_;
    std::size_t width_;
};

// The key of a line that comes in parts, gathered as its parts come. It
// holds at most the key length of bytes, and fewer when the line is shorter.
class GatheredKey {
public:
    explicit GatheredKey(std::int32_t key_length) : key_length_(key_length) {}

    // Starts the key of the next line.
    void clear();
    // Takes the key's bytes from the line's next part; true once the key is
    // complete, at its full length or cut short by a zero byte.
    bool take(std::string_view part);
    // The key, once complete or once its line has ended.
    Key key() const { return {bytes_, key_length_}; }

private:
    std::int32_t key_length_;
    std::string bytes_;
    bool complete_ = false;
};

// The annotation value of a reference line's rate (a percentage) and amount,
// with the legacy program's roundings: the rate share to 64 bits and then to
// double, the product and its 24-fold to 64 bits, the result to single precision.
float annotation_value(double rate, double amount);

// The value that the fields of a matching reference line give, when it
// annotates (neither zero nor not-a-number). head holds the line's first
// field_reach bytes, or the whole line when it is shorter.
std::optional<float> value_of_reference_line(std::string_view head);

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
