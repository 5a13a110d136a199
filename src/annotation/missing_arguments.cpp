#include "annotation/missing_arguments.hpp"

#include "platform/console.hpp"

namespace annotate::annotation {

void write_missing_arguments_message()
{
    // The tool ends right after this; a failed write has no one to tell.
    switch (platform::standard_output_kind()) {
    case platform::StandardOutputKind::console:
        if (!platform::write_console_text(missing_arguments_message_utf16)) {
            return;
        }
        break;  // not a console after all: the bytes
    case platform::StandardOutputKind::utf8_terminal:
        platform::write_standard_output(missing_arguments_message_utf8.data(),
                                        missing_arguments_message_utf8.size());
        return;
    case platform::StandardOutputKind::other_terminal:
    case platform::StandardOutputKind::file_or_pipe:
        break;
    }
    platform::write_standard_output(missing_arguments_message.data(), missing_arguments_message.size());
}

}  // namespace annotate::annotation
