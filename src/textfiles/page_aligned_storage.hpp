#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace annotate::textfiles {

// Bytes allocated once, placed so that one chosen byte of them starts a page:
// the system copies between the page cache and memory that begins a page
// several times faster than memory a few bytes past one.
class PageAlignedStorage {
public:
    // The smallest page of the systems the tool runs on.
    static constexpr std::size_t page_size = 4096;

    // size bytes, the one at aligned_offset on a page boundary.
    PageAlignedStorage(std::size_t size, std::size_t aligned_offset)
        : storage_(new char[size + page_size - 1]), data_(placed(storage_.get(), aligned_offset))
    {
    }

    char* data() const { return data_; }

private:
    static char* placed(char* storage, std::size_t aligned_offset)
    {
        const std::uintptr_t misalignment = (reinterpret_cast<std::uintptr_t>(storage) + aligned_offset) % page_size;
        return storage + (misalignment == 0 ? 0 : page_size - misalignment);
    }

    std::unique_ptr<char[]> storage_;
    char* data_;
};

}  // namespace annotate::textfiles
