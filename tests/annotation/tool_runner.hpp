#pragma once

#include <string>
#include <vector>

namespace annotate::testing {

struct ToolResult {
    int status = -1;
    std::string standard_output;
    std::string standard_error;
};

// Whether the tool runs through a command prefix (another platform's build).
bool runs_through_runner();

// A fresh directory under the system's temporary directory, removed when dropped.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;

    // Runs the tool with this directory as its working directory.
    ToolResult run(const std::vector<std::string>& arguments) const;

private:
    std::string path_;
};

}  // namespace annotate::testing
