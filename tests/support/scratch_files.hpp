/*
 * Makes, fills and reads back files for a test, reporting stream failures as gtest expectations,
 * so the test fails but runs on. Construction claims a directory, name() joins it with a file name
 * for write() and read(), and destruction clears it.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

namespace annotate::testing {

// A fresh directory under the system's temporary directory for one test,
// removed with everything in it when dropped.
class ScratchFiles {
public:
    ScratchFiles()
    {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        std::random_device random;
        // create_directory returns false when the name is already a directory, so another number
        // is drawn and no existing directory is shared. Other failures throw and leave the loop.
        for (;;) {
            path_ = base / ("annotate-unit-" + std::to_string(random()));
            if (std::filesystem::create_directory(path_)) {
                return;
            }
        }
    }
    ~ScratchFiles()
    {
        // With an error code, remove_all reports a failed removal there instead of throwing, which
        // would end the program from a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would hold the same path, and whichever object went first would delete the other's
    // files.
    ScratchFiles(const ScratchFiles&) = delete;
    ScratchFiles& operator=(const ScratchFiles&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string name(const std::string& file) const { return (path_ / file).string(); }

    // Creates or replaces the file with exactly these bytes; returns its name.
    std::string write(const std::string& file, const std::string& bytes) const
    {
        const std::string full = name(file);
        std::ofstream stream(full, std::ios::binary | std::ios::trunc);
        stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        EXPECT_TRUE(stream.good()) << "cannot write " << full;
        return full;
    }

    std::string read(const std::string& file) const
    {
        std::ifstream stream(name(file), std::ios::binary);
        EXPECT_TRUE(stream.good()) << "cannot read " << name(file);
        return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    }

private:
    std::filesystem::path path_;
};

}  // namespace annotate::testing
