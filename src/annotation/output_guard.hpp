#pragma once

#include <optional>

#include "platform/file.hpp"

namespace annotate::annotation {

// The output as the run writes it, and what kind of file it is.
struct OpenedOutput {
    platform::File file;
    platform::FileKind kind = platform::FileKind::other;
};

// The output, opened as it is when it exists and created when it does not,
// and emptied only once it is known to be neither the input, nor the
// reference file, nor the disk that holds the file system of either. A
// refused output gets one trouble line; a file the refusal leaves behind is
// only ever one that was there before. input: the open input's identity.
std::optional<OpenedOutput> open_output(const char* name, const platform::FileIdentity& input);

}  // namespace annotate::annotation
