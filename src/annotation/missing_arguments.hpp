#pragma once

#include <string_view>

namespace annotate::annotation {

// "Parameters are missing" (パラメータが不足しています) in Shift_JIS: the bytes
// the legacy program wrote to standard output, before its line end.
inline constexpr std::string_view missing_arguments_text =
    "\x83\x70\x83\x89\x83\x81\x81\x5B\x83\x5E\x82\xAA\x95\x73\x91\xAB\x82\xB5\x82\xC4\x82\xA2\x82\xDC\x82\xB7";

// The same text in UTF-8, for a terminal of a UTF-8 locale.
inline constexpr std::string_view missing_arguments_text_utf8 =
    "\xE3\x83\x91\xE3\x83\xA9\xE3\x83\xA1\xE3\x83\xBC\xE3\x82\xBF\xE3\x81\x8C\xE4\xB8\x8D\xE8\xB6\xB3"
    "\xE3\x81\x97\xE3\x81\xA6\xE3\x81\x84\xE3\x81\xBE\xE3\x81\x99";

// The same text in UTF-16, for a Windows console.
inline constexpr std::u16string_view missing_arguments_text_utf16 =
    u"\u30D1\u30E9\u30E1\u30FC\u30BF\u304C\u4E0D\u8DB3\u3057\u3066\u3044\u307E\u3059";

// Writes the text and the line end to standard output: the legacy program's
// 28 bytes to a file, a pipe or a terminal of another character set, and
// readable text to a UTF-8 terminal or a Windows console.
void write_missing_arguments_message();

}  // namespace annotate::annotation
