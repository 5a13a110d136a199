// A second floor, of our own design: for every input line, m-m.dat is opened,
// read whole in blocks of the tool's size, and closed. No scanning of the
// table, no number work: what re-reading the table costs at the least.
//
//   whole_table_baseline INPUT OUTPUT KEYLEN     (run where m-m.dat is)
//
// The input is read and written through in blocks of the same size, so that
// both programs move the same bytes; its lines are only counted.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <memory>

#include "floor_program.hpp"
#include "textfiles/line_reader.hpp"

namespace {

constexpr std::size_t block_size = annotate::textfiles::LineReader::default_block_size;

void read_table_to_its_end(char* block)
{
    const int fd = ::open("m-m.dat", O_RDONLY);
    while (::read(fd, block, block_size) > 0) {
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv)
{
    bench::FloorFiles files;
    if (!bench::open_floor_files("whole_table_baseline", argc, argv, files)) {
        return 1;
    }
    const int input = files.input;
    const int output = files.output;
    const std::unique_ptr<char[]> block(new char[block_size]);
    const std::unique_ptr<char[]> table_block(new char[block_size]);
    bool line_open = false;
    for (ssize_t got; (got = ::read(input, block.get(), block_size)) > 0;) {
        for (const char* p = block.get(); p < block.get() + got; ++p) {
            p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(block.get() + got - p)));
            if (p == nullptr) {
                line_open = true;
                break;
            }
            read_table_to_its_end(table_block.get());
            line_open = false;
        }
        (void)!::write(output, block.get(), static_cast<std::size_t>(got));
    }
    if (line_open) {
        read_table_to_its_end(table_block.get());
    }
    ::close(input);
    ::close(output);
    return 0;
}
