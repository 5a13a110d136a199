// The bare line-feed counts of the scan floor and the kernel benchmark.
#pragma once

#include <span>
#include <string_view>

#include "stop_floor.hpp"

namespace bench {

struct LineFeedCounter {
    std::string_view name;
    bool (*runs_here)();
    LineFeedCount count;
};

// Widest first; the portable count (std::count) last.
std::span<const LineFeedCounter> line_feed_counts();

}  // namespace bench
