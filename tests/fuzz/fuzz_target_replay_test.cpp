// One fuzz target without libFuzzer, so that it runs with any compiler and
// under the emulators of the cross builds: every seed of its corpus, then a
// bounded run of inputs made from the seeds by a fixed-seed random source
// (bytes changed, put in or taken out, stretches repeated, seeds spliced),
// each once. A broken property ends the program (FUZZ_CHECK), so the test
// fails; FUZZ_REPLAY_KEEP=PATH writes each input to PATH before it runs, so
// that the one that broke it is there afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr std::size_t largest_input = 4096;  // as the fuzzing runs are limited

std::vector<std::string> seeds_in(const std::filesystem::path& corpus)
{
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (entry.is_regular_file()) {
            paths.push_back(entry.path());
        }
    }
    std::sort(paths.begin(), paths.end());  // the same order, and so the same made inputs, everywhere
    std::vector<std::string> seeds;
    for (const auto& path : paths) {
        std::ifstream file(path, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return seeds;
}

// Inputs near the seeds, with the bytes that the targets treat apart most often.
class InputMaker {
public:
    InputMaker(const std::vector<std::string>& seeds, std::uint64_t seed) : seeds_(seeds), random_(seed) {}

    std::string next()
    {
        std::string input = seeds_[below(seeds_.size())];
        for (std::size_t changes = 1 + below(4); changes > 0; --changes) {
            change(input);
        }
        input.resize(std::min(input.size(), largest_input));
        return input;
    }

private:
    std::size_t below(std::size_t bound)
    {
        return static_cast<std::size_t>(std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random_));
    }

    char byte()
    {
        const std::string telling("\n\r\x1A\0 \t0123456789.+-eEIiNnAaFf", 30);
        return below(3) == 0 ? static_cast<char>(below(256)) : telling[below(telling.size())];
    }

    void change(std::string& input)
    {
        const std::size_t at = below(input.size() + 1);
        switch (below(5)) {
        case 0:
            if (at < input.size()) {
                input[at] = byte();
                break;
            }
            [[fallthrough]];
        case 1:
            input.insert(at, 1 + below(3), byte());
            break;
        case 2:
            input.erase(at, below(17));
            break;
        case 3:
            input.insert(at, input.substr(at, below(65)));
            break;
        default: {
            const std::string& other = seeds_[below(seeds_.size())];
            input = input.substr(0, at) + other.substr(below(other.size() + 1));
            break;
        }
        }
    }

    const std::vector<std::string>& seeds_;
    std::mt19937_64 random_;
};

void run_one(const std::string& input)
{
    if (const char* keep = std::getenv("FUZZ_REPLAY_KEEP")) {
        std::ofstream(keep, std::ios::binary | std::ios::trunc) << input;
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

TEST(FuzzTargetReplay, KeepsItsPropertiesOnItsSeedsAndInputsMadeFromThem)
{
    const std::vector<std::string> seeds = seeds_in(ANNOTATE_FUZZ_CORPUS);
    ASSERT_FALSE(seeds.empty()) << "no seeds in " << ANNOTATE_FUZZ_CORPUS;
    for (const std::string& seed : seeds) {
        run_one(seed);
    }
    InputMaker maker(seeds, 0x7265706C6179);
    for (int made = 0; made < ANNOTATE_FUZZ_MADE_INPUTS; ++made) {
        run_one(maker.next());
    }
}

}  // namespace
