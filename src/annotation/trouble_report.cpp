#include "annotation/trouble_report.hpp"

#include "platform/console.hpp"
#include "textfiles/output_file.hpp"

namespace annotate::annotation {

namespace {

char hex_digit(unsigned value)
{
    return "0123456789ABCDEF"[value & 0xF];
}

}  // namespace

std::string escaped_file_name(std::string_view name)
{
    std::string escaped;
    escaped.reserve(name.size());
    for (const char c : name) {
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

std::string trouble_message(std::string_view verb, std::string_view role, std::string_view name,
                            std::string_view reason)
{
    std::string message = "annotate: cannot ";
    message.append(verb).append(" ").append(role).append(" file '").append(escaped_file_name(name)).append("': ");
    message.append(reason).append("\n");
    return message;
}

void report_trouble(std::string_view verb, std::string_view role, std::string_view name, std::string_view reason)
{
    const std::string message = trouble_message(verb, role, name, reason);
    std::string translated(message.size() * 2, '\0');
    translated.resize(textfiles::translate_line_ends(message, translated.data()));
    platform::write_standard_error(translated.data(), translated.size());
}

void report_trouble(std::string_view verb, std::string_view role, std::string_view name, platform::SystemError error)
{
    report_trouble(verb, role, name, platform::describe(error));
}

void report_out_of_memory()
{
    constexpr std::string_view message = "annotate: out of memory\r\n";
    platform::write_standard_error(message.data(), message.size());
}

}  // namespace annotate::annotation
