#pragma once

// What the tests as root set up on the system, each undone when dropped:
// loop devices, file systems mounted from them, and users.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "process_runner.hpp"
#include "scratch_directory.hpp"

namespace annotate::testing {

// Every byte of a file or device, by its full name; empty when it cannot be read.
std::string bytes_of(const std::string& name);

// A command run when dropped, once armed: the undoing of a setup step.
class Undo {
public:
    Undo() = default;
    ~Undo();
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;

    void arm(std::vector<std::string> command) { command_ = std::move(command); }

private:
    std::vector<std::string> command_;
};

// A loop device over a file of the scratch directory (losetup --find, so
// that devices in use by others are never taken), detached when dropped; set
// up only by root, where losetup is there and works. options go to losetup
// as they are: --partscan, --offset, --sizelimit.
class LoopDevice {
public:
    LoopDevice(const ScratchDirectory& directory, const std::string& file, const std::vector<std::string>& options = {});

    const std::string& name() const { return name_; }
    const std::string& why_not() const { return why_not_; }

private:
    std::string name_;
    std::string why_not_;
    Undo detach_;
};

// The file systems an image is made with.
enum class ImageLayout {
    ext4,               // the whole image
    btrfs,              // the whole image; its files have device numbers of their own
    ext4_in_partition,  // the first partition of a partitioned image
};

// A file system made on a loop device over the image, holding the files
// given, and mounted read-only at the mount point (unless mount is false),
// so that only a write of the tool could change the device; unmounted and
// detached when dropped. ready() once it is made, and mounted if asked.
// device() is the whole loop device, file_system_device() the one the file
// system is on: the partition's node, made in the scratch directory, where
// there is one.
class MountedImage {
public:
    using Files = std::vector<std::pair<std::string, std::string>>;

    MountedImage(const ScratchDirectory& directory, const std::string& image, const std::string& mount_point,
                 const Files& files, ImageLayout layout = ImageLayout::ext4, bool mount = true);

    bool mounted() const { return mounted_; }
    bool ready() const { return ready_; }
    const std::string& device() const { return loop_->name(); }
    const std::string& file_system_device() const { return file_system_device_; }
    const std::string& why_not() const { return why_not_; }

private:
    bool make_partition_table(const ScratchDirectory& directory, const std::string& image);
    bool make_partition_node(const ScratchDirectory& directory);

    std::string mount_point_;
    std::unique_ptr<LoopDevice> loop_;
    std::string file_system_device_;
    bool mounted_ = false;
    bool ready_ = false;
    std::string why_not_;
    Undo unmount_;
};

// A user made for the test with useradd, removed with userdel when dropped.
class TestUser {
public:
    explicit TestUser(const std::string& name);

    bool made() const { return made_; }
    const std::string& why_not() const { return why_not_; }
    UserIds ids() const { return ids_; }

private:
    std::string why_not_;
    UserIds ids_;
    bool made_ = false;
    Undo remove_;
};

}  // namespace annotate::testing
