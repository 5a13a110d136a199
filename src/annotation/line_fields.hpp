#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "textfiles/text_bytes.hpp"

// The fields of a line: its key, and where a reference line's rate and
// amount stand.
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

// The key length that the key-length argument's number gives: the number cut
// toward zero, held to the signed 32-bit range; not-a-number gives 0.
std::int32_t key_length_of(double number);

// A line's key: its first key-length bytes, the line feed counted, cut short
// at a zero byte; a line shorter than the key length is its own key. A key
// length of zero or less gives the empty key.
class Key {
public:
    // The key of a line whose first bytes are head: at least the first
    // key-length bytes of the line, or all of it when it is shorter.
    Key(std::string_view head, std::int32_t key_length);

    // The bytes a key length asks for.
    static std::size_t width_of(std::int32_t key_length)
    {
        return key_length > 0 ? static_cast<std::size_t>(key_length) : 0;
    }

    std::string_view bytes() const { return bytes_; }
    std::size_t width() const { return width_; }
    // Shorter than the key length: the end of its line or a zero byte cut it.
    bool is_cut_short() const { return bytes_.size() < width_; }
    // Whether lines may be passed over by their first bytes alone: a key as
    // long as the key length and without a line feed is a line's key exactly
    // when it is the line's first bytes, whatever follows.
    bool is_exact_prefix() const { return width_ > 0 && !is_cut_short() && !holds_line_feed_; }

    // Whether a line whose first bytes are head has this key, compared in
    // place; head holds the line's first bytes().size() + 1 bytes, or the
    // whole line when it is shorter.
    bool begins(std::string_view head) const;

private:
    std::string_view bytes_;
    std::size_t width_;
    bool holds_line_feed_;
};

// Whether a line has a key, from the line's bytes as they come, in one piece
// or several: its first bytes must be the key's bytes, and when the key is
// cut short the line must end or hold a zero byte right after them.
class KeyMatch {
public:
    explicit KeyMatch(const Key& key) : key_(key) {}

    // Compares the line's next bytes with the key's.
    void compare(std::string_view bytes)
    {
        const std::string_view key = key_.bytes();
        if (differs_ || seen_ > key.size()) {
            return;
        }
        if (seen_ < key.size()) {
            const std::size_t count = std::min(bytes.size(), key.size() - seen_);
            differs_ = bytes.substr(0, count) != key.substr(seen_, count);
            seen_ += count;
            bytes.remove_prefix(count);
        }
        if (seen_ == key.size() && !differs_ && !bytes.empty()) {
            byte_after_key_ = bytes.front();
            ++seen_;
        }
    }

    // Whether the bytes compared decide, whatever follows them: one differs
    // from the key's, or the key's bytes and the byte after them have come.
    bool is_decided() const { return differs_ || seen_ > key_.bytes().size(); }

    // Whether the line has the key, once decided or once the whole line is compared.
    bool has_key() const
    {
        const std::size_t key_size = key_.bytes().size();
        if (differs_ || seen_ < key_size) {
            return false;
        }
        return seen_ == key_size || !key_.is_cut_short() || byte_after_key_ == '\0';
    }

private:
    const Key& key_;
    std::size_t seen_ = 0;  // of the line's bytes, up to the one after the key
    bool differs_ = false;
    char byte_after_key_ = '\0';
};

inline bool Key::begins(std::string_view head) const
{
    KeyMatch match(*this);
    match.compare(head);
    return match.has_key();
}

// The key of a line that comes in parts, gathered as its parts come. It
// holds at most the key length of bytes, and fewer when the line is shorter.
class GatheredKey {
public:
    explicit GatheredKey(std::int32_t key_length) : key_length_(key_length) {}

    // Starts the key of the next line.
    void clear();
    // Adds the key's bytes from the line's next part; true once the key is
    // complete, at its full length or cut short by a zero byte.
    bool gather(std::string_view part);
    // The key, once complete or once its line has ended.
    Key key() const { return {bytes_, key_length_}; }

private:
    std::int32_t key_length_;
    std::string bytes_;
    bool complete_ = false;
};

}  // namespace annotate::annotation
