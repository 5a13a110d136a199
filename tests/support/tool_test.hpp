#pragma once

#include <gtest/gtest.h>

#include "scratch_directory.hpp"
#include "tool_runner.hpp"

namespace annotate::testing {

// A test that starts the built tool as a process of its own in a scratch
// directory: skipped where the tool runs through a runner (an emulator),
// since it sets up or races that process itself.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (runs_through_runner()) {
            GTEST_SKIP() << "sets up or races the tool's own process";
        }
    }

    std::string path(const std::string& name) const { return directory_.file(name); }

    ScratchDirectory directory_;
};

}  // namespace annotate::testing
