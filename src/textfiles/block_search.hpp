#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace annotate::textfiles {

// The search that lets a reader pass over the lines of a block that cannot
// begin with a prefix, without looking at them one by one. It stops at the
// first of:
// - a line feed followed by the prefix's bytes, all of them within the block;
// - a carriage return that is not followed by a line feed within the block;
// - an end mark (0x1A), where the data end: the reader need not look for it
//   in the lines passed over.
// Lines before the stop whose carriage returns all stand right before their
// line feed decode to their raw bytes less that one carriage return, so the
// raw bytes show whether they begin with a prefix that holds no line feed.
//
// Several kernels give the same stop: a portable one and vector ones, which
// the table in block_search.cpp lists with the test of whether the processor
// runs each.
class BlockSearch {
public:
    // One of the kernels this program is built with.
    class Kernel {
    public:
        const char* name() const;
        // Whether this processor runs it.
        bool runs_here() const;

        friend bool operator==(Kernel, Kernel) = default;

    private:
        friend class BlockSearch;
        constexpr explicit Kernel(std::size_t row) : row_(row) {}

        std::size_t row_;
    };

    // Every kernel this program is built with, the best first; the last is
    // the portable one, which runs everywhere.
    static std::span<const Kernel> kernels();
    static std::optional<Kernel> kernel_named(std::string_view name);
    // The first of kernels() that this processor runs.
    static Kernel best_here();

    // The search with the best kernel this processor runs.
    BlockSearch() : BlockSearch(best_here()) {}
    // A kernel that this processor does not run gives the portable one.
    explicit BlockSearch(Kernel kernel);

    Kernel kernel() const { return kernel_; }

    // The offset of the first stop in bytes, or bytes.size() when there is none.
    // An empty prefix follows every line feed. The prefix holds no end mark,
    // as no key does: the data end at the first one.
    std::size_t find(std::string_view bytes, std::string_view prefix) const
    {
        return find_(bytes.data(), bytes.size(), prefix.data(), prefix.size());
    }

    // What each kernel is: find() over the bytes and the prefix.
    using Find = std::size_t (*)(const char* bytes, std::size_t size, const char* prefix, std::size_t prefix_size);

private:
    Kernel kernel_;
    Find find_;
};

}  // namespace annotate::textfiles
