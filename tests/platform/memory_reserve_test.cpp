#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <new>

#include "platform/memory_reserve.hpp"

namespace {

using annotate::platform::MemoryReserve;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// More than any allocator hands out: the allocation fails wherever it runs.
// Half the address space would not do: a 32-bit process under qemu-user, or
// with a 64-bit kernel, can be given 2 GiB.
void* ask_for_too_much()
{
    volatile std::size_t size = std::numeric_limits<std::size_t>::max();
    return ::operator new(size);
}

// The first allocation that fails gets the reserve back and still fails with
// std::bad_alloc; after it, allocations fail as they would without one.
TEST(MemoryReserve, IsGivenBackByTheFirstFailedAllocation)
{
    if (sanitized) {
        GTEST_SKIP() << "AddressSanitizer's allocator reports a request that large instead of failing it";
    }
    {
        const MemoryReserve reserve;
        ASSERT_TRUE(reserve.held());
        EXPECT_NE(std::get_new_handler(), nullptr);
        EXPECT_THROW(static_cast<void>(ask_for_too_much()), std::bad_alloc);
        EXPECT_FALSE(reserve.held());
        EXPECT_EQ(std::get_new_handler(), nullptr);
        EXPECT_THROW(static_cast<void>(ask_for_too_much()), std::bad_alloc);
    }
    EXPECT_EQ(std::get_new_handler(), nullptr);
}

TEST(MemoryReserve, LeavesNoHandlerBehindWhenUnused)
{
    {
        const MemoryReserve reserve;
        ASSERT_TRUE(reserve.held());
    }
    EXPECT_EQ(std::get_new_handler(), nullptr);
}

}  // namespace
