#pragma once

#include <string_view>

namespace annotate::numeric {

// Reads a decimal number from the start of text, by the legacy program's
// rules; a text without a number gives zero. Never reads past the end of the
// view, and a zero byte in it ends the text, as it ended the legacy program's
// zero-terminated strings.
double read_number(std::string_view text);

}  // namespace annotate::numeric
