// The stack beneath a block device, read from sysfs
// (/sys/dev/block/MAJOR:MINOR: partition, slaves, holders, loop/backing_file)
// and from the kernel's lists of mounts and swap areas.
#include "platform/disk_stack.hpp"
#include "platform/posix.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace annotate::platform {

namespace {

namespace fs = std::filesystem;

// Real stacks are a few layers deep (a mapper over RAID over partitions of
// loop devices); beyond these the walk refuses rather than guesses.
constexpr std::size_t deepest = 16;
constexpr std::size_t most_layers = 256;


std::optional<std::string> first_line(const fs::path& file)
{
    std::ifstream stream(file);
    std::string line;
    if (!std::getline(stream, line)) {
        return std::nullopt;
    }
    return line;
}

// The device number a sysfs directory of a device names in its "dev".
std::optional<dev_t> number_in(const fs::path& directory)
{
    const std::optional<std::string> line = first_line(directory / "dev");
    unsigned major_number = 0;
    unsigned minor_number = 0;
    char colon = 0;
    std::istringstream fields(line.value_or(""));
    if (!(fields >> major_number >> colon >> minor_number) || colon != ':') {
        return std::nullopt;
    }
    return makedev(major_number, minor_number);
}

std::optional<struct stat> status_of(const std::string& name)
{
    struct stat status;
    if (name.empty() || name.front() != '/' || ::stat(name.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return status;
}

// The devices the system uses as a whole: mounted (by number, and by the
// device named as the mount's source, since btrfs shows a number of its own)
// or swapped on.
std::set<dev_t> devices_in_use(const DeviceTables& tables)
{
    std::set<dev_t> used;
    std::ifstream mounts(tables.mounts);
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        fields >> id >> parent >> numbers;
        unsigned major_number = 0;
        unsigned minor_number = 0;
        if (std::sscanf(numbers.c_str(), "%u:%u", &major_number, &minor_number) == 2) {
            used.insert(makedev(major_number, minor_number));
        }
        const std::size_t separator = line.find(" - ");
        std::istringstream after(separator == std::string::npos ? "" : line.substr(separator + 3));
        std::string type, source;
        after >> type >> source;
        if (const std::optional<struct stat> status = status_of(source); status && S_ISBLK(status->st_mode)) {
            used.insert(status->st_rdev);
        }
    }
    std::ifstream swaps(tables.swaps);
    for (std::string line; std::getline(swaps, line);) {
        const std::optional<struct stat> status = status_of(line.substr(0, line.find_first_of(" \t")));
        if (status && S_ISBLK(status->st_mode)) {
            used.insert(status->st_rdev);
        }
    }
    return used;
}

bool has_entries(const fs::path& directory)
{
    std::error_code error;
    return fs::directory_iterator(directory, error) != fs::directory_iterator();
}

FileIdentity device_identity(dev_t device)
{
    FileIdentity identity;
    identity.kind = FileKind::block_device;
    identity.disk = static_cast<std::uint64_t>(device);
    return identity;
}

class Walk {
public:
    explicit Walk(const DeviceTables& tables) : tables_(tables), used_(devices_in_use(tables)) {}

    DiskStack stack;

    // A device and what lies beneath it. partitions: whether a whole disk's
    // partitions are taken too, which they are not when the walk came up to
    // the disk from one of them.
    void device(dev_t number, bool partitions)
    {
        if (std::find(path_.begin(), path_.end(), number) != path_.end()) {
            end(StackEnd::cycle);
            return;
        }
        if (!enter(number)) {
            return;
        }
        stack.layers.push_back(device_identity(number));
        stack.in_use = stack.in_use || used_.count(number) != 0;
        const fs::path directory = sysfs_of(number);
        std::error_code error;
        if (!fs::exists(directory, error)) {
            end(StackEnd::unreadable);
        } else {
            stack.in_use = stack.in_use || has_entries(directory / "holders");
            if (fs::exists(directory / "partition", error)) {
                whole_disk_of(directory);
            } else if (partitions) {
                partitions_of(directory);
            }
            for (const fs::directory_entry& slave : fs::directory_iterator(directory / "slaves", error)) {
                beneath(number_in(slave.path()), true);
            }
            if (fs::exists(directory / "loop", error)) {
                backing_file_of(directory);
            }
        }
        path_.pop_back();
    }

private:
    fs::path sysfs_of(dev_t number) const
    {
        return fs::path(tables_.sysfs) / "dev" / "block" /
               (std::to_string(major(number)) + ":" + std::to_string(minor(number)));
    }

    bool enter(dev_t number)
    {
        if (seen_.count(number) != 0) {
            return false;
        }
        if (path_.size() == deepest || stack.layers.size() == most_layers) {
            end(StackEnd::too_deep);
            return false;
        }
        seen_.insert(number);
        path_.push_back(number);
        return true;
    }

    void end(StackEnd why)
    {
        if (stack.end == StackEnd::bottom) {
            stack.end = why;
        }
    }

    void beneath(std::optional<dev_t> number, bool partitions)
    {
        if (!number) {
            end(StackEnd::unreadable);
            return;
        }
        device(*number, partitions);
    }

    // Up from a partition to the disk it is part of, without the disk's other
    // partitions, which do not overlap it.
    void whole_disk_of(const fs::path& partition)
    {
        std::error_code error;
        const fs::path resolved = fs::canonical(partition, error);
        const std::optional<dev_t> disk = error ? std::nullopt : number_in(resolved.parent_path());
        if (!disk) {
            end(StackEnd::unreadable);
            return;
        }
        if (seen_.count(*disk) == 0) {
            beneath(disk, false);
        }
    }

    void partitions_of(const fs::path& disk)
    {
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(disk, error)) {
            std::error_code ignored;
            if (fs::exists(entry.path() / "partition", ignored)) {
                const std::optional<dev_t> number = number_in(entry.path());
                if (number && seen_.count(*number) == 0) {
                    beneath(number, false);
                }
            }
        }
    }

    void backing_file_of(const fs::path& loop)
    {
        const std::optional<std::string> name = first_line(loop / "loop" / "backing_file");
        const std::optional<struct stat> status = name ? status_of(*name) : std::nullopt;
        if (!status) {
            end(StackEnd::unreadable);  // gone, or named as it was before a rename
            return;
        }
        if (S_ISBLK(status->st_mode)) {
            device(status->st_rdev, true);
            return;
        }
        file(*status);
    }

    // A backing file, and every other loop device over it: they write the
    // same bytes.
    void file(const struct stat& status)
    {
        const FileIdentity identity = identity_from(status);
        for (const FileIdentity& layer : stack.layers) {
            if (layer.same_file_as(identity)) {
                return;
            }
        }
        stack.layers.push_back(identity);
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(tables_.sysfs) / "block", error)) {
            const std::optional<std::string> name = first_line(entry.path() / "loop" / "backing_file");
            const std::optional<struct stat> other = name ? status_of(*name) : std::nullopt;
            if (other && other->st_dev == status.st_dev && other->st_ino == status.st_ino) {
                const std::optional<dev_t> number = number_in(entry.path());
                if (number && seen_.count(*number) == 0) {
                    beneath(number, true);
                }
            }
        }
    }

    const DeviceTables& tables_;
    const std::set<dev_t> used_;
    std::set<dev_t> seen_;
    std::vector<dev_t> path_;
};

}  // namespace

DiskStack stack_of(const FileIdentity& device, const DeviceTables& tables)
{
    if (device.kind != FileKind::block_device) {
        return {{device}, false, StackEnd::bottom};
    }
    Walk walk(tables);
    walk.device(static_cast<dev_t>(device.disk), true);
    return std::move(walk.stack);
}

}  // namespace annotate::platform
