// The walk down a stack of devices, over sysfs trees made for the test: how
// deep it goes, where it stops, and what it takes in on the way.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "platform/disk_stack.hpp"
#include "scratch_directory.hpp"

namespace {

using annotate::platform::DeviceTables;
using annotate::platform::DiskStack;
using annotate::platform::FileIdentity;
using annotate::platform::FileKind;
using annotate::platform::StackEnd;
using annotate::testing::ScratchDirectory;

namespace fs = std::filesystem;

constexpr unsigned test_major = 250;  // a dynamic major, so no real device is named

dev_t number(unsigned minor_number)
{
    return makedev(test_major, minor_number);
}

FileIdentity device(unsigned minor_number)
{
    FileIdentity identity;
    identity.kind = FileKind::block_device;
    identity.disk = number(minor_number);
    return identity;
}

bool holds(const DiskStack& stack, const FileIdentity& layer)
{
    for (const FileIdentity& each : stack.layers) {
        if (each.same_file_as(layer)) {
            return true;
        }
    }
    return false;
}

// A sysfs tree as the kernel lays it out: each disk a directory under
// devices/, its partitions directories inside it, and dev/block/MAJOR:MINOR
// and block/NAME links to them.
class FakeSystem {
public:
    FakeSystem()
    {
        fs::create_directories(scratch_.file("sys/dev/block"));
        fs::create_directories(scratch_.file("sys/block"));
        fs::create_directories(scratch_.file("sys/devices"));
        scratch_.write("mountinfo", "");
        scratch_.write("swaps", "Filename Type Size Used Priority\n");
        tables_ = {scratch_.file("sys"), scratch_.file("mountinfo"), scratch_.file("swaps")};
    }

    // A whole disk, or a partition of the disk given.
    std::string disk(unsigned minor_number, int partition_of = -1)
    {
        const std::string name = std::string("d").append(std::to_string(minor_number));
        const std::string directory = partition_of < 0 ? "sys/devices/" + name
                                                       : directories_.at(static_cast<unsigned>(partition_of)) + "/" + name;
        fs::create_directories(scratch_.file(directory + "/slaves"));
        fs::create_directories(scratch_.file(directory + "/holders"));
        scratch_.write(directory + "/dev", std::to_string(test_major) + ":" + std::to_string(minor_number) + "\n");
        if (partition_of >= 0) {
            scratch_.write(directory + "/partition", "1\n");
        } else {
            fs::create_directory_symlink(scratch_.file(directory), scratch_.file("sys/block/" + name));
        }
        fs::create_directory_symlink(scratch_.file(directory), scratch_.file("sys/dev/block/" + std::to_string(test_major) +
                                                                             ":" + std::to_string(minor_number)));
        directories_[minor_number] = directory;
        return directory;
    }

    void slave(unsigned upper, unsigned lower)
    {
        fs::create_directory_symlink(scratch_.file(directories_.at(lower)),
                                     scratch_.file(directories_.at(upper) + "/slaves/d" + std::to_string(lower)));
    }

    void backing_file(unsigned loop, const std::string& file)
    {
        fs::create_directories(scratch_.file(directories_.at(loop) + "/loop"));
        scratch_.write(directories_.at(loop) + "/loop/backing_file", file + "\n");
    }

    const ScratchDirectory& scratch() const { return scratch_; }
    const DeviceTables& tables() const { return tables_; }
    DiskStack stack(unsigned minor_number) const { return annotate::platform::stack_of(device(minor_number), tables_); }

private:
    ScratchDirectory scratch_;
    DeviceTables tables_;
    std::map<unsigned, std::string> directories_;
};

TEST(DiskStack, AChainOfDevicesIsFollowedToItsEndOrRefusedBeyondTheDeepest)
{
    for (const unsigned length : {16u, 17u, 40u}) {
        SCOPED_TRACE(length);
        FakeSystem system;
        for (unsigned i = 0; i < length; ++i) {
            system.disk(i);
        }
        for (unsigned i = 0; i + 1 < length; ++i) {
            system.slave(i, i + 1);
        }
        const DiskStack stack = system.stack(0);
        EXPECT_EQ(stack.end, length <= 16 ? StackEnd::bottom : StackEnd::too_deep);
        EXPECT_EQ(stack.layers.size(), std::min(length, 16u));
        EXPECT_FALSE(stack.in_use);
    }
}

// Loop devices over each other's nodes, which the kernel never allows: the
// walk ends in a refusal, not in a loop.
TEST(DiskStack, LoopDevicesOverEachOtherEndInACycle)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the device nodes need root";
    }
    FakeSystem system;
    system.disk(1);
    system.disk(2);
    const std::string first = system.scratch().file("node1");
    const std::string second = system.scratch().file("node2");
    ASSERT_EQ(::mknod(first.c_str(), S_IFBLK | 0600, number(1)), 0) << std::strerror(errno);
    ASSERT_EQ(::mknod(second.c_str(), S_IFBLK | 0600, number(2)), 0) << std::strerror(errno);
    system.backing_file(1, second);
    system.backing_file(2, first);
    const DiskStack stack = system.stack(1);
    EXPECT_EQ(stack.end, StackEnd::cycle);
    EXPECT_TRUE(holds(stack, device(2)));
}

// A partition leads up to its whole disk but not to the disk's other
// partitions; a whole disk leads down to all of them; a device mounted, or
// one another device holds, makes the stack in use.
TEST(DiskStack, PartitionsWholeDisksAndDevicesInUse)
{
    FakeSystem system;
    system.disk(10);
    system.disk(11, 10);
    system.disk(12, 10);
    EXPECT_TRUE(holds(system.stack(11), device(10)));
    EXPECT_FALSE(holds(system.stack(11), device(12)));
    const DiskStack whole = system.stack(10);
    EXPECT_TRUE(holds(whole, device(11)) && holds(whole, device(12)));
    EXPECT_FALSE(whole.in_use);
    EXPECT_EQ(whole.end, StackEnd::bottom);

    system.scratch().write("mountinfo", "30 1 " + std::to_string(test_major) + ":12 / /mnt rw - ext4 /dev/x rw\n");
    EXPECT_TRUE(system.stack(10).in_use);
    EXPECT_FALSE(system.stack(11).in_use);
    system.scratch().write("mountinfo", "");
    fs::create_directory(system.scratch().file("sys/devices/d10/d11/holders/dm-0"));
    EXPECT_TRUE(system.stack(11).in_use);
}

// A loop device's backing file, and every other loop device over the same
// file with what lies beneath that one.
TEST(DiskStack, ABackingFileBringsEveryLoopDeviceOverIt)
{
    FakeSystem system;
    const std::string image = system.scratch().write("image", "bytes");
    system.disk(20);
    system.disk(21);
    system.disk(22, 21);
    system.disk(23);
    system.backing_file(20, image);
    system.backing_file(21, image);
    system.backing_file(23, system.scratch().write("other", "bytes"));
    const DiskStack stack = system.stack(20);
    struct stat status;
    ASSERT_EQ(::stat(image.c_str(), &status), 0);
    FileIdentity file;
    file.kind = FileKind::regular;
    file.volume = status.st_dev;
    file.file = status.st_ino;
    EXPECT_TRUE(holds(stack, file));
    EXPECT_TRUE(holds(stack, device(21)));
    EXPECT_TRUE(holds(stack, device(22))) << "the other loop device's partition";
    EXPECT_FALSE(holds(stack, device(23)));
    EXPECT_EQ(stack.end, StackEnd::bottom);
}

TEST(DiskStack, WhatSysfsDoesNotShowCannotBeTold)
{
    FakeSystem system;
    EXPECT_EQ(system.stack(30).end, StackEnd::unreadable);
    system.disk(31);
    system.backing_file(31, system.scratch().file("gone"));
    EXPECT_EQ(system.stack(31).end, StackEnd::unreadable);
}

TEST(DiskStack, AnyOtherFileIsItsOwnOnlyLayer)
{
    FileIdentity file;
    file.kind = FileKind::regular;
    file.volume = 1;
    file.file = 2;
    const DiskStack stack = annotate::platform::stack_of(file);
    ASSERT_EQ(stack.layers.size(), 1u);
    EXPECT_TRUE(stack.layers.front().same_file_as(file));
    EXPECT_EQ(stack.end, StackEnd::bottom);
}

}  // namespace
