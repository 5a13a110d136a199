// Writes one benchmark workload into a directory: input.txt, m-m.dat and
// expected.txt, the output the tool must produce for key length 8.
//
//   make_workload DIRECTORY INPUT_LINES REFERENCE_LINES [SEED]
//
// Reference keys are shuffled, input keys are drawn evenly from the whole
// table with one in ten missing from it, one reference line in twenty has a
// zero rate (a match that is copied unchanged), and every line ends in CR LF.
// Each reference line carries, after its amount field in columns the tool
// ignores, the text the tool writes for it, so that the baseline program can
// produce the same output bytes without any number work. Values are exact
// multiples of 0.1 below 10000, far from any rounding tie, so their one-decimal
// text is known from integer arithmetic alone.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int key_length = 8;
constexpr int miss_one_in = 10;
constexpr int zero_rate_one_in = 20;
constexpr std::int64_t value_limit_in_tenths = 100000;  // below 10000.0

struct ReferenceEntry {
    std::string key;
    std::string line;        // without its line end
    std::string value_text;  // empty when the line gives no annotation
};

std::string key_of(std::uint32_t id)
{
    char key[key_length + 1];
    std::snprintf(key, sizeof key, "K%07u", static_cast<unsigned>(id % 10000000));
    return key;
}

// "%4.1f" of a whole number of tenths.
std::string text_of_tenths(std::int64_t tenths)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%lld", static_cast<long long>(tenths / 10),
                  static_cast<long long>(tenths % 10));
    std::string padded = text;
    padded.insert(0, padded.size() < 4 ? 4 - padded.size() : 0, ' ');
    return padded;
}

// Key, a name up to column 22, the rate in columns 23-24, two blanks, the
// amount in columns 27-38, and from column 40 on the expected value text.
ReferenceEntry make_reference_line(std::uint32_t id, std::mt19937_64& random)
{
    ReferenceEntry entry;
    entry.key = key_of(id);
    std::uniform_int_distribution<int> rate_of(1, 99);
    const int rate = random() % zero_rate_one_in == 0 ? 0 : rate_of(random);

    // amount = 5 j, so value = amount x rate x 0.24 = 12 j x rate tenths.
    std::int64_t j = 1;
    if (rate != 0) {
        const std::int64_t j_limit = std::max<std::int64_t>(1, (value_limit_in_tenths - 1) / (12 * rate));
        j = std::uniform_int_distribution<std::int64_t>(1, j_limit)(random);
        entry.value_text = text_of_tenths(12 * j * rate);
    }
    char line[64];
    std::snprintf(line, sizeof line, "%s item %05u    %02d  %09lld.00 %s", entry.key.c_str(),
                  static_cast<unsigned>(id % 100000), rate, static_cast<long long>(5 * j),
                  entry.value_text.c_str());
    entry.line = line;
    while (!entry.line.empty() && entry.line.back() == ' ') {
        entry.line.pop_back();
    }
    return entry;
}

bool write_file(const std::string& path, const std::string& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: make_workload DIRECTORY INPUT_LINES REFERENCE_LINES [SEED]\n");
        return 2;
    }
    const std::string directory = argv[1];
    const long input_lines = std::strtol(argv[2], nullptr, 10);
    const long reference_lines = std::strtol(argv[3], nullptr, 10);
    const unsigned long long seed = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 20240601;
    if (input_lines < 0 || reference_lines < 1 || reference_lines > 4000000) {
        std::fprintf(stderr, "make_workload: line counts out of range\n");
        return 2;
    }
    std::mt19937_64 random(seed);

    // Table keys are even ids in shuffled order; misses take odd ids.
    std::vector<std::uint32_t> ids(static_cast<std::size_t>(reference_lines));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ids[i] = static_cast<std::uint32_t>(2 * i);
    }
    std::shuffle(ids.begin(), ids.end(), random);

    std::vector<ReferenceEntry> table;
    std::string reference_bytes;
    for (const std::uint32_t id : ids) {
        table.push_back(make_reference_line(id, random));
        reference_bytes += table.back().line + "\r\n";
    }

    std::string input_bytes;
    std::string expected_bytes;
    std::uniform_int_distribution<std::size_t> row_of(0, table.size() - 1);
    for (long n = 0; n < input_lines; ++n) {
        const ReferenceEntry& row = table[row_of(random)];
        const bool miss = random() % miss_one_in == 0;
        const std::string key = miss ? key_of(static_cast<std::uint32_t>(2 * row_of(random) + 1)) : row.key;
        char rest[48];
        std::snprintf(rest, sizeof rest, " order %06ld qty %u", n, static_cast<unsigned>(random() % 1000));
        const std::string line = key + rest;
        input_bytes += line + "\r\n";
        if (!miss && !row.value_text.empty()) {
            expected_bytes += line + " " + row.value_text + "\r\n";
        } else {
            expected_bytes += line + "\r\n";
        }
    }

    if (!write_file(directory + "/input.txt", input_bytes) ||
        !write_file(directory + "/m-m.dat", reference_bytes) ||
        !write_file(directory + "/expected.txt", expected_bytes)) {
        std::fprintf(stderr, "make_workload: cannot write into %s\n", directory.c_str());
        return 1;
    }
    return 0;
}
