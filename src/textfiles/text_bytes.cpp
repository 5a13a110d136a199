#include "textfiles/text_bytes.hpp"

namespace annotate::textfiles {

// Moves whole stretches between carriage returns: text has few of them, and
// the bytes before the first stay where they are.
std::size_t remove_carriage_returns(char* bytes, std::size_t count)
{
    char* out = bytes;
    for_each_decoded_run({bytes, count}, [&out](std::string_view stretch) {
        if (out != stretch.data()) {
            std::memmove(out, stretch.data(), stretch.size());
        }
        out += stretch.size();
    });
    return static_cast<std::size_t>(out - bytes);
}

bool only_carriage_returns(std::string_view bytes)
{
    return bytes.find_first_not_of(carriage_return) == std::string_view::npos;
}

}  // namespace annotate::textfiles
