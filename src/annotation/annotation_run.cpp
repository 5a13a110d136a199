#include "annotation/annotation_run.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "annotation/annotation_value.hpp"
#include "annotation/line_fields.hpp"
#include "annotation/missing_arguments.hpp"
#include "annotation/output_guard.hpp"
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

struct FileNames {
    const char* input;
    const char* output;
};

struct OpenedFiles {
    File input;
    OpenedOutput output;
};

struct OpenedInput {
    File file;
    FileIdentity identity;
};

// The input, opened for reading, with its identity; a directory is no input.
Result<OpenedInput> open_input(const char* name)
{
    Result<File> input = File::open_for_reading(name);
    if (input.error) {
        return {{}, input.error};
    }
    const Result<FileIdentity> identity = input.value.identity();
    if (identity.error) {
        return {{}, identity.error};
    }
    if (identity.value.kind == platform::FileKind::directory) {
        return {{}, platform::directory_error()};
    }
    return {{std::move(input.value), identity.value}, {}};
}

// Opens the input, and only then the output: an input that cannot be read
// leaves the output untouched.
std::optional<OpenedFiles> open_files(const FileNames& names)
{
    Result<OpenedInput> input = open_input(names.input);
    if (input.error) {
        report_trouble(FileAction::open, FileRole::input, names.input, input.error);
        return std::nullopt;
    }
    std::optional<OpenedOutput> output = open_output(names.output, input.value.identity, reference_file_name);
    if (!output) {
        return std::nullopt;
    }
    return OpenedFiles{std::move(input.value.file), std::move(*output)};
}

std::string_view without_line_feed(std::string_view line)
{
    if (!line.empty() && line.back() == textfiles::line_feed) {
        line.remove_suffix(1);
    }
    return line;
}

// Copies the input to the output line by line, each line annotated or
// unchanged. A line is looked up by its key, then streamed through to the
// output; only a line longer than the reader's block has its key copied.
class AnnotationRun {
public:
    AnnotationRun(const FileNames& names, std::int32_t key_length, textfiles::BlockSearch search)
        : names_(names), key_length_(key_length), input_(textfiles::LineReader::default_block_size, search),
          lookup_(reference_file_name, textfiles::LineReader::default_block_size, search), long_key_(key_length)
    {
    }

    int run(OpenedFiles files);

private:
    void copy_whole_line(std::string_view line);
    void copy_long_line(textfiles::LinePart first);
    std::optional<float> look_up(const Key& key);
    void end_line(std::string_view last_part, const std::optional<float>& value);

    FileNames names_;  // two pointers into the arguments, which outlive the run
    std::int32_t key_length_;
    textfiles::LineReader input_;
    textfiles::OutputFile output_;
    ReferenceLookup lookup_;
    GatheredKey long_key_;
    bool reference_reported_ = false;
    int status_ = exit_success;
};

int AnnotationRun::run(OpenedFiles files)
{
    input_.open(std::move(files.input));
    output_.open(std::move(files.output.file), files.output.kind);
    for (textfiles::LinePart part = input_.next_part(); !part.bytes.empty() && !output_.error();
         part = input_.next_part()) {
        if (part.ends_line) {
            copy_whole_line(part.bytes);
        } else {
            copy_long_line(part);
        }
    }
    if (output_.error()) {
        report_trouble(FileAction::write, FileRole::output, names_.output, output_.error());
        return exit_failure;
    }
    if (input_.failed()) {
        report_trouble(FileAction::read, FileRole::input, names_.input, input_.error());
        status_ = exit_failure;
    }
    // Nothing read is lost when the close of a file that was only read fails.
    static_cast<void>(input_.close());

    // The last bytes are written out before the close, so that a failure to
    // store them is reported as the write it is, not as a failed close.
    if (const SystemError error = output_.flush()) {
        report_trouble(FileAction::write, FileRole::output, names_.output, error);
        return exit_failure;
    }
    if (const SystemError error = output_.close()) {
        report_trouble(FileAction::close, FileRole::output, names_.output, error);
        return exit_failure;
    }
    return status_;
}

// Trouble with the reference file is reported once a run; the line stays unchanged.
std::optional<float> AnnotationRun::look_up(const Key& key)
{
    const LookupResult result = lookup_.find(key);
    if (result.trouble.action && !reference_reported_) {
        report_trouble(*result.trouble.action, FileRole::reference, reference_file_name, result.trouble.error);
        reference_reported_ = true;
        status_ = exit_failure;
    }
    return result.value;
}

// The last part of a line: without its line feed and with the value when
// the line is annotated, as it stands otherwise. Neither part holds a line
// feed but the one that ends it, so the output is told where the line ends
// and need not look for line feeds itself.
void AnnotationRun::end_line(std::string_view last_part, const std::optional<float>& value)
{
    const std::string_view text = without_line_feed(last_part);
    if (value) {
        output_.end_line(text, AnnotationText(*value).view());
    } else if (text.size() < last_part.size()) {
        output_.end_line(text);
    } else {
        output_.write_within_line(text);  // the data ended inside the line
    }
}

void AnnotationRun::copy_whole_line(std::string_view line)
{
    end_line(line, look_up(Key(line, key_length_)));
}

// A line longer than the block: its key is gathered from its first parts and
// looked up as soon as it is complete; the parts go to the output as they come.
void AnnotationRun::copy_long_line(textfiles::LinePart first)
{
    long_key_.clear();
    bool looked_up = false;
    std::optional<float> value;
    for (textfiles::LinePart part = first;;) {
        const bool key_complete = long_key_.gather(part.bytes);
        if (!looked_up && (key_complete || part.ends_line)) {
            value = look_up(long_key_.key());
            looked_up = true;
        }
        if (part.ends_line) {
            end_line(part.bytes, value);
            return;
        }
        output_.write_within_line(part.bytes);
        if (output_.error()) {
            return;
        }
        part = input_.next_part();
        if (part.bytes.empty()) {
            // The data ended inside the line: after a failed read its
            // beginning stays as written; otherwise the line ends here.
            if (!input_.failed()) {
                end_line({}, looked_up ? value : look_up(long_key_.key()));
            }
            return;
        }
    }
}

}  // namespace

int run(const std::vector<std::string>& arguments, textfiles::BlockSearch search)
{
    if (arguments.size() != 3) {
        write_missing_arguments_message();
        return exit_missing_arguments;
    }
    const FileNames names{arguments[0].c_str(), arguments[1].c_str()};
    const std::int32_t key_length = key_length_of(numeric::read_number(arguments[2]));

    // Every block of the run is had before any file is opened: with too
    // little memory to begin, no file is touched.
    AnnotationRun annotation(names, key_length, search);
    std::optional<OpenedFiles> files = open_files(names);
    if (!files) {
        return exit_failure;
    }
    return annotation.run(std::move(*files));
}

}  // namespace annotate::annotation
