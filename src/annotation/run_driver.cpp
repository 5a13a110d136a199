#include "annotation/run_driver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "annotation/missing_arguments.hpp"
#include "annotation/reference_lookup.hpp"
#include "annotation/trouble_report.hpp"
#include "numeric/number_reader.hpp"
#include "platform/file.hpp"
#include "textfiles/line_reader.hpp"
#include "textfiles/output_file.hpp"

namespace annotate::annotation {

namespace {

using platform::File;
using platform::FileIdentity;
using platform::Result;
using platform::SystemError;

// The key length: the number cut toward zero, held to the signed 32-bit range;
// not-a-number gives 0.
std::int32_t key_length_of(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    const double cut = std::trunc(value);
    if (cut <= std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (cut >= std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(cut);
}

struct FileNames {
    const char* input;
    const char* output;
};

struct OpenedFiles {
    File input;
    File output;
    platform::FileKind output_kind = platform::FileKind::other;
};

// Why the output must not be written: it is the input or the reference file.
// Only a regular file can be destroyed that way; a terminal, a pipe or the
// null device named twice is no harm.
const char* refusal_of(const FileIdentity& output, const FileIdentity& input)
{
    if (output.kind != platform::FileKind::regular) {
        return nullptr;
    }
    if (output.same_file_as(input)) {
        return "it is the same file as the input file";
    }
    const Result<FileIdentity> reference = platform::identity_of(reference_file_name);
    if (!reference.error && output.same_file_as(reference.value)) {
        return "it is the same file as the reference file";
    }
    return nullptr;
}

// The output, opened as it is when it exists and created when it does not;
// emptied only once it is known not to be the input or the reference file. A
// refused output that this run created is removed again, so that a refused
// run leaves no file behind.
std::optional<OpenedFiles> open_output(const FileNames& names, Result<File> input, const FileIdentity& input_identity)
{
    Result<platform::WritableFile> output = platform::open_or_create_for_writing(names.output);
    File& file = output.value.file;
    Result<FileIdentity> identity;
    if (!output.error) {
        identity = file.identity();
        output.error = identity.error;
    }
    const char* refusal = output.error ? nullptr : refusal_of(identity.value, input_identity);
    if (!output.error && refusal == nullptr) {
        output.error = file.make_empty();
    }
    if (!output.error && refusal == nullptr) {
        return OpenedFiles{std::move(input.value), std::move(file), identity.value.kind};
    }
    if (refusal != nullptr) {
        report_trouble("create", "output", names.output, refusal);
    } else {
        report_trouble("create", "output", names.output, output.error);
    }
    file.close();
    if (output.value.created) {
        platform::remove_file(names.output, identity.value);
    }
    return std::nullopt;
}

// Opens the input, and only then the output: an input that cannot be read
// leaves the output untouched.
std::optional<OpenedFiles> open_files(const FileNames& names)
{
    Result<File> input = File::open_for_reading(names.input);
    Result<FileIdentity> identity;
    if (!input.error) {
        identity = input.value.identity();
        input.error = identity.error;
    }
    if (!input.error && identity.value.kind == platform::FileKind::directory) {
        input.error = platform::directory_error();
    }
    if (input.error) {
        report_trouble("open", "input", names.input, input.error);
        return std::nullopt;
    }
    return open_output(names, std::move(input), identity.value);
}

std::string_view without_line_feed(std::string_view line)
{
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    return line;
}

// Copies the input to the output line by line, each line annotated or
// unchanged. A line is looked up by its key, then streamed through to the
// output; only a line longer than the reader's block has its key copied.
class AnnotationRun {
public:
    AnnotationRun(const FileNames& names, std::int32_t key_length)
        : names_(names), key_length_(key_length), key_width_(static_cast<std::size_t>(std::max(key_length, 0)))
    {
    }

    int run(File input_file, File output_file, platform::FileKind output_kind);

private:
    void copy_whole_line(std::string_view line);
    void copy_long_line(textfiles::LinePart first);
    std::optional<float> look_up(std::string_view key);
    void end_line(std::string_view last_part, const std::optional<float>& value);

    const FileNames& names_;
    std::int32_t key_length_;
    std::size_t key_width_;
    textfiles::LineReader input_;
    textfiles::OutputFile output_;
    ReferenceLookup lookup_;
    std::string long_key_;
    bool reference_reported_ = false;
    int status_ = exit_success;
};

int AnnotationRun::run(File input_file, File output_file, platform::FileKind output_kind)
{
    input_.open(std::move(input_file));
    output_.open(std::move(output_file), output_kind);
    for (textfiles::LinePart part = input_.next_part(); !part.bytes.empty() && !output_.error();
         part = input_.next_part()) {
        if (part.ends_line) {
            copy_whole_line(part.bytes);
        } else {
            copy_long_line(part);
        }
    }
    if (output_.error()) {
        report_trouble("write", "output", names_.output, output_.error());
        return exit_failure;
    }
    if (input_.failed()) {
        report_trouble("read", "input", names_.input, input_.error());
        status_ = exit_failure;
    }
    input_.close();

    if (const SystemError error = output_.flush()) {
        report_trouble("write", "output", names_.output, error);
        return exit_failure;
    }
    if (const SystemError error = output_.close()) {
        report_trouble("close", "output", names_.output, error);
        return exit_failure;
    }
    return status_;
}

// Trouble with the reference file is reported once a run; the line stays unchanged.
std::optional<float> AnnotationRun::look_up(std::string_view key)
{
    const LookupResult result = lookup_.find(key, key_length_);
    if (result.trouble.what != ReferenceTrouble::Kind::none && !reference_reported_) {
        const char* verb = result.trouble.what == ReferenceTrouble::Kind::open ? "open" : "read";
        report_trouble(verb, "reference", reference_file_name, result.trouble.error);
        reference_reported_ = true;
        status_ = exit_failure;
    }
    return result.value;
}

// The last part of a line: without its line feed and with the value when
// the line is annotated, as it stands otherwise.
void AnnotationRun::end_line(std::string_view last_part, const std::optional<float>& value)
{
    if (value) {
        output_.write(without_line_feed(last_part));
        output_.write_annotation(*value);
    } else {
        output_.write(last_part);
    }
}

void AnnotationRun::copy_whole_line(std::string_view line)
{
    end_line(line, look_up(field_of(line, 0, key_length_)));
}

// A line longer than the block: its key is gathered from its first parts and
// looked up as soon as it is complete; the parts go to the output as they come.
void AnnotationRun::copy_long_line(textfiles::LinePart first)
{
    long_key_.clear();
    bool key_complete = key_width_ == 0;
    bool looked_up = false;
    std::optional<float> value;
    for (textfiles::LinePart part = first;;) {
        if (!key_complete) {
            const std::string_view wanted = part.bytes.substr(0, key_width_ - long_key_.size());
            const std::string_view taken = wanted.substr(0, wanted.find('\0'));
            long_key_.append(taken);
            key_complete = taken.size() < wanted.size() || long_key_.size() == key_width_;
        }
        if (!looked_up && (key_complete || part.ends_line)) {
            value = look_up(long_key_);
            looked_up = true;
        }
        if (part.ends_line) {
            end_line(part.bytes, value);
            return;
        }
        if (output_.write(part.bytes)) {
            return;
        }
        part = input_.next_part();
        if (part.bytes.empty()) {
            // The data ended inside the line: after a failed read its
            // beginning stays as written; otherwise the line ends here.
            if (!input_.failed()) {
                end_line({}, looked_up ? value : look_up(long_key_));
            }
            return;
        }
    }
}

}  // namespace

int run(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 3) {
        write_missing_arguments_message();
        return exit_missing_arguments;
    }
    const FileNames names{arguments[0].c_str(), arguments[1].c_str()};
    const std::int32_t key_length = key_length_of(numeric::read_number(arguments[2]));

    std::optional<OpenedFiles> files = open_files(names);
    if (!files) {
        return exit_failure;
    }
    AnnotationRun annotation(names, key_length);
    return annotation.run(std::move(files->input), std::move(files->output), files->output_kind);
}

}  // namespace annotate::annotation
