#include "annotation/output_guard.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "annotation/trouble_report.hpp"
#include "platform/disk_stack.hpp"

namespace annotate::annotation {

namespace {

using platform::DiskStack;
using platform::FileIdentity;
using platform::FileKind;
using platform::Result;
using platform::StackEnd;
using platform::SystemError;

// Why an output is refused, as its trouble line gives the reason.
namespace refusal {
constexpr const char* same_as_input = "it is the same file as the input file";
constexpr const char* same_as_reference = "it is the same file as the reference file";
constexpr const char* holds_input = "it holds the file system of the input file";
constexpr const char* holds_reference = "it holds the file system of the reference file";
constexpr const char* loop_over_input = "it is a loop device over the input file";
constexpr const char* loop_over_reference = "it is a loop device over the reference file";
constexpr const char* over_input = "it is a device stacked over the input file";
constexpr const char* over_reference = "it is a device stacked over the reference file";
constexpr const char* beneath_input = "the input file is a device stacked over it";
constexpr const char* beneath_reference = "the reference file is a device stacked over it";
constexpr const char* disk_in_use = "it is a disk in use by the system";
constexpr const char* too_deep = "it lies over more stacked devices than are followed";
constexpr const char* cycle = "it lies over a stack of devices that leads back to itself";
constexpr const char* unreadable = "what lies beneath it cannot be told";
}  // namespace refusal

// What the trouble line adds when a created output could not simply go.
constexpr std::string_view removal_failed = "; the file created under that name could not be removed: ";
constexpr std::string_view replaced_meanwhile =
    "; the file created under that name was replaced by another file, which was left alone";

// A file the output must not destroy, with what it is and what lies beneath
// it, taken once for the run: beneath a block device, or beneath the device
// that a regular file's file system is on, so that neither the backing file
// of the one nor the image of the other is written.
struct Guarded {
    FileIdentity identity;
    DiskStack stack;
    const char* same;
    const char* holds;
    const char* loop_over;
    const char* over;
    const char* beneath;
};

DiskStack stack_beneath(const FileIdentity& file)
{
    if (file.kind != FileKind::regular) {
        return platform::stack_of(file);
    }
    FileIdentity device;
    device.kind = FileKind::block_device;
    device.disk = file.volume;
    return platform::stack_of(device);
}

Guarded guarded_input(const FileIdentity& input)
{
    return {input,
            stack_beneath(input),
            refusal::same_as_input,
            refusal::holds_input,
            refusal::loop_over_input,
            refusal::over_input,
            input.kind == FileKind::block_device ? refusal::beneath_input : refusal::holds_input};
}

std::optional<Guarded> guarded_reference(const char* name)
{
    const Result<FileIdentity> reference = platform::identity_of(name);
    if (reference.error) {
        return std::nullopt;
    }
    return Guarded{reference.value,
                   stack_beneath(reference.value),
                   refusal::same_as_reference,
                   refusal::holds_reference,
                   refusal::loop_over_reference,
                   refusal::over_reference,
                   reference.value.kind == FileKind::block_device ? refusal::beneath_reference
                                                                  : refusal::holds_reference};
}

// Why one layer of the output's stack must not be written for the file's
// sake: the output itself first, then each device and file beneath it.
const char* layer_refusal(const FileIdentity& layer, bool is_output, const Guarded& file)
{
    if (layer.same_file_as(file.identity)) {
        return is_output ? file.same : layer.kind == FileKind::block_device ? file.over : file.loop_over;
    }
    if (layer.holds_file_system_of(file.identity)) {
        return file.holds;
    }
    return nullptr;
}

// Why the output, with its stack, must not be written for the file's sake;
// or why it must not be written beneath the file, or beneath its file system.
const char* refusal_for(const FileIdentity& output, const DiskStack& stack, const Guarded& file)
{
    for (std::size_t index = 0; index < stack.layers.size(); ++index) {
        if (const char* reason = layer_refusal(stack.layers[index], index == 0, file)) {
            return reason;
        }
    }
    for (std::size_t index = 1; index < file.stack.layers.size(); ++index) {
        if (file.stack.layers[index].same_file_as(output)) {
            return file.beneath;
        }
    }
    return nullptr;
}

const char* stack_end_refusal(StackEnd end)
{
    switch (end) {
    case StackEnd::bottom:
        return nullptr;
    case StackEnd::too_deep:
        return refusal::too_deep;
    case StackEnd::cycle:
        return refusal::cycle;
    case StackEnd::unreadable:
        return refusal::unreadable;
    }
    return refusal::unreadable;
}

// Why a file must not be the output: it is the input or the reference file,
// lies over or beneath either, or is a disk the system uses. Only what keeps
// its bytes can be destroyed that way, a regular file or a disk; a terminal,
// a pipe or the null device named twice is no harm.
const char* refusal_of(const FileIdentity& output, const Guarded& input, const std::optional<Guarded>& reference)
{
    if (output.kind != FileKind::regular && output.kind != FileKind::block_device) {
        return nullptr;
    }
    const DiskStack stack = platform::stack_of(output);
    if (const char* reason = refusal_for(output, stack, input)) {
        return reason;
    }
    if (reference) {
        if (const char* reason = refusal_for(output, stack, *reference)) {
            return reason;
        }
    }
    if (stack.in_use) {
        return refusal::disk_in_use;
    }
    return stack_end_refusal(stack.end);
}

// Why an output opened as a disk must not be written: the system uses it, or
// it is a loop device whose file is the input or the reference file, as its
// loop status names the file by device and inode. The disk is claimed for
// this run on the way, so that nothing mounts it meanwhile. The reason, or
// the system's reason as the error when the claim failed; neither for any
// other kind of file, which is asked nothing.
Result<const char*> disk_refusal_of(platform::WritableFile& output, const FileIdentity& opened,
                                    const Guarded& input, const std::optional<Guarded>& reference)
{
    if (opened.kind != FileKind::block_device) {
        return {nullptr, {}};
    }
    if (const SystemError error = output.claim_disk(opened)) {
        return platform::is_in_use(error) ? Result<const char*>{refusal::disk_in_use, {}}
                                          : Result<const char*>{nullptr, error};
    }
    const std::optional<FileIdentity> backing = output.file.loop_backing_file();
    if (!backing) {
        return {nullptr, {}};
    }
    if (backing->same_file_as(input.identity)) {
        return {refusal::loop_over_input, {}};
    }
    if (reference && backing->same_file_as(reference->identity)) {
        return {refusal::loop_over_reference, {}};
    }
    return {nullptr, {}};
}

void refuse_output(const char* name, const char* reason)
{
    report_trouble(FileAction::create, FileRole::output, name, reason);
}

// Gives an output up with the reason, or the system's reason given as error,
// in one trouble line. A file this run made without a name just goes; one it
// created at the name is removed again first, before anything that could run
// short of memory, so that a refused run leaves no file of its own behind; a
// file that was there before is only closed. A removal that fails, or finds
// another file in the created one's place, is told in the same line.
void give_up_output(const char* name, platform::WritableFile& output, const char* reason, SystemError error = {})
{
    const Result<platform::Removal> removal = output.give_up();
    std::string message = reason ? std::string(reason) : platform::describe(error);
    if (removal.error) {
        message.append(removal_failed).append(platform::describe(removal.error));
    } else if (removal.value == platform::Removal::replaced) {
        message.append(replaced_meanwhile);
    }
    report_trouble(FileAction::create, FileRole::output, name, message);
}

// The output opened and checked, and named when it was made without a name:
// the file, or nothing after its trouble line; EEXIST alone, with no line,
// when another file took the unnamed file's entry before it was named.
Result<std::optional<OpenedOutput>> open_checked(const char* name, const Guarded& input,
                                                 const std::optional<Guarded>& reference, const char* reference_name)
{
    Result<platform::WritableFile> output = platform::WritableFile::open(name);
    if (output.error) {
        report_trouble(FileAction::create, FileRole::output, name, output.error);
        return {};
    }
    // Checked again on the file opened: another process may have changed the
    // names since.
    if (output.value.would_become(reference_name)) {
        give_up_output(name, output.value, refusal::same_as_reference);
        return {};
    }
    const Result<FileIdentity> identity = output.value.file.identity();
    if (identity.error) {
        give_up_output(name, output.value, nullptr, identity.error);
        return {};
    }
    // A table that was missing may be the output itself now, made at its name
    // or through a link to nothing.
    const std::optional<Guarded> table = reference ? reference : guarded_reference(reference_name);
    if (const char* refusal = refusal_of(identity.value, input, table)) {
        give_up_output(name, output.value, refusal);
        return {};
    }
    if (const Result<const char*> disk = disk_refusal_of(output.value, identity.value, input, table);
        disk.value || disk.error) {
        give_up_output(name, output.value, disk.value, disk.error);
        return {};
    }
    if (const SystemError named = output.value.link()) {
        if (platform::is_existing_file(named)) {
            static_cast<void>(output.value.give_up());
            return {{}, named};
        }
        give_up_output(name, output.value, nullptr, named);
        return {};
    }
    if (const SystemError emptied = output.value.created ? SystemError{} : output.value.file.make_empty()) {
        give_up_output(name, output.value, nullptr, emptied);
        return {};
    }
    return {OpenedOutput{std::move(output.value.file), identity.value.kind}, {}};
}

}  // namespace

std::optional<OpenedOutput> open_output(const char* name, const FileIdentity& input, const char* reference)
{
    // An output that would become the missing table is refused before it is
    // made, so that even its directory stays as it was; where that cannot be
    // told beforehand, the check after the opening refuses it.
    if (platform::would_create(name, reference)) {
        refuse_output(name, refusal::same_as_reference);
        return std::nullopt;
    }
    const Guarded guarded = guarded_input(input);
    const std::optional<Guarded> table = guarded_reference(reference);
    // A name that already stands for a file that must not be written is
    // refused before anything is opened for writing, so that not even a
    // watcher of those files sees them opened.
    if (const Result<FileIdentity> existing = platform::identity_of(name); !existing.error) {
        if (const char* refusal = refusal_of(existing.value, guarded, table)) {
            refuse_output(name, refusal);
            return std::nullopt;
        }
    }
    // Another file that takes the new file's entry before it is named is
    // opened as it stands on the next attempt, and checked as any other.
    constexpr int attempts = 4;
    for (int attempt = 1;; ++attempt) {
        Result<std::optional<OpenedOutput>> opened = open_checked(name, guarded, table, reference);
        if (!opened.error) {
            return std::move(opened.value);
        }
        if (attempt == attempts) {
            report_trouble(FileAction::create, FileRole::output, name, opened.error);
            return std::nullopt;
        }
    }
}

}  // namespace annotate::annotation
