#pragma once

#include <string>

namespace annotate::testing {

// The tool's trouble line up to its reason, "annotate: cannot VERB ROLE file
// 'NAME': ", for a name as the message shows it (escapes already written).
std::string trouble_start(const std::string& verb, const std::string& role, const std::string& shown_name);

// The whole line: its start, the reason and CR LF.
std::string trouble_line(const std::string& verb, const std::string& role, const std::string& shown_name,
                         const std::string& reason);

// The same with the C library's text for the error number as the reason, as
// the tool gives it on POSIX systems.
std::string trouble_line(const std::string& verb, const std::string& role, const std::string& shown_name,
                         int error);

}  // namespace annotate::testing
