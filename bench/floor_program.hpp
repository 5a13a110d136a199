// What the floors share: their command line, INPUT OUTPUT KEYLEN, and the
// line they write for a key whose reference line has a value.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string_view>

namespace bench {

// bench/make_workload leaves each reference line's expected value text from
// this column on, so the floors write the tool's bytes without number work.
inline constexpr std::size_t value_text_column = 40;

struct FloorFiles {
    int input = -1;
    int output = -1;
    std::size_t key_length = 0;
};

// Opens INPUT and creates or empties OUTPUT, as named by argv[1] and argv[2],
// and reads KEYLEN (argv[3]); false, with the usage on standard error, when
// the arguments are not three.
inline bool open_floor_files(std::string_view name, int argc, char** argv, FloorFiles& files)
{
    if (argc != 4) {
        const std::string_view parts[] = {"usage: ", name, " INPUT OUTPUT KEYLEN\n"};
        for (const std::string_view part : parts) {
            (void)!::write(2, part.data(), part.size());
        }
        return false;
    }
    files.input = ::open(argv[1], O_RDONLY);
    files.output = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const long key_length = std::strtol(argv[3], nullptr, 10);
    files.key_length = key_length > 0 ? static_cast<std::size_t>(key_length) : 0;
    return true;
}

// The annotated line: its text without the line end, a blank, the value text
// and line_end, each piece handed to put.
template <typename Put>
void put_annotated_line(Put&& put, std::string_view text, std::string_view value_text, std::string_view line_end)
{
    put(text);
    put(" ");
    put(value_text);
    put(line_end);
}

}  // namespace bench
