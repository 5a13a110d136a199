#include "annotation/reference_lookup.hpp"

#include <algorithm>

#include "textfiles/text_bytes.hpp"

namespace annotate::annotation {

namespace {

// A reference line added part by part as it lies in the file, so that its
// memory is the few bytes its fields can reach: its key is matched as its
// bytes come, without their carriage returns.
class PartedLine {
public:
    explicit PartedLine(const Key& key) : key_match_(key) {}

    // Adds a part without carriage returns.
    void add_decoded(std::string_view part)
    {
        keep_fields(part);
        key_match_.compare(part);
    }

    // Adds a part as it lies in the file, without its carriage returns.
    void add_raw(std::string_view raw)
    {
        textfiles::for_each_decoded_run(raw,
                                                             [this](std::string_view stretch) { add_decoded(stretch); });
    }

    // Once the whole line is added.
    bool has_key() const { return key_match_.has_key(); }

    std::string_view field_bytes() const { return {fields_.data(), kept_}; }

private:
    void keep_fields(std::string_view part)
    {
        const std::size_t taken = std::min(part.size(), fields_.size() - kept_);
        std::copy_n(part.data(), taken, fields_.data() + kept_);
        kept_ += taken;
    }

    KeyMatch key_match_;
    std::array<char, field_reach> fields_{};
    std::size_t kept_ = 0;
};

// How a line's key compares when its bytes are taken as they lie in the file.
enum class RawCompare { differs, matches, needs_decoding };

// The key matched in place on the raw bytes before the first carriage
// return (at first_carriage_return, or past the bytes the key reaches), which
// are the line's own; exact when they decide, or hold the whole line.
RawCompare compare_raw(std::string_view raw, const Key& key, std::size_t first_carriage_return)
{
    const std::string_view decisive = raw.substr(0, key.bytes().size() + 1);
    const std::size_t as_they_lie = std::min(first_carriage_return, decisive.size());
    // An exact prefix is decided by the key's bytes alone, whatever follows.
    if (key.is_exact_prefix() && as_they_lie >= key.bytes().size()) {
        return raw.starts_with(key.bytes()) ? RawCompare::matches : RawCompare::differs;
    }
    KeyMatch match(key);
    match.compare(decisive.substr(0, as_they_lie));
    if (as_they_lie < decisive.size() && !match.is_decided()) {
        return RawCompare::needs_decoding;
    }
    return match.has_key() ? RawCompare::matches : RawCompare::differs;
}

}  // namespace

ReferenceLookup::ReferenceLookup(const char* file_name, std::size_t block_size, textfiles::BlockSearch search)
    : file_name_(file_name), reader_(block_size, search)
{
}

LookupResult ReferenceLookup::find(const Key& key)
{
    LookupResult result;
    if (const platform::SystemError error = reader_.open(file_name_)) {
        result.trouble = {FileAction::open, error};
        return result;
    }
    result.value = scan(key);
    if (reader_.failed()) {
        result.trouble = {FileAction::read, reader_.error()};
    }
    // Nothing read is lost when the close of a file that was only read fails.
    static_cast<void>(reader_.close());
    return result;
}

// Reads reference lines up to the end of the first one with the key, not
// looking at a line cut short by a failed read. Lines are taken as they lie
// in the file, so that most are compared in place: while a line's first bytes
// hold no carriage return, they are its bytes. With a key that is an exact
// prefix the reader passes over the lines of its block that cannot have it.
std::optional<float> ReferenceLookup::scan(const Key& key)
{
    const std::string_view prefix = key.is_exact_prefix() ? key.bytes() : std::string_view();
    // One look for a carriage return serves the key and the fields.
    const std::size_t looked_at = std::max(field_reach, key.bytes().size() + 1);
    for (textfiles::LinePart part = reader_.next_raw_part(prefix); !part.bytes.empty();
         part = reader_.next_raw_part(prefix)) {
        const std::string_view head = part.bytes.substr(0, looked_at);
        const std::size_t first_carriage_return = textfiles::find_byte(head, textfiles::carriage_return);
        const RawCompare compared =
            part.ends_line ? compare_raw(part.bytes, key, first_carriage_return) : RawCompare::needs_decoding;
        if (compared == RawCompare::differs) {
            continue;
        }
        // The first line with the key decides, whatever its value.
        if (compared == RawCompare::matches && first_carriage_return >= std::min(field_reach, part.bytes.size())) {
            return last_value_.of(part.bytes);
        }
        std::optional<float> value;
        if (match_parts(part, key, value)) {
            return value;
        }
    }
    return std::nullopt;
}

// Takes to its end a line that has carriage returns among its first bytes,
// or comes in several parts, holding only its first bytes; true when it has
// the key and ended without a failed read.
bool ReferenceLookup::match_parts(textfiles::LinePart first, const Key& key, std::optional<float>& value)
{
    PartedLine line(key);
    // Parts stop coming at the end of the data, where the line has ended too.
    for (textfiles::LinePart part = first; !part.bytes.empty(); part = reader_.next_raw_part()) {
        line.add_raw(part.bytes);
        if (part.ends_line) {
            break;
        }
    }
    if (reader_.failed() || !line.has_key()) {
        return false;
    }
    value = last_value_.of(line.field_bytes());
    return true;
}

}  // namespace annotate::annotation
