/*
 * Gives a test its own directory under the system's temporary path, with helpers to write, read
 * and look for files in it. The directory lives as long as the object: the constructor makes it
 * and the destructor deletes it with its contents. Reading a missing file gives an empty string,
 * while a file that cannot be opened for writing throws.
 */
#include "scratch_directory.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace annotate::testing {

ScratchDirectory::ScratchDirectory()
{
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / ("annotate-test-" + std::to_string(random()));
        // False means that the name is already taken, so another number is drawn; other failures
        // throw at once.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate.string();
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch directory");
}

ScratchDirectory::~ScratchDirectory()
{
    // A test may have taken the rights away to provoke a failure.
    std::error_code ignored;
    // Without the owner's rights remove_all could not list or delete the entries. The error codes
    // keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDirectory::write(const std::string& name, const std::string& bytes) const
{
    const std::string full = file(name);
    std::ofstream stream(full, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!stream) {
        throw std::runtime_error("cannot write " + full);
    }
    return full;
}

std::string ScratchDirectory::read(const std::string& name) const
{
    std::ifstream stream(file(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

bool ScratchDirectory::exists(const std::string& name) const
{
    std::error_code ignored;
    // The link itself is examined, not its target, so a link that names no file still exists.
    return std::filesystem::symlink_status(file(name), ignored).type() != std::filesystem::file_type::not_found;
}

}  // namespace annotate::testing
