#pragma once

namespace annotate::numeric {

// The most significant decimal digits the legacy number code works with, in
// reading and writing alike, since it holds them in a 64-bit integer, where
// any 19 digits fit and 20 may not; the reader drops the digits beyond them,
// the formatter writes zeros for them.
inline constexpr int max_significant_digits = 19;

}  // namespace annotate::numeric
