// The tool in a hostile environment: refusals that must leave no file behind,
// closed standard descriptors, a memory limit, a file-size limit, devices
// named twice and file names full of control bytes. Each run must end with
// one clear message and status 2, or succeed, and lose nothing it wrote.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "process_runner.hpp"
#include "reference_lines.hpp"
#include "system_setup.hpp"
#include "tool_runner.hpp"
#include "tool_test.hpp"
#include "trouble_lines.hpp"

namespace annotate::testing {
namespace {

constexpr std::size_t mib = 1024 * 1024;

const std::string reference = reference_line("A001", "05", "000001000.00");
const std::string input = "A001 widget\nB002 gadget\n";
const std::string annotated_output = "A001 widget 1200.0\r\nB002 gadget\r\n";
const std::string unchanged_output = "A001 widget\r\nB002 gadget\r\n";

// Makes and enters, one relative level at a time, a working directory whose
// full name is longer than PATH_MAX, so that no call can be given its full
// name; on leaving, empties and removes it the same way and goes back.
class DeepWorkingDirectory {
public:
    static constexpr int levels = 22;
    static constexpr std::size_t level_length = 200;

    explicit DeepWorkingDirectory(const std::string& top) : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (previous_ < 0 || ::chdir(top.c_str()) != 0) {
            return;
        }
        const std::string level(level_length, 'd');
        while (depth_ < levels && ::mkdir(level.c_str(), 0700) == 0 && ::chdir(level.c_str()) == 0) {
            ++depth_;
        }
    }

    ~DeepWorkingDirectory()
    {
        if (depth_ > 0) {
            std::error_code ignored;
            for (const auto& entry : std::filesystem::directory_iterator(".", ignored)) {
                std::filesystem::remove(entry.path(), ignored);
            }
        }
        const std::string level(level_length, 'd');
        for (; depth_ > 0; --depth_) {
            if (::chdir("..") != 0 || ::rmdir(level.c_str()) != 0) {
                break;
            }
        }
        if (previous_ >= 0) {
            [[maybe_unused]] const int back = ::fchdir(previous_);
            ::close(previous_);
        }
    }

    DeepWorkingDirectory(const DeepWorkingDirectory&) = delete;
    DeepWorkingDirectory& operator=(const DeepWorkingDirectory&) = delete;

    bool entered() const { return depth_ == levels; }

private:
    int previous_;
    int depth_ = 0;
};

class HostileEnvironment : public ToolTest {
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        directory_.write("in.txt", input);
    }

    ProcessResult run(const std::vector<std::string>& arguments, const ChildEnvironment& environment = {})
    {
        std::vector<std::string> command = {tool_executable()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return run_process(directory_.path(), command, environment);
    }
};

TEST_F(HostileEnvironment, OutputThatATableLinkWouldNameIsRefusedAndLeavesNoFile)
{
    std::filesystem::create_symlink("target", path("m-m.dat"));
    const ProcessResult refused = run({"in.txt", "target", "4"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.standard_error,
              trouble_line("create", "output", "target", "it is the same file as the reference file"));
    EXPECT_FALSE(std::filesystem::exists(path("target")));
    EXPECT_TRUE(std::filesystem::is_symlink(path("m-m.dat"))) << "the link itself must stay";

    // The same through a link as the output's name: the file it names goes again.
    std::filesystem::create_symlink("target", path("out-link"));
    const ProcessResult through_link = run({"in.txt", "out-link", "4"});
    EXPECT_EQ(through_link.status, 2);
    EXPECT_FALSE(std::filesystem::exists(path("target")));
    EXPECT_TRUE(std::filesystem::is_symlink(path("out-link")));
}

// The refusal above where the working directory's full name is longer than
// PATH_MAX: the table the run created goes, the link that named it stays.
TEST_F(HostileEnvironment, RefusalInADirectoryDeeperThanPathMaxLeavesTheLinkAsItWas)
{
    ASSERT_GT(directory_.path().size() + DeepWorkingDirectory::levels * (DeepWorkingDirectory::level_length + 1),
              std::size_t{PATH_MAX});
    DeepWorkingDirectory deep(directory_.path());
    ASSERT_TRUE(deep.entered());
    std::ofstream("input.txt", std::ios::binary) << input;
    ASSERT_EQ(::symlink("m-m.dat", "dang"), 0);

    const ProcessResult refused = run_process(".", {tool_executable(), "input.txt", "dang", "4"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.standard_error,
              trouble_line("create", "output", "dang", "it is the same file as the reference file"));
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status("dang"))) << "the link must stay";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status("m-m.dat")));

    const ProcessResult next = run_process(".", {tool_executable(), "input.txt", "out.txt", "4"});
    EXPECT_EQ(next.status, 2);
    EXPECT_EQ(next.standard_error, trouble_line("open", "reference", "m-m.dat", ENOENT));
}

// Every combination of closed standard descriptors: messages go to standard
// error when it is open and never into the output, which holds the lines.
TEST_F(HostileEnvironment, ClosedStandardDescriptorsNeverReceiveTheRunsFiles)
{
    for (int closed = 0; closed < 8; ++closed) {
        SCOPED_TRACE(::testing::Message() << "closed descriptors mask " << closed);
        ChildEnvironment environment;
        for (int descriptor = 0; descriptor < 3; ++descriptor) {
            if ((closed & (1 << descriptor)) != 0) {
                environment.closed_descriptors.push_back(descriptor);
            }
        }
        std::filesystem::remove(path("out.txt"));
        const ProcessResult result = run({"in.txt", "out.txt", "4"}, environment);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(directory_.read("out.txt"), unchanged_output);
        EXPECT_EQ(result.standard_output, "");
        std::string expected_error;
        if ((closed & 4) == 0) {
            expected_error = trouble_line("open", "reference", "m-m.dat", ENOENT);
        }
        EXPECT_EQ(result.standard_error, expected_error);
    }
}

// An empty name stands for no file, as the system and the shell say.
TEST_F(HostileEnvironment, EmptyOutputNameIsNoSuchFile)
{
    directory_.write("m-m.dat", reference);
    const ProcessResult result = run({"in.txt", "", "4"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standard_error, trouble_line("create", "output", "", ENOENT));
}

TEST_F(HostileEnvironment, DevicesNamedTwiceAreNotRefused)
{
    directory_.write("m-m.dat", reference);
    const ProcessResult result = run({"/dev/null", "/dev/null", "4"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_error, "");
}

// A block device written as its own input would be read back as it is
// overwritten, and the longer lines overtake the reads: it is refused like a
// regular file, by the device it stands for, whatever node names it.
TEST_F(HostileEnvironment, BlockDeviceNamedAsInputOrTableAndOutputIsRefusedAndUnchanged)
{
    std::string image;
    while (image.size() < 256 * 1024) {
        image += "A001 line\n";
    }
    image.resize(256 * 1024);  // a device is whole sectors long
    directory_.write("image", image);
    const LoopDevice loop(directory_, "image");
    if (loop.name().empty()) {
        GTEST_SKIP() << loop.why_not();
    }
    // A second node of the same device, and a link to the first.
    struct stat device;
    ASSERT_EQ(::stat(loop.name().c_str(), &device), 0);
    ASSERT_TRUE(S_ISBLK(device.st_mode));
    ASSERT_EQ(::mknod(path("node").c_str(), S_IFBLK | 0600, device.st_rdev), 0) << std::strerror(errno);
    std::filesystem::create_symlink(loop.name(), path("link"));

    struct Case {
        std::string table;  // what m-m.dat is: "" for a table of its own
        std::vector<std::string> arguments;
        std::string same_as;
    };
    const std::vector<Case> cases = {
        {"", {loop.name(), loop.name(), "4"}, "input"},
        {"", {"node", loop.name(), "4"}, "input"},
        {"", {loop.name(), "link", "4"}, "input"},
        {"node", {"in.txt", loop.name(), "4"}, "reference"},
        {"link", {"in.txt", "node", "4"}, "reference"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1] + ", table " + c.table);
        std::filesystem::remove(path("m-m.dat"));
        if (c.table.empty()) {
            directory_.write("m-m.dat", reference);
        } else {
            std::filesystem::create_hard_link(path(c.table), path("m-m.dat"));
        }
        const ProcessResult result = run(c.arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.standard_error,
                  trouble_line("create", "output", c.arguments[1], "it is the same file as the " + c.same_as + " file"));
        EXPECT_TRUE(bytes_of(loop.name()) == image) << "the device changed";
    }
    EXPECT_TRUE(directory_.read("image") == image) << "the file under the device changed";
}

// An image with in.txt and m-m.dat, mounted.
MountedImage image_with_files(const ScratchDirectory& directory, ImageLayout layout = ImageLayout::ext4)
{
    return MountedImage(directory, directory.file("fs.img"), "mnt", {{"in.txt", input}, {"m-m.dat", reference}}, layout);
}

// The disk that holds the input's or the table's file system is refused as
// the output as the file itself is: writing it would overwrite them.
TEST_F(HostileEnvironment, BlockDeviceHoldingTheInputsOrTablesFileSystemIsRefused)
{
    const MountedImage image = image_with_files(directory_);
    if (!image.mounted()) {
        GTEST_SKIP() << image.why_not();
    }
    const std::string before = bytes_of(directory_.file("fs.img"));
    struct Case {
        std::string directory;  // where the tool runs
        std::string input;
        std::string holds;
    };
    const std::vector<Case> cases = {
        {path("mnt"), "in.txt", "input"},
        {directory_.path(), "mnt/in.txt", "input"},
        {path("mnt"), path("in.txt"), "reference"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("in " + c.directory + ": " + c.input);
        const ProcessResult result = run_process(c.directory, {tool_executable(), c.input, image.device(), "4"});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.standard_error, trouble_line("create", "output", image.device(),
                                                      "it holds the file system of the " + c.holds + " file"));
    }
    EXPECT_TRUE(bytes_of(directory_.file("fs.img")) == before) << "the device changed";
}

// A disk that a mounted file system uses, where no device number shows it:
// btrfs gives its files device numbers of their own, and a file system in a
// partition is on another device than the whole disk. The stack beneath the
// disk and the exclusive open refuse both, and the disk stays as it was.
class DiskInUse : public HostileEnvironment, public ::testing::WithParamInterface<ImageLayout> {};

TEST_P(DiskInUse, IsRefusedAndUnchanged)
{
    const MountedImage image = image_with_files(directory_, GetParam());
    if (!image.mounted()) {
        GTEST_SKIP() << image.why_not();
    }
    const std::string before = bytes_of(directory_.file("fs.img"));
    // The whole disk of a partition shows its partition, which holds the
    // input's file system; btrfs shows only that it is mounted.
    const ProcessResult result = run_process(path("mnt"), {tool_executable(), "in.txt", image.device(), "4"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standard_error,
              trouble_line("create", "output", image.device(),
                           GetParam() == ImageLayout::btrfs ? "it is a disk in use by the system"
                                                            : "it holds the file system of the input file"));
    if (image.file_system_device() != image.device()) {
        const ProcessResult partition =
            run_process(path("mnt"), {tool_executable(), "in.txt", image.file_system_device(), "4"});
        EXPECT_EQ(partition.status, 2);
        EXPECT_EQ(partition.standard_error, trouble_line("create", "output", image.file_system_device(),
                                                         "it holds the file system of the input file"));
    }
    EXPECT_TRUE(bytes_of(directory_.file("fs.img")) == before) << "the disk changed";
}

INSTANTIATE_TEST_SUITE_P(Layouts, DiskInUse, ::testing::Values(ImageLayout::btrfs, ImageLayout::ext4_in_partition),
                         [](const auto& test) {
                             return std::string(test.param == ImageLayout::btrfs ? "btrfs" : "ext4_in_a_partition");
                         });

// A loop device reads and writes a file: over the input or the table, it is
// that file under another name.
TEST_F(HostileEnvironment, LoopDeviceOverTheInputOrTableIsRefused)
{
    std::string padded = input;
    padded.resize(64 * 1024, '\n');  // whole sectors, or the device is empty
    std::string table = reference;
    table.resize(64 * 1024, '\n');
    directory_.write("in.txt", padded);
    directory_.write("m-m.dat", table);
    for (const char* file : {"in.txt", "m-m.dat"}) {
        SCOPED_TRACE(file);
        const LoopDevice loop(directory_, file);
        if (loop.name().empty()) {
            GTEST_SKIP() << loop.why_not();
        }
        const ProcessResult result = run({"in.txt", loop.name(), "4"});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.standard_error,
                  trouble_line("create", "output", loop.name(),
                               std::string("it is a loop device over the ") +
                                   (file == std::string("in.txt") ? "input" : "reference") + " file"));
    }
    EXPECT_TRUE(directory_.read("in.txt") == padded) << "the input changed";
    EXPECT_TRUE(directory_.read("m-m.dat") == table) << "the table changed";
}

TEST_F(HostileEnvironment, ControlBytesInFileNamesAreEscapedInMessages)
{
    struct Case {
        std::string name;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"missing\nsecond line", "missing\\nsecond line"},
        {"esc\x1B[31mred", "esc\\x1B[31mred"},
        {"tab\there\rreturn", "tab\\there\\rreturn"},
        {"back\\slash", "back\\\\slash"},
        {"del\x7F\x01", "del\\x7F\\x01"},
        {"\xE6\x97\xA5\xE6\x9C\xAC utf-8 and \x93\xFA\x96\x7B shift_jis", "\xE6\x97\xA5\xE6\x9C\xAC utf-8 and \x93\xFA\x96\x7B shift_jis"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const ProcessResult result = run({c.name, "out.txt", "4"});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.standard_error, trouble_line("open", "input", c.shown, ENOENT));
    }
}

TEST_F(HostileEnvironment, FileSizeLimitShowsAsAFailedWrite)
{
    directory_.write("m-m.dat", reference);
    std::string big_input;
    while (big_input.size() < 200 * 1024) {
        big_input += input;
    }
    directory_.write("in.txt", big_input);
    ChildEnvironment environment;
    environment.file_size_limit = 100 * 1024;
    const ProcessResult result = run({"in.txt", "out.txt", "4"}, environment);
    EXPECT_EQ(result.signal, 0) << "ended by a signal";
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standard_error, trouble_line("write", "output", "out.txt", EFBIG));
    const std::string output = directory_.read("out.txt");
    EXPECT_EQ(output.size(), environment.file_size_limit);
    std::string whole_output;
    while (whole_output.size() < output.size()) {
        whole_output += annotated_output;
    }
    EXPECT_EQ(output, whole_output.substr(0, output.size())) << "not a prefix of the output";
}

TEST_F(HostileEnvironment, RunningOutOfMemoryKeepsTheFinishedLines)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit allows";
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit allows";
#endif
#endif
    // With the largest key length a key is its whole line, so the table line
    // is its own key; the long line's key then needs more memory than there is.
    directory_.write("m-m.dat", reference);
    std::string lines;
    std::string expected;
    for (int i = 0; i < 5; ++i) {
        lines += reference;
        expected += reference.substr(0, reference.size() - 1) + " 1200.0\r\n";
    }
    directory_.write("in.txt", lines + "A001" + std::string(96 * mib, 'x') + "\n");

    ChildEnvironment environment;
    environment.address_space_limit = 64 * mib;
    const ProcessResult result = run({"in.txt", "out.txt", "2147483647"}, environment);
    EXPECT_EQ(result.signal, 0) << "ended by a signal";
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standard_error, "annotate: out of memory\r\n");
    const std::string output = directory_.read("out.txt");
    EXPECT_EQ(output.substr(0, expected.size()), expected);
    EXPECT_LT(output.size(), expected.size() + 96 * mib) << "the long line cannot have been finished";
}

}  // namespace
}  // namespace annotate::testing
