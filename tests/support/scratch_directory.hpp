#pragma once

#include <string>

namespace annotate::testing {

// A fresh directory under the system's temporary directory for one test,
// removed with everything in it when dropped.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Creates or replaces the file with exactly these bytes; returns its full name.
    std::string write(const std::string& name, const std::string& bytes) const;
    // The file's bytes; empty when it cannot be read.
    std::string read(const std::string& name) const;
    // Whether the name stands for anything, a dangling link included.
    bool exists(const std::string& name) const;

private:
    std::string path_;
};

}  // namespace annotate::testing
