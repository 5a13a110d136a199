#pragma once

#include <string>

namespace annotate::testing {

// A line of m-m.dat: the key padded to column 23, the rate, two blanks, the
// amount padded to 12 columns, then what follows it (a line feed unless given).
inline std::string reference_line(std::string key, const std::string& rate, std::string amount,
                                  const std::string& rest = "\n")
{
    key.resize(23, ' ');
    amount.resize(12, ' ');
    return key + rate + "  " + amount + rest;
}

// The missing-arguments message as it reaches a file or a pipe: "parameters
// are missing" in Shift_JIS, and CR LF.
inline const std::string missing_arguments_bytes =
    "\x83\x70\x83\x89\x83\x81\x81\x5B\x83\x5E\x82\xAA\x95\x73\x91\xAB\x82\xB5\x82\xC4\x82\xA2\x82\xDC\x82\xB7\r\n";

}  // namespace annotate::testing
