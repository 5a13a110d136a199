/*
 * Drives File against real files: bytes written come back unchanged, opening for writing leaves
 * the old content until make_empty, and a move hands the open file over. The opening functions
 * return a File and report failure through the SystemError passed in. That error tests as true
 * when something went wrong, so EXPECT_FALSE around a call means the call succeeded. Tests that
 * rely on errno values, links or /dev/full are left out on Windows.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "../support/scratch_files.hpp"
#include "platform/file_access.hpp"

namespace {

using annotate::platform::File;
using annotate::platform::FileIdentity;
using annotate::platform::ReadResult;
using annotate::platform::SystemError;
using annotate::testing::ScratchFiles;

// Seven and 256 share no factor, so 256 bytes in a row hold each value once: index 1 gives 7,
// index 36 gives 252 and index 37 wraps round to 3.
std::string every_byte_value_repeated(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 7 % 256);
    }
    return bytes;
}

std::string read_to_end(File& file)
{
    std::string content;
    char chunk[300];
    for (;;) {
        const ReadResult result = file.read_some(chunk, sizeof chunk);
        // ASSERT macros return without a value and do not compile in a function that returns a
        // string, so a failure is recorded here and the loop is left below.
        EXPECT_FALSE(result.error) << annotate::platform::describe(result.error);
        EXPECT_LE(result.count, sizeof chunk);
        // A count below the chunk size does not end the loop, since a read may give fewer bytes
        // than asked for; zero bytes or an error does.
        if (result.count == 0 || result.error) {
            return content;
        }
        content.append(chunk, result.count);
    }
}

FileIdentity identity_of_open(const std::string& name)
{
    SystemError error;
    File file = File::open_existing_for_reading(name.c_str(), error);
    EXPECT_FALSE(error) << name;
    const FileIdentity identity = file.identity(error);
    EXPECT_FALSE(error) << name;
    return identity;
}

TEST(FileAccess, WrittenBytesReadBackUnchanged)
{
    ScratchFiles scratch;
    const std::string name = scratch.name("data");
    // 5000 bytes need at least 17 reads of 300. As 300 is no multiple of the pattern's 256, full
    // chunks joined in the wrong order would not compare equal.
    const std::string bytes = every_byte_value_repeated(5000);

    SystemError error;
    File writer = File::open_for_writing(name.c_str(), error);
    ASSERT_FALSE(error);
    ASSERT_TRUE(writer.is_open());
    EXPECT_FALSE(writer.write_all(bytes.data(), bytes.size()));
    EXPECT_FALSE(writer.close());
    EXPECT_FALSE(writer.is_open());

    File reader = File::open_existing_for_reading(name.c_str(), error);
    ASSERT_FALSE(error);
    EXPECT_EQ(read_to_end(reader), bytes);
    // At the end every further read yields nothing, without an error.
    char byte;
    const ReadResult after_end = reader.read_some(&byte, 1);
    EXPECT_EQ(after_end.count, 0u);
    EXPECT_FALSE(after_end.error);
}

TEST(FileAccess, OpenForWritingKeepsTheContentUntilMadeEmpty)
{
    ScratchFiles scratch;
    const std::string name = scratch.write("kept", "old content, longer than the new one");

    SystemError error;
    File writer = File::open_for_writing(name.c_str(), error);
    ASSERT_FALSE(error);
    EXPECT_EQ(scratch.read("kept"), "old content, longer than the new one");

    // The old text has 36 characters and the new one 3, so without this step the file would keep a
    // tail of old text behind the new bytes.
    EXPECT_FALSE(writer.make_empty());
    EXPECT_EQ(scratch.read("kept"), "");
    EXPECT_FALSE(writer.write_all("new", 3));
    EXPECT_FALSE(writer.close());
    EXPECT_EQ(scratch.read("kept"), "new");
}

TEST(FileAccess, OpenForWritingCreatesAMissingFile)
{
    ScratchFiles scratch;
    SystemError error;
    File writer = File::open_for_writing(scratch.name("fresh").c_str(), error);
    ASSERT_FALSE(error);
    EXPECT_FALSE(writer.close());
    EXPECT_TRUE(std::filesystem::is_regular_file(scratch.name("fresh")));
    EXPECT_EQ(scratch.read("fresh"), "");
}

TEST(FileAccess, MovingHandsTheOpenFileOver)
{
    ScratchFiles scratch;
    const std::string name = scratch.write("moved", "abc");
    SystemError error;
    File first = File::open_existing_for_reading(name.c_str(), error);
    ASSERT_FALSE(error);

    File second = std::move(first);
    // The source must give up the file: if both objects counted it as open, both could close the
    // same descriptor.
    EXPECT_FALSE(first.is_open());
    ASSERT_TRUE(second.is_open());
    File third;
    third = std::move(second);
    EXPECT_FALSE(second.is_open());
    EXPECT_EQ(read_to_end(third), "abc");
}

#ifndef _WIN32

TEST(FileAccessPosix, MissingFileGivesNoSuchFile)
{
    ScratchFiles scratch;
    SystemError error;
    const File file = File::open_existing_for_reading(scratch.name("missing").c_str(), error);
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_EQ(annotate::platform::describe(error), "No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(scratch.name("missing"))) << "opening for reading created it";
}

TEST(FileAccessPosix, ReadingADirectoryFailsWithIsADirectory)
{
    ScratchFiles scratch;
    SystemError error;
    // POSIX lets a directory be opened for reading, so this has to succeed; the error comes with
    // the first read.
    File directory = File::open_existing_for_reading(scratch.path().string().c_str(), error);
    ASSERT_FALSE(error);
    char byte;
    const ReadResult result = directory.read_some(&byte, 1);
    EXPECT_EQ(result.count, 0u);
    EXPECT_EQ(result.error.code, EISDIR);
    EXPECT_EQ(result.error.code, annotate::platform::directory_error().code);
}

TEST(FileAccessPosix, IdentityFollowsTheFileNotTheName)
{
    ScratchFiles scratch;
    const std::string original = scratch.write("original", "x");
    // The content equals the original's, so a comparison of bytes could not tell the two files
    // apart.
    const std::string other = scratch.write("other", "x");
    const std::string hard_link = scratch.name("hard");
    const std::string symbolic_link = scratch.name("symbolic");
    std::filesystem::create_hard_link(original, hard_link);
    std::filesystem::create_symlink(original, symbolic_link);

    const FileIdentity of_original = identity_of_open(original);
    EXPECT_EQ(of_original.kind, annotate::platform::FileKind::regular);
    EXPECT_TRUE(identity_of_open(hard_link).same_file_as(of_original));
    EXPECT_TRUE(identity_of_open(symbolic_link).same_file_as(of_original));
    EXPECT_FALSE(identity_of_open(other).same_file_as(of_original));

    // Both lookups below fill this one variable, so the second has to replace what the first left
    // in it.
    FileIdentity by_name;
    ASSERT_TRUE(annotate::platform::identity_of(symbolic_link.c_str(), by_name));
    EXPECT_TRUE(by_name.same_file_as(of_original));
    ASSERT_TRUE(annotate::platform::identity_of(other.c_str(), by_name));
    EXPECT_FALSE(by_name.same_file_as(of_original));
}

TEST(FileAccessPosix, IdentityTellsDirectoriesAndMissingNames)
{
    ScratchFiles scratch;
    FileIdentity identity;
    ASSERT_TRUE(annotate::platform::identity_of(scratch.path().string().c_str(), identity));
    EXPECT_EQ(identity.kind, annotate::platform::FileKind::directory);
    EXPECT_FALSE(annotate::platform::identity_of(scratch.name("missing").c_str(), identity));
}

TEST(FileAccessPosix, FullDeviceIsLeftAsItIsAndRefusesWrites)
{
    SystemError error;
    File full = File::open_for_writing("/dev/full", error);
    // /dev/full is a Linux device on which writes fail for lack of space; where it cannot be
    // opened there is nothing to test.
    if (error) {
        GTEST_SKIP() << "/dev/full cannot be opened: " << annotate::platform::describe(error);
    }
    EXPECT_FALSE(full.identity(error).kind == annotate::platform::FileKind::regular);
    // Emptying a device must count as success, so that the lack of space is reported by the write.
    EXPECT_FALSE(full.make_empty());
    const SystemError written = full.write_all("abc", 3);
    EXPECT_EQ(written.code, ENOSPC);
    EXPECT_EQ(annotate::platform::describe(written), "No space left on device");
    EXPECT_FALSE(full.close());
}

#endif

}  // namespace
