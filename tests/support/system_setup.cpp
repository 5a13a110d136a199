/*
 * Sets up loop devices, file systems and users by running the system's own tools. A tool that
 * fails leaves its reason in why_not() instead of throwing, so a caller checks the object before
 * using it. Each undo command is armed only after its step has succeeded, so nothing is undone
 * that was not done here. MountedImage relies on members being destroyed in reverse order: the
 * unmount runs before the loop device is detached.
 */
#include "system_setup.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace annotate::testing {

namespace {

constexpr std::uintmax_t mib = 1024 * 1024;

}  // namespace

std::string bytes_of(const std::string& name)
{
    std::ifstream stream(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

Undo::~Undo()
{
    if (!command_.empty()) {
        // Run from "/", so that the undoing does not depend on the scratch directory still being
        // there.
        run_process("/", command_);
    }
}

LoopDevice::LoopDevice(const ScratchDirectory& directory, const std::string& file,
                       const std::vector<std::string>& options)
{
    if (::geteuid() != 0) {
        why_not_ = "loop devices need root";
        return;
    }
    if (!program_on_path("losetup")) {
        why_not_ = "losetup is not installed";
        return;
    }
    // --show makes losetup print the device it picked, which is how the name is learned below.
    std::vector<std::string> command = {"losetup", "--find", "--show"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(file);
    const ProcessResult attached = run_process(directory.path(), command);
    if (attached.status != 0 || attached.standard_output.empty()) {
        why_not_ = "losetup cannot attach a loop device here: " + attached.standard_error;
        return;
    }
    // "/dev/loop3\n" becomes "/dev/loop3"; without a line feed the whole output is kept.
    name_ = attached.standard_output.substr(0, attached.standard_output.find('\n'));
    detach_.arm({"losetup", "--detach", name_});
}

// Any early return leaves ready_ false, and the destructors undo what was done up to then. Give
// image as a full name: it is created from the test's working directory, but the tools open it
// from the scratch directory. device() needs loop_, which is null until the attaching step.
MountedImage::MountedImage(const ScratchDirectory& directory, const std::string& image,
                           const std::string& mount_point, const Files& files, ImageLayout layout, bool mount)
    : mount_point_(directory.file(mount_point))
{
    const bool btrfs = layout == ImageLayout::btrfs;
    const std::string mkfs = btrfs ? "mkfs.btrfs" : "mkfs.ext4";
    if (!program_on_path(mkfs) || !program_on_path("mount")) {
        why_not_ = mkfs + " or mount is not installed";
        return;
    }
    std::filesystem::create_directory(directory.file("files"));
    for (const auto& [name, bytes] : files) {
        directory.write("files/" + name, bytes);
    }
    // The smallest that mkfs.btrfs takes, and room for a partition table.
    std::ofstream(image, std::ios::binary).close();
    std::filesystem::resize_file(image, btrfs ? 120 * mib : 8 * mib);
    // The table has to be in the image before losetup attaches it, so that --partscan finds the
    // partition.
    if (layout == ImageLayout::ext4_in_partition && !make_partition_table(directory, image)) {
        return;
    }
    const std::vector<std::string> scan = {"--partscan"};
    loop_ = std::make_unique<LoopDevice>(directory, image,
                                         layout == ImageLayout::ext4_in_partition ? scan : std::vector<std::string>{});
    if (loop_->name().empty()) {
        why_not_ = loop_->why_not();
        return;
    }
    file_system_device_ = loop_->name();
    if (layout == ImageLayout::ext4_in_partition && !make_partition_node(directory)) {
        return;
    }
    // The tools fill the file system from "files" while making it, so it need not be mounted
    // writable first. The name is relative because the command runs in the scratch directory.
    const std::vector<std::string> make =
        btrfs ? std::vector<std::string>{"mkfs.btrfs", "-q", "-f", "-r", "files", file_system_device_}
              : std::vector<std::string>{"mkfs.ext4", "-q", "-F", "-d", "files", file_system_device_};
    const ProcessResult made = run_process(directory.path(), make);
    if (made.status != 0) {
        why_not_ = mkfs + " cannot make a file system here: " + made.standard_error;
        return;
    }
    if (!mount) {
        ready_ = true;
        return;
    }
    std::filesystem::create_directory(mount_point_);
    // Even a read-only ext4 mount may replay the journal and so write to the device; noload
    // prevents that.
    const std::vector<std::string> command =
        btrfs ? std::vector<std::string>{"mount", "-t", "btrfs", "-o", "ro", file_system_device_, mount_point_}
              : std::vector<std::string>{"mount", "-t", "ext4", "-o", "ro,noload", file_system_device_, mount_point_};
    const ProcessResult mounted = run_process("/", command);
    if (mounted.status != 0) {
        why_not_ = "the image cannot be mounted here: " + mounted.standard_error;
        return;
    }
    mounted_ = true;
    ready_ = true;
    unmount_.arm({"umount", mount_point_});
}

bool MountedImage::make_partition_table(const ScratchDirectory& directory, const std::string& image)
{
    if (!program_on_path("sfdisk")) {
        why_not_ = "sfdisk is not installed";
        return false;
    }
    directory.write("partitions", "start=2048, type=83\n");
    // The shell is there for the redirection, since run_process gives the command /dev/null as its
    // input. The image name arrives as $0, quoted, so blanks in it do no harm.
    const ProcessResult made = run_process(directory.path(), {"sh", "-c", "sfdisk -q \"$0\" < partitions", image});
    if (made.status != 0) {
        why_not_ = "sfdisk cannot write a partition table here: " + made.standard_error;
        return false;
    }
    return true;
}

// The first partition's node, from its device number in sysfs: a machine
// without udev makes none in /dev. partx adds the partition where the kernel
// has not read the table yet.
bool MountedImage::make_partition_node(const ScratchDirectory& directory)
{
    // For /dev/loop3 this is "loop3", and the number file is /sys/block/loop3/loop3p1/dev.
    const std::string disk = std::filesystem::path(loop_->name()).filename();
    const std::string number_file = "/sys/block/" + disk + "/" + disk + "p1/dev";
    if (!std::filesystem::exists(number_file) && program_on_path("partx")) {
        run_process("/", {"partx", "--add", loop_->name()});
    }
    std::ifstream numbers(number_file);
    unsigned major_number = 0;
    unsigned minor_number = 0;
    char colon = 0;
    // A line "259:1" gives major 259 and minor 1; a missing file fails the first read and ends
    // here too.
    if (!(numbers >> major_number >> colon >> minor_number) || colon != ':') {
        why_not_ = "the kernel shows no partition of " + loop_->name();
        return false;
    }
    file_system_device_ = directory.file("partition");
    // From here on mkfs and mount work on this node instead of the whole loop device.
    if (::mknod(file_system_device_.c_str(), S_IFBLK | 0600, makedev(major_number, minor_number)) != 0) {
        why_not_ = std::string("cannot make the partition's node: ") + std::strerror(errno);
        return false;
    }
    return true;
}

TestUser::TestUser(const std::string& name)
{
    const ProcessResult made = run_process(
        "/", {"useradd", "--system", "--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin", name});
    // useradd also fails when the name is already taken; userdel is then not armed, so a user that
    // was there before is not removed.
    const passwd* entry = made.status == 0 ? ::getpwnam(name.c_str()) : nullptr;
    if (entry == nullptr) {
        why_not_ = "useradd cannot make the user " + name + ": " + made.standard_error;
        return;
    }
    // The entry lies in storage that a later getpwnam may overwrite, so the numbers are copied out
    // at once.
    ids_ = {entry->pw_uid, entry->pw_gid};
    made_ = true;
    remove_.arm({"userdel", name});
}

}  // namespace annotate::testing
