// Block devices stacked on block devices: a loop device over a loop device,
// loop devices over a disk whose partition holds the input's mounted file
// system, and a loop device as the input with its backing file as the
// output. Whatever lies beneath the output, or beneath an input or table
// that is a device, must refuse the run and leave every image and file as it
// was. Run by root, with loop devices from losetup --find.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "process_runner.hpp"
#include "reference_lines.hpp"
#include "system_setup.hpp"
#include "tool_runner.hpp"
#include "tool_test.hpp"
#include "trouble_lines.hpp"

namespace annotate::testing {
namespace {

const std::string reference = reference_line("A001", "05", "000001000.00");
const std::string input = "A001 widget\nB002 gadget\n";

// Whole sectors, or a loop device over the file is empty.
std::string padded(const std::string& bytes)
{
    std::string whole = bytes;
    whole.resize(64 * 1024, '\n');
    return whole;
}

std::string sysfs_number(const std::string& file)
{
    std::ifstream stream(file);
    std::string value;
    std::getline(stream, value);
    return value;
}

class DeviceStack : public ToolTest {
protected:
    // A loop device over the file, kept until the test ends; empty when it
    // cannot be made, and the test is then skipped with the reason.
    const std::string& loop(const std::string& file, const std::vector<std::string>& options = {})
    {
        loops_.push_back(std::make_unique<LoopDevice>(directory_, file, options));
        if (loops_.back()->name().empty() && why_not_.empty()) {
            why_not_ = loops_.back()->why_not();
        }
        return loops_.back()->name();
    }

    ProcessResult run(const std::string& where, const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> command = {tool_executable()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return run_process(where, command);
    }

    std::string why_not_;
    std::vector<std::unique_ptr<LoopDevice>> loops_;
};

// A loop device over a loop device over the input or the table.
TEST_F(DeviceStack, LoopOverALoopOverTheInputOrTableIsRefused)
{
    directory_.write("in.txt", padded(input));
    directory_.write("m-m.dat", padded(reference));
    for (const std::string file : {"in.txt", "m-m.dat"}) {
        SCOPED_TRACE(file);
        const std::string lower = loop(file);
        const std::string upper = lower.empty() ? "" : loop(lower);
        if (upper.empty()) {
            GTEST_SKIP() << why_not_;
        }
        const ProcessResult result = run(directory_.path(), {"in.txt", upper, "4"});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.standard_error,
                  trouble_line("create", "output", upper,
                               std::string("it is a loop device over the ") +
                                   (file == "in.txt" ? "input" : "reference") + " file"));
    }
    EXPECT_TRUE(directory_.read("in.txt") == padded(input)) << "the input changed";
    EXPECT_TRUE(directory_.read("m-m.dat") == padded(reference)) << "the table changed";
}

// A loop device as the input or the table, and the file beneath it as the
// output: writing the file would overwrite what is read.
TEST_F(DeviceStack, FileBeneathAnInputOrTableDeviceIsRefused)
{
    directory_.write("in.txt", padded(input));
    directory_.write("m-m.dat", padded(reference));
    directory_.write("image", padded(input));
    struct Case {
        std::string device_over;  // the file the loop device reads
        bool as_table;            // the device is the table (through a link named m-m.dat), not the input
        std::string output;
    };
    const std::vector<Case> cases = {
        {"image", false, "image"},
        {"in.txt", false, "in.txt"},
        {"image", true, "image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device_over + (c.as_table ? " as the table" : " as the input"));
        const std::string device = loop(c.device_over);
        if (device.empty()) {
            GTEST_SKIP() << why_not_;
        }
        std::filesystem::create_directory(path("run"));
        std::filesystem::create_symlink(c.as_table ? device : path("m-m.dat"), path("run/m-m.dat"));
        const std::string output = path(c.output);
        const ProcessResult result = run(path("run"), {c.as_table ? path("in.txt") : device, output, "4"});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.standard_error,
                  trouble_line("create", "output", output,
                               std::string("the ") + (c.as_table ? "reference" : "input") +
                                   " file is a device stacked over it"));
        std::filesystem::remove_all(path("run"));
        loops_.pop_back();
    }
    EXPECT_TRUE(directory_.read("image") == padded(input)) << "the image changed";
    EXPECT_TRUE(directory_.read("in.txt") == padded(input)) << "the input changed";
    EXPECT_TRUE(directory_.read("m-m.dat") == padded(reference)) << "the table changed";
}

// A disk image whose partition holds the input's mounted file system, and a
// second device over the same bytes: over the partition's range of the
// image, over the partition itself, over the whole image.
TEST_F(DeviceStack, DevicesOverTheDiskOfAMountedInputAreRefused)
{
    const MountedImage image(directory_, path("disk.img"), "mnt", {{"in.txt", input}, {"m-m.dat", reference}},
                             ImageLayout::ext4_in_partition);
    if (!image.mounted()) {
        GTEST_SKIP() << image.why_not();
    }
    const std::string disk = std::filesystem::path(image.device()).filename();
    const std::string partition = "/sys/block/" + disk + "/" + disk + "p1/";
    const std::string start = std::to_string(std::stoull(sysfs_number(partition + "start")) * 512);
    const std::string size = std::to_string(std::stoull(sysfs_number(partition + "size")) * 512);
    const std::string before = bytes_of(path("disk.img"));
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {"the partition's range of the image", path("disk.img"), {"--offset", start, "--sizelimit", size}},
        {"the partition", image.file_system_device(), {}},
        {"the whole image", path("disk.img"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string device = loop(c.file, c.options);
        if (device.empty()) {
            GTEST_SKIP() << why_not_;
        }
        const ProcessResult result = run(path("mnt"), {"in.txt", device, "4"});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.standard_error,
                  trouble_line("create", "output", device, "it holds the file system of the input file"));
        loops_.pop_back();
    }
    EXPECT_TRUE(bytes_of(path("disk.img")) == before) << "the disk changed";
}

// A partition and its whole disk, neither mounted nor held: the one as input,
// the other as output, each way round.
TEST_F(DeviceStack, PartitionAndItsWholeDiskNamedAsInputAndOutputAreRefused)
{
    const MountedImage image(directory_, path("disk.img"), "unused", {{"in.txt", input}},
                             ImageLayout::ext4_in_partition, false);
    if (!image.ready()) {
        GTEST_SKIP() << image.why_not();
    }
    directory_.write("m-m.dat", reference);
    const std::string before = bytes_of(path("disk.img"));
    const std::string disk = image.device();
    const std::string partition = image.file_system_device();
    for (const auto& [in, out] : {std::pair{partition, disk}, std::pair{disk, partition}}) {
        SCOPED_TRACE(in + " as input, " + out + " as output");
        const ProcessResult result = run(directory_.path(), {in, out, "4"});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.standard_error,
                  trouble_line("create", "output", out, "it is a device stacked over the input file"));
    }
    EXPECT_TRUE(bytes_of(path("disk.img")) == before) << "the disk changed";
}

// The image that holds the input's mounted file system, as the output: the
// whole image, and a partitioned one whose partition holds it.
TEST_F(DeviceStack, ImageOfTheInputsMountedFileSystemIsRefused)
{
    for (const ImageLayout layout : {ImageLayout::ext4, ImageLayout::ext4_in_partition}) {
        SCOPED_TRACE(layout == ImageLayout::ext4 ? "whole image" : "partition");
        ScratchDirectory scratch;
        const MountedImage image(scratch, scratch.file("disk.img"), "mnt", {{"in.txt", input}, {"m-m.dat", reference}},
                                 layout);
        if (!image.mounted()) {
            GTEST_SKIP() << image.why_not();
        }
        const std::string before = bytes_of(scratch.file("disk.img"));
        const ProcessResult result = run(scratch.file("mnt"), {"in.txt", "../disk.img", "4"});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.standard_error,
                  trouble_line("create", "output", "../disk.img", "it holds the file system of the input file"));
        EXPECT_TRUE(bytes_of(scratch.file("disk.img")) == before) << "the image changed";
    }
}

}  // namespace
}  // namespace annotate::testing
