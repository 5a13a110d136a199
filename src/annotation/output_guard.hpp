#pragma once

#include <optional>

#include "platform/file.hpp"

namespace annotate::annotation {

// The output as the run writes it, and what kind of file it is.
struct OpenedOutput {
    platform::File file;
    platform::FileKind kind = platform::FileKind::other;
};

// The output, opened as it is when it exists and made when it does not, and
// emptied only once it is known to be neither the input nor the reference
// file, nor to lie over or beneath either of them (a disk that holds a file
// system of theirs, a loop device over them, a device stacked on those), nor
// a disk the system uses. A new output is made without a name where the
// system can, and named only after every check: a refusal then leaves
// nothing behind. A refused output gets one trouble line; a file the refusal
// leaves behind is only ever one that was there before, or on a file system
// without unnamed files, one that a link to nothing led to.
// input: the open input's identity; reference: the reference file's name.
std::optional<OpenedOutput> open_output(const char* name, const platform::FileIdentity& input,
                                        const char* reference);

}  // namespace annotate::annotation
