#pragma once

#include <cstddef>

namespace annotate::platform {

// Memory set aside for the C++ runtime to throw std::bad_alloc with. The
// runtime allocates every exception it throws, from the heap or else from a
// small pool it takes at start-up; when memory is so short that even the pool
// could not be had, a throw on running out would end the process through
// std::terminate, without unwinding and without a message. While a reserve is
// held, the first allocation that fails gives it back and throws, so that the
// exception finds the memory it needs and the run unwinds as usual.
//
// The new handler is the runtime's and process-wide, so is the reserve: one
// at a time.
class MemoryReserve {
public:
    static constexpr std::size_t size = 64 * 1024;  // about the size of the runtime's own pool

    MemoryReserve();
    ~MemoryReserve();
    MemoryReserve(const MemoryReserve&) = delete;
    MemoryReserve& operator=(const MemoryReserve&) = delete;

    // Whether the memory could be set aside; when not, there is too little
    // for the run to begin.
    bool held() const;
};

}  // namespace annotate::platform
