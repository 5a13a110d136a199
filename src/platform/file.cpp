#include "platform/file.hpp"

// What the files of every system share.
namespace annotate::platform {

Result<WritableFile> open_writable(const char* name)
{
    // Another process may take the entry before the new file is named; its
    // file is then opened as it stands, as the next attempt finds it.
    constexpr int attempts = 4;
    for (int attempt = 1;; ++attempt) {
        Result<WritableFile> output = WritableFile::open(name);
        if (output.error) {
            return output;
        }
        const SystemError named = output.value.link();
        if (!named) {
            return output;
        }
        static_cast<void>(output.value.give_up());
        if (!is_existing_file(named) || attempt == attempts) {
            return {{}, named};
        }
    }
}

}  // namespace annotate::platform
