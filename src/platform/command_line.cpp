#include "platform/command_line.hpp"

#include <cstddef>

namespace annotate::platform {

namespace {

bool is_separator(char byte) { return byte == ' ' || byte == '\t'; }

// A walk over the command line's bytes; a double-byte character is one step.
class CommandLineCursor {
public:
    CommandLineCursor(std::string_view text, LeadByteTest is_lead_byte)
        : text_(text), is_lead_byte_(is_lead_byte)
    {
    }

    bool at_end() const { return position_ == text_.size(); }
    char current() const { return text_[position_]; }

    bool next_is(char byte) const
    {
        return position_ + 1 < text_.size() && text_[position_ + 1] == byte;
    }

    // The bytes of the current character: two for a lead byte with a byte after it.
    std::string_view character() const
    {
        const bool pair = is_lead_byte_(static_cast<unsigned char>(current())) && position_ + 1 < text_.size();
        return text_.substr(position_, pair ? 2 : 1);
    }

    void skip(std::size_t count) { position_ += count; }

    void skip_separators()
    {
        while (!at_end() && is_separator(current())) {
            ++position_;
        }
    }

private:
    std::string_view text_;
    LeadByteTest is_lead_byte_;
    std::size_t position_ = 0;
};

// The program's name has a rule of its own: a leading quote runs to the next
// quote, with no backslash rule; otherwise the name ends at a blank or tab.
void skip_program_name(CommandLineCursor& cursor)
{
    if (!cursor.at_end() && cursor.current() == '"') {
        cursor.skip(1);
        while (!cursor.at_end() && cursor.current() != '"') {
            cursor.skip(cursor.character().size());
        }
        if (!cursor.at_end()) {
            cursor.skip(1);
        }
        return;
    }
    while (!cursor.at_end() && !is_separator(cursor.current())) {
        cursor.skip(cursor.character().size());
    }
}

// One argument, from its first byte to the blank or tab that ends it outside
// quotes, or to the end of the line.
std::string next_argument(CommandLineCursor& cursor)
{
    std::string argument;
    bool quoted = false;
    while (!cursor.at_end() && (quoted || !is_separator(cursor.current()))) {
        const std::string_view character = cursor.character();
        if (character.size() == 2) {
            argument.append(character);
            cursor.skip(2);
        } else if (cursor.current() == '\\' && cursor.next_is('"')) {
            argument.push_back('"');
            cursor.skip(2);
        } else if (cursor.current() == '"') {
            quoted = !quoted;
            cursor.skip(1);
        } else {
            argument.push_back(cursor.current());
            cursor.skip(1);
        }
    }
    return argument;
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view command_line, LeadByteTest is_lead_byte)
{
    CommandLineCursor cursor(command_line, is_lead_byte);
    skip_program_name(cursor);

    std::vector<std::string> arguments;
    for (cursor.skip_separators(); !cursor.at_end(); cursor.skip_separators()) {
        arguments.push_back(next_argument(cursor));
    }
    return arguments;
}

}  // namespace annotate::platform
