#include "platform/memory_reserve.hpp"

#include <cstdlib>
#include <new>

namespace annotate::platform {

namespace {

// The one piece of process-wide state: a new handler can be given no other.
void* reserve = nullptr;

[[noreturn]] void give_back_and_throw()
{
    std::free(reserve);
    reserve = nullptr;
    std::set_new_handler(nullptr);
    throw std::bad_alloc();
}

}  // namespace

MemoryReserve::MemoryReserve()
{
    reserve = std::malloc(size);
    if (reserve != nullptr) {
        std::set_new_handler(give_back_and_throw);
    }
}

MemoryReserve::~MemoryReserve()
{
    if (reserve != nullptr) {
        std::set_new_handler(nullptr);
        std::free(reserve);
        reserve = nullptr;
    }
}

bool MemoryReserve::held() const
{
    return reserve != nullptr;
}

}  // namespace annotate::platform
