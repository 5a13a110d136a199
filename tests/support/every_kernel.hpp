#pragma once

#include <gtest/gtest.h>

#include <string>

#include "textfiles/block_search.hpp"

namespace annotate::testing {

// Suites run once with each block-search kernel the program is built with:
// derive from this and instantiate with ANNOTATE_WITH_EVERY_KERNEL(Suite). A
// kernel that this processor does not run is skipped, and says so.
class WithEveryKernel : public ::testing::TestWithParam<textfiles::BlockSearch::Kernel> {
protected:
    void SetUp() override
    {
        if (!GetParam().runs_here()) {
            GTEST_SKIP() << "this processor does not run the " << GetParam().name() << " kernel";
        }
    }

    textfiles::BlockSearch search() const { return textfiles::BlockSearch(GetParam()); }
};

inline std::string kernel_name(const ::testing::TestParamInfo<textfiles::BlockSearch::Kernel>& kernel)
{
    return kernel.param.name();
}

}  // namespace annotate::testing

#define ANNOTATE_WITH_EVERY_KERNEL(suite)                                                                   \
    INSTANTIATE_TEST_SUITE_P(EveryKernel, suite,                                                           \
                             ::testing::ValuesIn(annotate::textfiles::BlockSearch::kernels()),             \
                             annotate::testing::kernel_name)
