#pragma once

#include <string>
#include <string_view>

#include "platform/system_error.hpp"

namespace annotate::annotation {

// A file name as a message shows it: every byte below 0x20 and 0x7F as an
// escape (\n, \r, \t, \xHH) and the backslash doubled, so that a message
// stays one line and sends no control byte to a terminal. Bytes from 0x80 up
// pass as they are, for names in Shift_JIS or UTF-8.
std::string escaped_file_name(std::string_view name);

// The message of one trouble: "annotate: cannot VERB ROLE file 'NAME': REASON".
std::string trouble_message(std::string_view verb, std::string_view role, std::string_view name,
                            std::string_view reason);

// Writes the message to standard error, ending with CR LF like every line the tool writes.
void report_trouble(std::string_view verb, std::string_view role, std::string_view name, std::string_view reason);
void report_trouble(std::string_view verb, std::string_view role, std::string_view name, platform::SystemError error);

// "annotate: out of memory", written without asking for memory.
void report_out_of_memory();

}  // namespace annotate::annotation
