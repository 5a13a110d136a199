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

constexpr const char* same_as_reference = "it is the same file as the reference file";

// Why the output must not be written: it is the input or the reference file,
// or the disk that holds the file system of either. Only what keeps its
// bytes can be destroyed that way, a regular file or a disk; a terminal, a
// pipe or the null device named twice is no harm.
const char* refusal_of(const FileIdentity& output, const FileIdentity& input)
{
    if (output.kind != platform::FileKind::regular && output.kind != platform::FileKind::block_device) {
        return nullptr;
    }
    if (output.same_file_as(input)) {
        return "it is the same file as the input file";
    }
    if (output.holds_file_system_of(input)) {
        return "it holds the file system of the input file";
    }
    const Result<FileIdentity> reference = platform::identity_of(reference_file_name);
    if (reference.error) {
        return nullptr;
    }
    if (output.same_file_as(reference.value)) {
        return same_as_reference;
    }
    if (output.holds_file_system_of(reference.value)) {
        return "it holds the file system of the reference file";
    }
    return nullptr;
}

// Gives an output up with the reason, or the system's reason given as error,
// in one trouble line. A file this run created is removed again first, before
// anything that could run short of memory, so that a refused run leaves no
// file behind; a file that was there before is only closed. A removal that
// fails is told in the same line.
void give_up_output(const char* name, platform::WritableFile& output, const char* reason, SystemError error = {})
{
    const bool created = output.created;
    const SystemError removal = platform::remove_created(output);
    std::string message = reason ? std::string(reason) : platform::describe(error);
    if (created && removal) {
        message.append("; the file created under that name could not be removed: ")
            .append(platform::describe(removal));
    }
    report_trouble(FileAction::create, FileRole::output, name, message);
}

}  // namespace

std::optional<OpenedOutput> open_output(const char* name, const FileIdentity& input)
{
    // An output that would become the missing table is refused before it is
    // made, so that even its directory stays as it was; where that cannot be
    // told beforehand, the check after the creation refuses it.
    if (platform::would_be_created_as(name, reference_file_name)) {
        report_trouble(FileAction::create, FileRole::output, name, same_as_reference);
        return std::nullopt;
    }
    Result<platform::WritableFile> output = platform::open_or_create_for_writing(name);
    if (output.error) {
        report_trouble(FileAction::create, FileRole::output, name, output.error);
        return std::nullopt;
    }
    const Result<FileIdentity> identity = output.value.file.identity();
    if (identity.error) {
        give_up_output(name, output.value, nullptr, identity.error);
        return std::nullopt;
    }
    if (const char* refusal = refusal_of(identity.value, input)) {
        give_up_output(name, output.value, refusal);
        return std::nullopt;
    }
    if (const SystemError error = output.value.file.make_empty()) {
        give_up_output(name, output.value, nullptr, error);
        return std::nullopt;
    }
    return OpenedOutput{std::move(output.value.file), identity.value.kind};
}

}  // namespace annotate::annotation
