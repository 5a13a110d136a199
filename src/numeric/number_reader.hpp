#pragma once

namespace annotate::numeric {

// Reads a decimal number from the start of a zero-terminated byte string, by
// the legacy program's rules; a text without a number gives zero. Never reads
// past the terminating zero byte.
double read_number(const char* text);

}  // namespace annotate::numeric
