#pragma once

#include <string>
#include <string_view>

#include "platform/system_error.hpp"

namespace annotate::annotation {

// A file name as a message shows it, so that the message stays one line and
// sends no control byte to a terminal: every byte below 0x20 and 0x7F as an
// escape (\n, \r, \t, \xHH) and the backslash doubled; bytes from 0x80 up
// pass as they are, for names in Shift_JIS or UTF-8.
std::string escaped_file_name(std::string_view name);

// What the tool could not do with a file, and which file it was: the closed
// sets that its messages are made of.
enum class FileAction { open, read, create, write, close };
enum class FileRole { input, output, reference };

// The words of a message for each, each a switch with no default, so that
// -Wswitch names an enumerator left without its word.
std::string_view text_of(FileAction action);
std::string_view text_of(FileRole role);

// The message of one trouble, "annotate: cannot ACTION ROLE file 'NAME': REASON",
// ended with the line end of every line the tool writes.
std::string trouble_message(FileAction action, FileRole role, std::string_view name, std::string_view reason);

// Writes the message to standard error.
void report_trouble(FileAction action, FileRole role, std::string_view name, std::string_view reason);
void report_trouble(FileAction action, FileRole role, std::string_view name, platform::SystemError error);

// "annotate: out of memory", written without asking for memory.
void report_out_of_memory();

}  // namespace annotate::annotation
