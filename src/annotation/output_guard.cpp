#include "annotation/output_guard.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "annotation/reference_lookup.hpp"
#include "annotation/trouble_report.hpp"

namespace annotate::annotation {

namespace {

using platform::FileIdentity;
using platform::Result;
using platform::SystemError;

// Why an output is refused, as its trouble line gives the reason.
namespace refusal {
constexpr const char* same_as_input = "it is the same file as the input file";
constexpr const char* same_as_reference = "it is the same file as the reference file";
constexpr const char* holds_input = "it holds the file system of the input file";
constexpr const char* holds_reference = "it holds the file system of the reference file";
constexpr const char* loop_over_input = "it is a loop device over the input file";
constexpr const char* loop_over_reference = "it is a loop device over the reference file";
constexpr const char* disk_in_use = "it is a disk in use by the system";
}  // namespace refusal

// What the trouble line adds when a created output could not simply go.
constexpr std::string_view removal_failed = "; the file created under that name could not be removed: ";
constexpr std::string_view replaced_meanwhile =
    "; the file created under that name was replaced by another file, which was left alone";

// Why a file must not be the output: it is the input or the reference file,
// or the disk that holds the file system of either. Only what keeps its
// bytes can be destroyed that way, a regular file or a disk; a terminal, a
// pipe or the null device named twice is no harm.
const char* refusal_of(const FileIdentity& output, const FileIdentity& input)
{
    if (output.kind != platform::FileKind::regular && output.kind != platform::FileKind::block_device) {
        return nullptr;
    }
    if (output.same_file_as(input)) {
        return refusal::same_as_input;
    }
    if (output.holds_file_system_of(input)) {
        return refusal::holds_input;
    }
    const Result<FileIdentity> reference = platform::identity_of(reference_file_name);
    if (reference.error) {
        return nullptr;
    }
    if (output.same_file_as(reference.value)) {
        return refusal::same_as_reference;
    }
    if (output.holds_file_system_of(reference.value)) {
        return refusal::holds_reference;
    }
    return nullptr;
}

// Why an output opened as a disk must not be written: the system uses it, or
// it is a loop device whose file is the input or the reference file. The disk
// is claimed for this run on the way, so that nothing mounts it meanwhile.
// The reason, or the system's reason as the error when the claim failed;
// neither for any other kind of file, which is asked nothing.
Result<const char*> disk_refusal_of(platform::WritableFile& output, const FileIdentity& opened,
                                    const FileIdentity& input)
{
    if (opened.kind != platform::FileKind::block_device) {
        return {nullptr, {}};
    }
    if (const SystemError error = platform::claim_disk(output, opened)) {
        return platform::is_in_use(error) ? Result<const char*>{refusal::disk_in_use, {}}
                                          : Result<const char*>{nullptr, error};
    }
    const std::optional<FileIdentity> backing = output.file.loop_backing_file();
    if (!backing) {
        return {nullptr, {}};
    }
    if (backing->same_file_as(input)) {
        return {refusal::loop_over_input, {}};
    }
    const Result<FileIdentity> reference = platform::identity_of(reference_file_name);
    if (!reference.error && backing->same_file_as(reference.value)) {
        return {refusal::loop_over_reference, {}};
    }
    return {nullptr, {}};
}

void refuse_output(const char* name, const char* reason)
{
    report_trouble(FileAction::create, FileRole::output, name, reason);
}

// Gives an output up with the reason, or the system's reason given as error,
// in one trouble line. A file this run created is removed again first, before
// anything that could run short of memory, so that a refused run leaves no
// file of its own behind; a file that was there before is only closed. A
// removal that fails, or finds another file in the created one's place, is
// told in the same line.
void give_up_output(const char* name, platform::WritableFile& output, const char* reason, SystemError error = {})
{
    const Result<platform::Removal> removal = platform::remove_created(output);
    std::string message = reason ? std::string(reason) : platform::describe(error);
    if (removal.error) {
        message.append(removal_failed).append(platform::describe(removal.error));
    } else if (removal.value == platform::Removal::replaced) {
        message.append(replaced_meanwhile);
    }
    report_trouble(FileAction::create, FileRole::output, name, message);
}

}  // namespace

std::optional<OpenedOutput> open_output(const char* name, const FileIdentity& input)
{
    // An output that would become the missing table is refused before it is
    // made, so that even its directory stays as it was; where that cannot be
    // told beforehand, the check after the opening refuses it.
    if (platform::would_be_created_as(name, reference_file_name)) {
        refuse_output(name, refusal::same_as_reference);
        return std::nullopt;
    }
    // A name that already stands for the input or the table is refused before
    // anything is opened for writing, so that not even a watcher of those
    // files sees them opened.
    if (const Result<FileIdentity> existing = platform::identity_of(name); !existing.error) {
        if (const char* refusal = refusal_of(existing.value, input)) {
            refuse_output(name, refusal);
            return std::nullopt;
        }
    }
    Result<platform::WritableFile> output = platform::open_or_create_for_writing(name);
    if (output.error) {
        report_trouble(FileAction::create, FileRole::output, name, output.error);
        return std::nullopt;
    }
    // Checked again on the file opened: another process may have changed the
    // names since.
    const Result<FileIdentity> identity = output.value.file.identity();
    if (identity.error) {
        give_up_output(name, output.value, nullptr, identity.error);
        return std::nullopt;
    }
    if (const char* refusal = refusal_of(identity.value, input)) {
        give_up_output(name, output.value, refusal);
        return std::nullopt;
    }
    if (const Result<const char*> disk = disk_refusal_of(output.value, identity.value, input); disk.value || disk.error) {
        give_up_output(name, output.value, disk.value, disk.error);
        return std::nullopt;
    }
    if (const SystemError emptied = output.value.file.make_empty()) {
        give_up_output(name, output.value, nullptr, emptied);
        return std::nullopt;
    }
    return OpenedOutput{std::move(output.value.file), identity.value.kind};
}

}  // namespace annotate::annotation
