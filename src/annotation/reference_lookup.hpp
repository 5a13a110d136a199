#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "annotation/annotation_value.hpp"
#include "annotation/line_fields.hpp"
#include "annotation/trouble_report.hpp"
#include "platform/file.hpp"
#include "textfiles/block_search.hpp"
#include "textfiles/line_reader.hpp"

namespace annotate::annotation {

inline constexpr const char* reference_file_name = "m-m.dat";

// What happened to the reference file while one line was looked up: what
// could not be done with it (none when all went well), and the system's reason.
struct ReferenceTrouble {
    std::optional<FileAction> action;
    platform::SystemError error;
};

// What a lookup found: the value to annotate the line with, if any, and any
// trouble with the reference file.
struct LookupResult {
    std::optional<float> value;
    ReferenceTrouble trouble;
};

// Looks keys up in the reference file, which it opens afresh and scans from
// its first line for every lookup; the first line with the key decides. Its
// memory is its block, the few bytes of a line's key and fields, and the last
// value beside the field bytes it came from, whatever the length of the
// reference lines.
class ReferenceLookup {
public:
    explicit ReferenceLookup(const char* file_name = reference_file_name,
                             std::size_t block_size = textfiles::LineReader::default_block_size,
                             textfiles::BlockSearch search = textfiles::BlockSearch());

    // The value of the first reference line with the input line's key.
    LookupResult find(const Key& key);

private:
    std::optional<float> scan(const Key& key);
    bool match_parts(textfiles::LinePart first, const Key& key, std::optional<float>& value);

    const char* file_name_;
    textfiles::LineReader reader_;
    LastValue last_value_;
};

}  // namespace annotate::annotation
