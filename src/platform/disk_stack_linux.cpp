// The stack beneath a block device, read from sysfs
// (/sys/dev/block/MAJOR:MINOR: partition, slaves, holders, loop/backing_file)
// and from the kernel's lists of mounts and swap areas. Plain system calls
// only: the program carries no file-system or stream library for this.
#include "platform/disk_stack.hpp"
#include "platform/posix.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace annotate::platform {

namespace {

// Real stacks are a few layers deep (a mapper over RAID over partitions of
// loop devices); beyond these the walk refuses rather than guesses.
constexpr std::size_t deepest = 16;
constexpr std::size_t most_layers = 256;

// The whole of a small file of the kernel's; none when it cannot be read.
std::optional<std::string> contents(const std::string& name)
{
    const int descriptor = open_retrying_at(AT_FDCWD, name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (descriptor < 0) {
        return std::nullopt;
    }
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t count = ::read(descriptor, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            ::close(descriptor);
            return count == 0 ? std::optional<std::string>(std::move(text)) : std::nullopt;
        }
        text.append(chunk, static_cast<std::size_t>(count));
    }
}

std::optional<std::string> first_line(const std::string& name)
{
    std::optional<std::string> text = contents(name);
    if (text) {
        text->resize(std::min(text->size(), text->find('\n')));
    }
    return text;
}

std::optional<dev_t> parse_number(const std::string& text)
{
    unsigned major_number = 0;
    unsigned minor_number = 0;
    if (std::sscanf(text.c_str(), "%u:%u", &major_number, &minor_number) != 2) {
        return std::nullopt;
    }
    return makedev(major_number, minor_number);
}

// The device number a sysfs directory of a device names in its "dev".
std::optional<dev_t> number_in(const std::string& directory)
{
    const std::optional<std::string> line = first_line(directory + "/dev");
    return line ? parse_number(*line) : std::nullopt;
}

bool exists(const std::string& name)
{
    struct stat status;
    return ::stat(name.c_str(), &status) == 0;
}

// The names in a directory, "." and ".." aside; none when it cannot be read.
std::vector<std::string> entries_of(const std::string& directory)
{
    std::vector<std::string> names;
    DIR* stream = ::opendir(directory.c_str());
    if (stream == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(stream);
    return names;
}

std::optional<struct stat> status_of(const std::string& name)
{
    struct stat status;
    if (name.empty() || name.front() != '/' || ::stat(name.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return status;
}

// The next blank-separated field of a line, from position on.
std::string field(const std::string& line, std::size_t& position)
{
    const std::size_t start = line.find_first_not_of(" \t", position);
    if (start == std::string::npos) {
        position = line.size();
        return {};
    }
    const std::size_t end = std::min(line.size(), line.find_first_of(" \t", start));
    position = end;
    return line.substr(start, end - start);
}

void add_block_device(const std::string& name, std::set<dev_t>& used)
{
    if (const std::optional<struct stat> status = status_of(name); status && S_ISBLK(status->st_mode)) {
        used.insert(status->st_rdev);
    }
}

// The devices the system uses as a whole: mounted (by number, and by the
// device named as the mount's source, since btrfs shows a number of its own)
// or swapped on.
std::set<dev_t> devices_in_use(const DeviceTables& tables)
{
    std::set<dev_t> used;
    const std::string mounts = contents(tables.mounts).value_or("");
    for (std::size_t start = 0; start < mounts.size();) {
        const std::size_t end = std::min(mounts.size(), mounts.find('\n', start));
        const std::string line = mounts.substr(start, end - start);
        start = end + 1;
        std::size_t position = 0;
        field(line, position);  // mount id
        field(line, position);  // parent id
        if (const std::optional<dev_t> number = parse_number(field(line, position))) {
            used.insert(*number);
        }
        if (std::size_t after = line.find(" - "); after != std::string::npos) {
            after += 3;
            field(line, after);  // file system type
            add_block_device(field(line, after), used);
        }
    }
    const std::string swaps = contents(tables.swaps).value_or("");
    for (std::size_t start = 0; start < swaps.size();) {
        const std::size_t end = std::min(swaps.size(), swaps.find('\n', start));
        std::size_t position = start;
        add_block_device(field(swaps.substr(0, end), position), used);
        start = end + 1;
    }
    return used;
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
        const std::string directory = sysfs_of(number);
        if (!exists(directory)) {
            end(StackEnd::unreadable);
        } else {
            stack.in_use = stack.in_use || !entries_of(directory + "/holders").empty();
            if (exists(directory + "/partition")) {
                whole_disk_of(directory);
            } else if (partitions) {
                partitions_of(directory);
            }
            for (const std::string& slave : entries_of(directory + "/slaves")) {
                beneath(number_in(directory + "/slaves/" + slave), true);
            }
            if (exists(directory + "/loop")) {
                backing_file_of(directory);
            }
        }
        path_.pop_back();
    }

private:
    std::string sysfs_of(dev_t number) const
    {
        return tables_.sysfs + "/dev/block/" + std::to_string(major(number)) + ":" + std::to_string(minor(number));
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
    void whole_disk_of(const std::string& partition)
    {
        char* resolved = ::realpath(partition.c_str(), nullptr);
        std::string disk = resolved ? resolved : "";
        std::free(resolved);
        disk.resize(std::min(disk.size(), disk.rfind('/')));
        const std::optional<dev_t> number = disk.empty() ? std::nullopt : number_in(disk);
        if (!number) {
            end(StackEnd::unreadable);
            return;
        }
        if (seen_.count(*number) == 0) {
            beneath(number, false);
        }
    }

    void partitions_of(const std::string& disk)
    {
        for (const std::string& name : entries_of(disk)) {
            if (exists(disk + "/" + name + "/partition")) {
                const std::optional<dev_t> number = number_in(disk + "/" + name);
                if (number && seen_.count(*number) == 0) {
                    beneath(number, false);
                }
            }
        }
    }

    void backing_file_of(const std::string& loop)
    {
        const std::optional<std::string> name = first_line(loop + "/loop/backing_file");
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
        const std::string disks = tables_.sysfs + "/block";
        for (const std::string& disk : entries_of(disks)) {
            const std::optional<std::string> name = first_line(disks + "/" + disk + "/loop/backing_file");
            const std::optional<struct stat> other = name ? status_of(*name) : std::nullopt;
            if (other && other->st_dev == status.st_dev && other->st_ino == status.st_ino) {
                const std::optional<dev_t> number = number_in(disks + "/" + disk);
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
