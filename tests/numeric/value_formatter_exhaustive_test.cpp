// Every one of the 2^32 float bit patterns, checked on all cores. Opt-in (label
// "exhaustive"): it takes minutes, not seconds.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "value_text_checks.hpp"

namespace annotate::numeric {
namespace {

constexpr std::uint64_t pattern_count = std::uint64_t{1} << 32;
// Small enough that the slow large values spread over the threads.
constexpr std::uint64_t chunk_size = std::uint64_t{1} << 20;
constexpr std::uint32_t chunk_count = pattern_count / chunk_size;
constexpr std::size_t faults_kept = 20;

// The first faults found, for the report; the checks run on regardless.
class FaultList {
public:
    void add(std::string fault)
    {
        const std::lock_guard lock(mutex_);
        ++count_;
        if (faults_.size() < faults_kept) {
            faults_.push_back(std::move(fault));
        }
    }

    std::uint64_t count() const { return count_; }
    const std::vector<std::string>& first_faults() const { return faults_; }

private:
    std::mutex mutex_;
    std::uint64_t count_ = 0;
    std::vector<std::string> faults_;
};

// The chunks are handed out by number: a 32-bit atomic is one that every
// target has without libatomic (32-bit ARMv5 has no 64-bit one).
void check_chunks(std::atomic<std::uint32_t>& next_chunk, FaultList& faults)
{
    for (;;) {
        const std::uint32_t chunk = next_chunk.fetch_add(1);
        if (chunk >= chunk_count) {
            return;
        }
        const std::uint64_t first = chunk * chunk_size;
        for (std::uint64_t bits = first; bits < first + chunk_size; ++bits) {
            std::string fault = checks::check_float_bits(static_cast<std::uint32_t>(bits));
            if (!fault.empty()) {
                faults.add(std::move(fault));
            }
        }
    }
}

TEST(FormatValueExhaustive, EveryFloatBitPattern)
{
    if (!checks::hardware_has_extended_format()) {
        std::cout << "Values of 10^19 and more are only checked for their form here\n";
    }
    std::atomic<std::uint32_t> next_chunk{0};
    FaultList faults;
    const unsigned thread_count = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < thread_count; ++i) {
        threads.emplace_back(check_chunks, std::ref(next_chunk), std::ref(faults));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    for (const std::string& fault : faults.first_faults()) {
        ADD_FAILURE() << fault;
    }
    EXPECT_EQ(faults.count(), 0u);
}

}  // namespace
}  // namespace annotate::numeric
