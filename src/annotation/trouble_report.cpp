/*
 * Composes the one-line message for a file that could not be used and sends it to standard error.
 * A system error is first turned into words, then takes the same path as a reason given as text:
 * the whole line is built in memory and handed over in one write. Running out of memory has its
 * own path, which builds no string. No state is kept between calls.
 */
#include "annotation/trouble_report.hpp"

#include "platform/console.hpp"
#include "textfiles/text_bytes.hpp"

namespace annotate::annotation {

namespace {

char hex_digit(unsigned value)
{
    // The mask keeps the low four bits, so a caller may pass a whole byte: for 0x1B, the shifted
    // value 1 gives '1' and the byte itself gives 'B'.
    return "0123456789ABCDEF"[value & 0xF];
}

}  // namespace

std::string escaped_file_name(std::string_view name)
{
    std::string escaped;
    escaped.reserve(name.size());
    for (const char c : name) {
        // Where char is signed, a byte such as 0x83 is negative and would pass the test for below
        // 0x20; the unsigned value keeps it out.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\\':
            // Doubling keeps a backslash followed by n in a name distinct from an escaped line
            // feed.
            escaped += "\\\\";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                escaped += "\\x";
                escaped += hex_digit(byte >> 4);
                escaped += hex_digit(byte);
            } else {
                escaped += c;
            }
        }
    }
    return escaped;
}

std::string_view text_of(FileAction action)
{
    switch (action) {
    case FileAction::open:
        return "open";
    case FileAction::read:
        return "read";
    case FileAction::create:
        return "create";
    case FileAction::write:
        return "write";
    case FileAction::close:
        return "close";
    }
    // Reached only with a value that is no enumerator; the message then lacks its word.
    return {};
}

std::string_view text_of(FileRole role)
{
    switch (role) {
    case FileRole::input:
        return "input";
    case FileRole::output:
        return "output";
    case FileRole::reference:
        return "reference";
    }
    return {};
}

std::string trouble_message(FileAction action, FileRole role, std::string_view name, std::string_view reason)
{
    std::string message = "annotate: cannot ";
    message.append(text_of(action)).append(" ").append(text_of(role)).append(" file '");
    // Only the name is escaped; the reason goes in as given, so it must itself be one line.
    message.append(escaped_file_name(name)).append("': ").append(reason).append(textfiles::line_end);
    return message;
}

void report_trouble(FileAction action, FileRole role, std::string_view name, std::string_view reason)
{
    const std::string message = trouble_message(action, role, name, reason);
    // Standard error has no one else to tell of its own trouble.
    static_cast<void>(platform::write_standard_error(message.data(), message.size()));
}

void report_trouble(FileAction action, FileRole role, std::string_view name, platform::SystemError error)
{
    report_trouble(action, role, name, platform::describe(error));
}

void report_out_of_memory()
{
    // Two writes, so that no memory is asked for; nothing is left to tell of their trouble.
    constexpr std::string_view message = "annotate: out of memory";
    static_cast<void>(platform::write_standard_error(message.data(), message.size()));
    static_cast<void>(platform::write_standard_error(textfiles::line_end.data(), textfiles::line_end.size()));
}

}  // namespace annotate::annotation
