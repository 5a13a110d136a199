#include "annotation/run_driver.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "annotation/missing_arguments.hpp"
#include "annotation/reference_lookup.hpp"
#include "platform/console.hpp"
#include "platform/file_access.hpp"
#include "textfiles/line_reader.hpp"
#include "numeric/number_reader.hpp"
#include "textfiles/output_writer.hpp"

namespace annotate::annotation {

namespace {

using platform::File;
using platform::FileIdentity;
using platform::SystemError;

void write_translated(std::string_view text, SystemError (*write)(const void*, std::size_t))
{
    std::string translated(text.size() * 2, '\0');
    translated.resize(textfiles::translate_line_ends(text, translated.data()));
    write(translated.data(), translated.size());
}

// One line on standard error: "annotate: cannot VERB ROLE file 'NAME': REASON".
void report(std::string_view verb, std::string_view role, std::string_view name, std::string_view reason)
{
    std::string message = "annotate: cannot ";
    message.append(verb).append(" ").append(role).append(" file '").append(name).append("': ");
    message.append(reason).append("\n");
    write_translated(message, platform::write_standard_error);
}

void report(std::string_view verb, std::string_view role, std::string_view name, SystemError error)
{
    report(verb, role, name, platform::describe(error));
}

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

struct file_names {
    const char* input;
    const char* output;
};

// Opens the input, and only then the output, which is emptied only once it is
// known not to be the input or the reference file.
bool open_files(const file_names& names, File& input, File& output)
{
    SystemError error;
    input = File::open_existing_for_reading(names.input, error);
    FileIdentity input_identity;
    if (!error) {
        input_identity = input.identity(error);
    }
    if (!error && input_identity.is_directory) {
        error = platform::directory_error();
    }
    if (error) {
        report("open", "input", names.input, error);
        return false;
    }

    output = File::open_for_writing(names.output, error);
    FileIdentity output_identity;
    if (!error) {
        output_identity = output.identity(error);
    }
    if (error) {
        report("create", "output", names.output, error);
        return false;
    }
    if (output_identity.same_file_as(input_identity)) {
        report("create", "output", names.output, "it is the same file as the input file");
        return false;
    }
    FileIdentity reference_identity;
    if (platform::identity_of(reference_file_name, reference_identity) &&
        output_identity.same_file_as(reference_identity)) {
        report("create", "output", names.output, "it is the same file as the reference file");
        return false;
    }
    if (const SystemError emptying = output.make_empty()) {
        report("create", "output", names.output, emptying);
        return false;
    }
    return true;
}

// Copies the input to the output line by line, each line annotated or unchanged.
int annotate_lines(const file_names& names, File input_file, File output_file, std::int32_t key_length)
{
    textfiles::line_reader input;
    input.open_for_reading(std::move(input_file));
    textfiles::output_file output;
    output.open_output(std::move(output_file));
    reference_lookup lookup;

    int status = exit_success;
    bool reference_reported = false;
    whole_lines lines(input);
    for (std::string_view line = lines.next(); !line.empty() && !input.failed(); line = lines.next()) {
        const reference_trouble trouble = lookup.annotate_line(line, key_length, output);
        if (trouble.what != reference_trouble::kind::none && !reference_reported) {
            const char* verb = trouble.what == reference_trouble::kind::open ? "open" : "read";
            report(verb, "reference", reference_file_name, trouble.error);
            reference_reported = true;
            status = exit_failure;
        }
        if (output.error()) {
            report("write", "output", names.output, output.error());
            return exit_failure;
        }
    }
    if (input.failed()) {
        report("read", "input", names.input, input.error());
        status = exit_failure;
    }
    input.close_reader();

    if (const SystemError error = output.flush()) {
        report("write", "output", names.output, error);
        return exit_failure;
    }
    if (const SystemError error = output.close_output()) {
        report("close", "output", names.output, error);
        return exit_failure;
    }
    return status;
}

}  // namespace

int run(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 3) {
        write_missing_arguments_message();
        return exit_missing_arguments;
    }
    const file_names names{arguments[0].c_str(), arguments[1].c_str()};
    const std::int32_t key_length = key_length_of(numeric::read_number(arguments[2].c_str()));

    File input;
    File output;
    if (!open_files(names, input, output)) {
        return exit_failure;
    }
    return annotate_lines(names, std::move(input), std::move(output), key_length);
}

}  // namespace annotate::annotation
