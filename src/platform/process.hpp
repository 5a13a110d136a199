#pragma once

#include "platform/system_error.hpp"

namespace annotate::platform {

// Readies the process before it opens anything. On POSIX: descriptors 0, 1
// and 2 are made open (on the null device where one is closed), so that no
// file of the run can take their place and receive messages; and a file-size
// limit shows as a failed write instead of ending the process silently.
// SIGPIPE keeps its default: a closed pipe ends the tool quietly, as it ends
// other filters. Fails only when a closed standard descriptor cannot be
// opened on the null device: the process must then end before it opens a file.
SystemError prepare_process();

}  // namespace annotate::platform
