// The whole run on an arbitrary input file, m-m.dat and key length, in a
// scratch directory. Every line of the decoded input comes out in order, once:
// unchanged, or with the blank and the value text of the first reference line
// with its key appended, exactly when that value is neither zero nor a
// not-a-number. The run succeeds, leaks nothing and has no undefined behaviour.
//
// The run's readers take the block-search kernel that -kernel=NAME names (a
// name from the kernels' table in block_search.cpp), the best the processor
// runs otherwise.
// -kernels prints the names of the kernels this processor runs, one a line,
// and exits: the ones a run can choose.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "annotation/reference_lookup.hpp"
#include "annotation/annotation_run.hpp"
#include "fuzz_check.hpp"
#include "numeric/number_reader.hpp"
#include "numeric/value_formatter.hpp"
#include "scratch_directory.hpp"
#include "textfiles/block_search.hpp"

namespace {

// The lines of a file as the tool reads them: carriage returns dropped, the
// data ending at the first 0x1A, each line with its line feed, a last line
// without one.
std::vector<std::string> decoded_lines(std::string_view file)
{
    std::vector<std::string> lines(1);
    for (const char c : file.substr(0, file.find('\x1A'))) {
        if (c == '\r') {
            continue;
        }
        lines.back() += c;
        if (c == '\n') {
            lines.emplace_back();
        }
    }
    if (lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

// count bytes from column start, ending at a zero byte or the end of the line.
std::string field(std::string_view line, std::int64_t start, std::int64_t count)
{
    if (count <= 0 || start >= static_cast<std::int64_t>(line.size())) {
        return {};
    }
    std::string_view bytes = line.substr(static_cast<std::size_t>(start),
                                         static_cast<std::size_t>(std::min(count, static_cast<std::int64_t>(line.size()) - start)));
    return std::string(bytes.substr(0, bytes.find('\0')));
}

std::int64_t key_length_of(const std::string& text)
{
    const double value = annotate::numeric::read_number(text.c_str());
    if (std::isnan(value)) {
        return 0;
    }
    const double limit_low = std::numeric_limits<std::int32_t>::min();
    const double limit_high = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int64_t>(std::clamp(std::trunc(value), limit_low, limit_high));
}

std::string expected_output(const std::vector<std::string>& input, const std::vector<std::string>& reference,
                            std::int64_t key_length)
{
    std::string output;
    for (const std::string& line : input) {
        const bool has_line_feed = line.back() == '\n';
        const std::string_view content(line.data(), line.size() - (has_line_feed ? 1 : 0));
        const std::string key = field(line, 0, key_length);
        const auto match = std::find_if(reference.begin(), reference.end(),
                                        [&](const std::string& r) { return field(r, 0, key_length) == key; });
        std::optional<float> value;
        if (match != reference.end()) {
            const double rate = annotate::numeric::read_number(field(*match, 23, 2).c_str());
            const double amount = annotate::numeric::read_number(field(*match, 27, 12).c_str());
            value = annotate::annotation::annotation_value(rate, amount);
        }
        output += content;
        if (value && *value == *value && *value != 0.0f) {
            output += " ";
            output += annotate::numeric::format_value(*value).view();
            output += "\r\n";
        } else if (has_line_feed) {
            output += "\r\n";
        }
    }
    return output;
}

// Makes a directory the current one while it lives, so that libFuzzer's own
// paths stay as given outside the runs.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::string& path) : previous_(::open(".", O_RDONLY | O_DIRECTORY))
    {
        FUZZ_CHECK(previous_ >= 0 && ::chdir(path.c_str()) == 0);
    }
    ~CurrentDirectory()
    {
        FUZZ_CHECK(::fchdir(previous_) == 0);
        ::close(previous_);
    }
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    int previous_;
};

// The search of every run, as LLVMFuzzerInitialize makes it from the arguments.
annotate::textfiles::BlockSearch search_of_the_runs;

}  // namespace

// Takes -kernel=NAME out of the arguments, before libFuzzer sees them, and
// makes the runs' block search with that kernel; answers -kernels.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    using annotate::textfiles::BlockSearch;
    constexpr std::string_view flag = "-kernel=";
    int kept = 0;
    for (int i = 0; i < *argc; ++i) {
        const std::string_view argument = (*argv)[i];
        if (argument == "-kernels") {
            for (const BlockSearch::Kernel kernel : BlockSearch::kernels()) {
                if (kernel.runs_here()) {
                    std::printf("%s\n", kernel.name());
                }
            }
            std::exit(std::fflush(stdout) == 0 ? 0 : 1);
        }
        if (argument.substr(0, flag.size()) != flag) {
            (*argv)[kept++] = (*argv)[i];
            continue;
        }
        const std::optional<BlockSearch::Kernel> named = BlockSearch::kernel_named(argument.substr(flag.size()));
        FUZZ_CHECK(named.has_value() && named->runs_here());
        search_of_the_runs = BlockSearch(*named);
    }
    *argc = kept;
    std::fprintf(stderr, "block search: %s\n", search_of_the_runs.kernel().name());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const annotate::testing::ScratchDirectory directory;
    FuzzedDataProvider provider(data, size);
    // Mostly small whole key lengths; sometimes any text at all.
    const std::uint8_t choice = provider.ConsumeIntegral<std::uint8_t>();
    const std::string key_text =
        choice < 200 ? std::to_string(choice % 16 - 2) : provider.ConsumeRandomLengthString(12);
    const std::string reference = provider.ConsumeRandomLengthString();
    const std::string input = provider.ConsumeRemainingBytesAsString();

    std::string output;
    {
        directory.write("in.txt", input);
        directory.write("m-m.dat", reference);
        const CurrentDirectory inside(directory.path());
        ::unlink("out.txt");
        const int status = annotate::annotation::run({"in.txt", "out.txt", key_text}, search_of_the_runs);
        FUZZ_CHECK(status == annotate::annotation::exit_success);
        output = directory.read("out.txt");
        FUZZ_CHECK(directory.read("in.txt") == input);
        FUZZ_CHECK(directory.read("m-m.dat") == reference);
    }
    FUZZ_CHECK(output == expected_output(decoded_lines(input), decoded_lines(reference), key_length_of(key_text)));
    return 0;
}
