/*
 * Runs the platform file operations against real files in a scratch directory made afresh by the
 * tests that need one. Most tests get an output through open_or_create and drop it through
 * give_up, which checks the error and the closed state on the way, so a test only names the
 * Removal it expects. Results are then looked up on disk through ScratchDirectory or
 * std::filesystem, independently of the File that did the work. The FilePosix group depends on
 * errno codes, links, modes and device files and is compiled out on Windows.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "scratch_directory.hpp"
#include "platform/file.hpp"

namespace {

using annotate::platform::File;
using annotate::platform::FileIdentity;
using annotate::platform::FileKind;
using annotate::platform::Removal;
using annotate::platform::Result;
using annotate::platform::SystemError;
using annotate::platform::WritableFile;
using annotate::testing::ScratchDirectory;

// The tests expect a new file from here to stand under its name without a call to link(); those
// about files still without a name call WritableFile::open themselves.
Result<WritableFile> open_or_create(const std::string& name)
{
    return annotate::platform::open_writable(name.c_str());
}

// Gives the file up as a refused output is given up, expecting no error.
Removal give_up(WritableFile& output)
{
    const Result<Removal> removal = output.give_up();
    EXPECT_FALSE(removal.error) << annotate::platform::describe(removal.error);
    // Holds for every outcome: a file that is kept or found replaced is closed just as a removed
    // one is.
    EXPECT_FALSE(output.file.is_open());
    return removal.value;
}

// 7 and 256 share no factor, so any 256 bytes in a row hold each value once: indexes 0, 1 and 2
// give 0, 7 and 14, index 37 gives 259 % 256 = 3. A size below 256 would leave values out.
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
    // Much smaller than the 5000 bytes of the longest test, so that content takes at least 17
    // reads. 300 is also no multiple of the 256-byte pattern: neighbouring full chunks differ, and
    // one delivered twice or out of order shows.
    char chunk[300];
    for (;;) {
        const Result<std::size_t> result = file.read_some(chunk, sizeof chunk);
        EXPECT_FALSE(result.error) << annotate::platform::describe(result.error);
        // The append below takes this many bytes from chunk, so a larger count would reach past
        // its end.
        EXPECT_LE(result.value, sizeof chunk);
        // A count of zero is the end of the file. An error stops the loop as well, since a read
        // that keeps failing would otherwise repeat forever; the caller then gets what was read so
        // far.
        if (result.value == 0 || result.error) {
            return content;
        }
        content.append(chunk, result.value);
    }
}

TEST(File, WrittenBytesReadBackUnchanged)
{
    ScratchDirectory scratch;
    const std::string name = scratch.file("data");
    const std::string bytes = every_byte_value_repeated(5000);

    Result<WritableFile> created = open_or_create(name);
    ASSERT_FALSE(created.error);
    File& writer = created.value.file;
    ASSERT_TRUE(writer.is_open());
    // A SystemError tests true when something failed, so EXPECT_FALSE here means that every byte
    // was taken.
    EXPECT_FALSE(writer.write_all(bytes.data(), bytes.size()));
    // Closing has its own result because a system may report a failed write only at this point.
    EXPECT_FALSE(writer.close());
    EXPECT_FALSE(writer.is_open());

    // A second, separate open starts at the first byte and shows what reached the file, not what
    // the writer holds.
    Result<File> reader = File::open_for_reading(name.c_str());
    ASSERT_FALSE(reader.error);
    EXPECT_EQ(read_to_end(reader.value), bytes);
    // At the end every further read yields nothing, without an error.
    char byte;
    const Result<std::size_t> after_end = reader.value.read_some(&byte, 1);
    EXPECT_EQ(after_end.value, 0u);
    EXPECT_FALSE(after_end.error);
}

TEST(File, OpeningForWritingKeepsTheContentUntilMadeEmpty)
{
    ScratchDirectory scratch;
    // The old content has to be longer than the new: written over it without emptying, "new" would
    // leave "new content, longer than the new one".
    const std::string name = scratch.write("kept", "old content, longer than the new one");

    Result<WritableFile> writer = open_or_create(name);
    ASSERT_FALSE(writer.error);
    EXPECT_FALSE(writer.value.created);
    EXPECT_EQ(scratch.read("kept"), "old content, longer than the new one");

    EXPECT_FALSE(writer.value.file.make_empty());
    EXPECT_EQ(scratch.read("kept"), "");
    // Must land at the start of the emptied file; at a later offset the file would begin with zero
    // bytes and the last comparison would fail.
    EXPECT_FALSE(writer.value.file.write_all("new", 3));
    EXPECT_FALSE(writer.value.file.close());
    EXPECT_EQ(scratch.read("kept"), "new");
}

TEST(File, AMissingFileIsCreatedAndMarkedSo)
{
    ScratchDirectory scratch;
    Result<WritableFile> created = open_or_create(scratch.file("fresh"));
    ASSERT_FALSE(created.error);
    // This flag matters later: the tests below expect a file opened with it false to be kept when
    // it is given up.
    EXPECT_TRUE(created.value.created);
    EXPECT_FALSE(created.value.file.close());
    EXPECT_TRUE(std::filesystem::is_regular_file(scratch.file("fresh")));
    EXPECT_EQ(scratch.read("fresh"), "");
}

// Only the file the run made goes: one that was there is kept.
TEST(File, RemovingACreatedFileRemovesOnlyThatFile)
{
    ScratchDirectory scratch;
    const std::string name = scratch.file("made");
    Result<WritableFile> made = open_or_create(name);
    ASSERT_FALSE(made.error);
    ASSERT_TRUE(made.value.created);
    EXPECT_EQ(give_up(made.value), Removal::removed);
    EXPECT_FALSE(std::filesystem::exists(name));

    // The same name again, now with a file already there, so the only difference between the two
    // halves is who made the file.
    scratch.write("made", "there before");
    Result<WritableFile> existing = open_or_create(name);
    ASSERT_FALSE(existing.error);
    EXPECT_FALSE(existing.value.created);
    EXPECT_EQ(give_up(existing.value), Removal::kept);
    EXPECT_EQ(scratch.read("made"), "there before");
}

TEST(File, MovingHandsTheOpenFileOver)
{
    ScratchDirectory scratch;
    const std::string name = scratch.write("moved", "abc");
    Result<File> first = File::open_for_reading(name.c_str());
    ASSERT_FALSE(first.error);

    File second = std::move(first.value);
    // The moved-from object is examined on purpose. It has to count as closed, or two objects
    // would own one open file and both would close it.
    EXPECT_FALSE(first.value.is_open());
    ASSERT_TRUE(second.is_open());
    // Starts out closed and is then assigned to, which covers move assignment; second covered move
    // construction.
    File third;
    third = std::move(second);
    EXPECT_FALSE(second.is_open());
    EXPECT_EQ(read_to_end(third), "abc");
}

#ifndef _WIN32

// Asks the open file rather than its name. The file is closed by the time callers compare the
// result, but the tests leave the files on disk, so the system cannot hand their numbers to other
// files meanwhile.
FileIdentity identity_of_open(const std::string& name)
{
    Result<File> file = File::open_for_reading(name.c_str());
    EXPECT_FALSE(file.error) << name;
    const Result<FileIdentity> identity = file.value.identity();
    EXPECT_FALSE(identity.error) << name;
    return identity.value;
}

TEST(FilePosix, MissingFileGivesNoSuchFile)
{
    ScratchDirectory scratch;
    const Result<File> file = File::open_for_reading(scratch.file("missing").c_str());
    EXPECT_FALSE(file.value.is_open());
    EXPECT_EQ(file.error.code, ENOENT);
    // The expected text is the C library's English message for ENOENT.
    EXPECT_EQ(annotate::platform::describe(file.error), "No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(scratch.file("missing"))) << "opening for reading created it";
}

TEST(FilePosix, ReadingADirectoryFailsWithIsADirectory)
{
    ScratchDirectory scratch;
    Result<File> directory = File::open_for_reading(scratch.path().c_str());
    // POSIX lets a directory be opened for reading; only the read that follows is refused, so the
    // open must succeed here.
    ASSERT_FALSE(directory.error);
    char byte;
    const Result<std::size_t> result = directory.value.read_some(&byte, 1);
    EXPECT_EQ(result.value, 0u);
    EXPECT_EQ(result.error.code, EISDIR);
    // A caller that reports directory_error() itself therefore gives the same reason as a read the
    // system refused.
    EXPECT_EQ(result.error.code, annotate::platform::directory_error().code);
}

TEST(FilePosix, IdentityFollowsTheFileNotTheName)
{
    ScratchDirectory scratch;
    const std::string original = scratch.write("original", "x");
    // Same content and length as the original, so only the identity can tell the two apart.
    const std::string other = scratch.write("other", "x");
    const std::string hard_link = scratch.file("hard");
    const std::string symbolic_link = scratch.file("symbolic");
    std::filesystem::create_hard_link(original, hard_link);
    std::filesystem::create_symlink(original, symbolic_link);

    const FileIdentity of_original = identity_of_open(original);
    EXPECT_EQ(of_original.kind, FileKind::regular);
    EXPECT_TRUE(identity_of_open(hard_link).same_file_as(of_original));
    EXPECT_TRUE(identity_of_open(symbolic_link).same_file_as(of_original));
    EXPECT_FALSE(identity_of_open(other).same_file_as(of_original));

    // Looking up by name has to follow the symbolic link to its target; the link itself is a
    // separate file with its own number.
    Result<FileIdentity> by_name = annotate::platform::identity_of(symbolic_link.c_str());
    ASSERT_FALSE(by_name.error);
    EXPECT_TRUE(by_name.value.same_file_as(of_original));
    by_name = annotate::platform::identity_of(other.c_str());
    ASSERT_FALSE(by_name.error);
    EXPECT_FALSE(by_name.value.same_file_as(of_original));
}

TEST(FilePosix, IdentityTellsDirectoriesAndMissingNames)
{
    ScratchDirectory scratch;
    const Result<FileIdentity> directory = annotate::platform::identity_of(scratch.path().c_str());
    ASSERT_FALSE(directory.error);
    EXPECT_EQ(directory.value.kind, FileKind::directory);
    EXPECT_EQ(annotate::platform::identity_of(scratch.file("missing").c_str()).error.code, ENOENT);
}

// A file that another process moved onto the created file's name meanwhile
// is not the file made: it stays, and the removal says so.
TEST(FilePosix, RemovingACreatedFileKeepsAFileMovedOntoItsName)
{
    ScratchDirectory scratch;
    const std::string name = scratch.file("made");
    Result<WritableFile> replaced = open_or_create(name);
    ASSERT_FALSE(replaced.error);
    ASSERT_TRUE(replaced.value.created);
    // The rename takes the entry over in one step: the file made loses its name but stays open,
    // and the name now leads to the other file. A removal that went by name alone would delete
    // that one.
    std::filesystem::rename(scratch.write("other", "moved onto the name"), name);
    EXPECT_EQ(give_up(replaced.value), Removal::replaced);
    EXPECT_EQ(scratch.read("made"), "moved onto the name");
}

// Through a link that names nothing yet, the file the link names is made, as
// a shell's `>` makes it; nothing proves it this run's, so giving it up keeps
// it, and the link stays.
TEST(FilePosix, OpeningThroughADanglingLinkMakesItsTargetAndNeverRemovesIt)
{
    ScratchDirectory scratch;
    std::filesystem::create_symlink(scratch.file("target"), scratch.file("link"));
    Result<WritableFile> opened = open_or_create(scratch.file("link"));
    ASSERT_FALSE(opened.error) << annotate::platform::describe(opened.error);
    EXPECT_FALSE(opened.value.created);
    EXPECT_TRUE(std::filesystem::is_regular_file(scratch.file("target")));
    EXPECT_EQ(give_up(opened.value), Removal::kept);
    EXPECT_TRUE(std::filesystem::is_regular_file(scratch.file("target")));
    // is_symlink looks at the entry itself, whereas is_regular_file above follows links.
    EXPECT_TRUE(std::filesystem::is_symlink(scratch.file("link")));
}

// A new file is made without a name where the system can: nothing stands at
// its entry until it is named, and giving it up before leaves nothing.
TEST(FilePosix, ANewFileHasNoEntryUntilItIsNamed)
{
    ScratchDirectory scratch;
    const std::string name = scratch.file("new");
    // Not open_or_create, which is expected to return a file that already has its name.
    Result<WritableFile> opened = WritableFile::open(name.c_str());
    ASSERT_FALSE(opened.error) << annotate::platform::describe(opened.error);
    ASSERT_TRUE(opened.value.created);
    if (!opened.value.unnamed) {
        GTEST_SKIP() << "this file system makes no file without a name";
    }
    // symlink_status does not follow links, so even a dangling link at the name would count as an
    // entry here.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(name)));
    EXPECT_TRUE(opened.value.would_become(name.c_str()));
    EXPECT_FALSE(opened.value.would_become(scratch.file("other").c_str()));
    EXPECT_EQ(give_up(opened.value), Removal::removed);
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << "a given-up file left something behind";

    Result<WritableFile> named = WritableFile::open(name.c_str());
    ASSERT_FALSE(named.error);
    // Written before link(), so the name appears with the content already in place.
    EXPECT_FALSE(named.value.file.write_all("abc", 3));
    EXPECT_FALSE(named.value.link());
    EXPECT_FALSE(named.value.unnamed);
    EXPECT_FALSE(named.value.file.close());
    EXPECT_EQ(scratch.read("new"), "abc");
}

// Another file that takes the entry before the new file is named stays as it
// is: the naming fails with EEXIST.
TEST(FilePosix, NamingANewFileNeverReplacesAFileThatTookItsEntry)
{
    ScratchDirectory scratch;
    const std::string name = scratch.file("taken");
    Result<WritableFile> opened = WritableFile::open(name.c_str());
    ASSERT_FALSE(opened.error);
    if (!opened.value.unnamed) {
        GTEST_SKIP() << "this file system makes no file without a name";
    }
    // Stands in for another process that creates the name between the open and the naming.
    scratch.write("taken", "someone else's");
    EXPECT_EQ(opened.value.link().code, EEXIST);
    // Removed, not replaced: this file had no name yet, so the entry is not its concern and
    // closing it is enough to make it vanish. The failed link() must leave it fit to be given up.
    EXPECT_EQ(give_up(opened.value), Removal::removed);
    EXPECT_EQ(scratch.read("taken"), "someone else's");
}

// The named file has the mode that a shell's `>` gives a new file: 0666 less
// the umask.
TEST(FilePosix, ANewFileGetsTheModeOfARedirection)
{
    ScratchDirectory scratch;
    // The mask belongs to the whole process. Both files are made under it, and it is put back
    // before the first ASSERT, because a failing one returns at once and would leave it set for
    // later tests.
    const mode_t previous = ::umask(027);
    Result<WritableFile> made = open_or_create(scratch.file("made"));
    const int shell = ::open(scratch.file("shell").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ::umask(previous);
    ASSERT_FALSE(made.error);
    ASSERT_GE(shell, 0);
    ::close(shell);
    EXPECT_FALSE(made.value.file.close());
    struct stat ours;
    struct stat theirs;
    ASSERT_EQ(::stat(scratch.file("made").c_str(), &ours), 0);
    ASSERT_EQ(::stat(scratch.file("shell").c_str(), &theirs), 0);
    EXPECT_EQ(ours.st_mode, theirs.st_mode);
    // 07777 drops the file type and keeps the permission bits: 0666 without the bits of 027 is
    // 0640.
    EXPECT_EQ(ours.st_mode & 07777, 0640u);
    EXPECT_EQ(ours.st_uid, theirs.st_uid);
    // Compared with the other file and not with the process's group, since a directory can pass
    // its own group on to new files.
    EXPECT_EQ(ours.st_gid, theirs.st_gid);
}

TEST(FilePosix, AnEmptyNameStandsForNoFile)
{
    const Result<WritableFile> opened = open_or_create("");
    EXPECT_EQ(opened.error.code, ENOENT);
}

// Names that can only be directories, and ways that lead nowhere, give the
// system's reason and make nothing.
TEST(FilePosix, NamesThatCannotBeAFileToWriteAreRefusedByTheSystem)
{
    ScratchDirectory scratch;
    std::filesystem::create_directory(scratch.file("sub"));
    // A relative link is resolved from the directory that holds it, so this one leads to
    // missing-directory/x in the scratch directory.
    std::filesystem::create_symlink("missing-directory/x", scratch.file("into-nowhere"));
    const std::pair<const char*, int> cases[] = {
        {"sub", EISDIR}, {"sub/", EISDIR}, {"sub/.", EISDIR}, {"sub/..", EISDIR},
        {"missing-directory/x", ENOENT}, {"into-nowhere", ENOENT},
    };
    for (const auto& [name, error] : cases) {
        SCOPED_TRACE(name);
        const Result<WritableFile> opened = open_or_create(scratch.file(name));
        EXPECT_EQ(opened.error.code, error) << annotate::platform::describe(opened.error);
        EXPECT_FALSE(opened.value.file.is_open());
    }
    // The missing parent must not be created on the way to the refusal.
    EXPECT_FALSE(std::filesystem::exists(scratch.file("missing-directory")));
}

// What a name without a file would become, told beforehand, against what
// creating it then does: the answer is yes exactly where the file created
// under the first name is the one the second then stands for.
TEST(FilePosix, WouldBeCreatedAsAgreesWithTheCreation)
{
    ScratchDirectory scratch;
    std::filesystem::create_directory(scratch.file("sub"));
    std::filesystem::create_directory_symlink("sub", scratch.file("sub-link"));
    std::filesystem::create_symlink("target", scratch.file("dangling"));
    std::filesystem::create_symlink("./target", scratch.file("dot"));
    // Read from inside sub, so it leads back to target in the scratch directory, the same file
    // that dot reaches.
    std::filesystem::create_symlink("../target", scratch.file("sub/up"));
    std::filesystem::create_symlink(scratch.file("target"), scratch.file("absolute"));
    // The two links name each other, so following either one ends in an error instead of a file.
    std::filesystem::create_symlink("loop-b", scratch.file("loop-a"));
    std::filesystem::create_symlink("loop-a", scratch.file("loop-b"));
    scratch.write("present", "x");

    struct Case {
        const char* name;
        const char* other;
        bool expected;
    };
    // A yes needs both names to end at one entry that is free and can be created. The sub/up and
    // dot pair both come to target; missing-directory/x is a no even against itself, because its
    // creation fails.
    const Case cases[] = {
        {"target", "target", true},
        {"dangling", "target", true},
        {"target", "dangling", true},
        {"sub/up", "dot", true},
        {"absolute", "sub/../target", true},
        {"sub-link/x", "sub/x", true},
        {"present", "present", false},  // there already: nothing is created
        {"other", "target", false},
        {"sub/", "target", false},
        {"loop-a", "target", false},
        {"missing-directory/x", "missing-directory/x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " and " + c.other);
        const std::string name = scratch.file(c.name);
        const std::string other = scratch.file(c.other);
        // Asked before anything is created, as the answer is about names that have no file yet.
        EXPECT_EQ(annotate::platform::would_create(name.c_str(), other.c_str()), c.expected);
        // With an error code, exists answers false for the looping links; the overload without one
        // would throw.
        std::error_code not_followed;
        if (std::filesystem::exists(name, not_followed)) {
            continue;
        }
        Result<WritableFile> created = open_or_create(name);
        // The looping link and the missing directory end up here, and the prediction must have
        // been no for them.
        if (created.error) {
            EXPECT_FALSE(c.expected) << "told yes, but cannot be created";
            continue;
        }
        // Taken while the file is still open, since giving it up below closes it.
        const Result<FileIdentity> made = created.value.file.identity();
        ASSERT_FALSE(made.error);
        // If the other name still leads nowhere, this is an error and counts as a no, as for other
        // and target.
        const Result<FileIdentity> then = annotate::platform::identity_of(other.c_str());
        EXPECT_EQ(!then.error && then.value.same_file_as(made.value), c.expected) << "the creation disagrees";
        // A file made through a link is kept by the give-up: the next case
        // needs the name free again.
        const std::filesystem::path made_file = std::filesystem::canonical(name);
        give_up(created.value);
        // Deletes the resolved path, because removing a link by its name would delete the link and
        // leave its target. If the give-up already removed the file, this finds nothing and
        // reports no error.
        std::filesystem::remove(made_file);
    }
}

TEST(FilePosix, FullDeviceIsLeftAsItIsAndRefusesWrites)
{
    Result<WritableFile> opened = open_or_create("/dev/full");
    // Not every system has this device, on which each write fails for lack of space.
    if (opened.error) {
        GTEST_SKIP() << "/dev/full cannot be opened: " << annotate::platform::describe(opened.error);
    }
    File& full = opened.value.file;
    EXPECT_EQ(full.identity().value.kind, FileKind::character_device);
    EXPECT_FALSE(opened.value.claim_disk(full.identity().value)) << "not a disk: nothing to claim";
    EXPECT_FALSE(full.loop_backing_file());
    // A character device has no length to cut, and that must not count as a failure.
    EXPECT_FALSE(full.make_empty());
    const SystemError written = full.write_all("abc", 3);
    EXPECT_EQ(written.code, ENOSPC);
    EXPECT_EQ(annotate::platform::describe(written), "No space left on device");
    // The failed write was reported when it happened; closing does not report it again.
    EXPECT_FALSE(full.close());
}

#endif

}  // namespace
