#pragma once

namespace annotate::numeric {

// The most significant decimal digits the legacy program's number code works
// with, reading a number and writing a value alike: it holds them in a 64-bit
// unsigned integer, where any 19 digits fit (10^19 - 1 < 2^64) and 20 may not
// (2^64 < 10^20). The reader drops the digits beyond them; the formatter
// writes zeros for them.
inline constexpr int max_significant_digits = 19;

}  // namespace annotate::numeric
