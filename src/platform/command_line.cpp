#include "platform/command_line.hpp"

namespace annotate::platform {

namespace {

// The command line's rule looks at blanks, tabs, quotes and backslashes
// only. In UTF-16 no other character has a code unit equal to one of them,
// so each unit is one step and every other character passes as it is: a
// double-byte character of the ANSI code page, say, has no second byte here
// that could be taken for a backslash.
bool is_separator(char16_t unit) { return unit == u' ' || unit == u'\t'; }

class CommandLineCursor {
public:
    explicit CommandLineCursor(std::u16string_view text) : text_(text) {}

    bool at_end() const { return position_ == text_.size(); }
    char16_t current() const { return text_[position_]; }

    bool next_is(char16_t unit) const { return position_ + 1 < text_.size() && text_[position_ + 1] == unit; }

    void skip(std::size_t count) { position_ += count; }

    void skip_separators()
    {
        while (!at_end() && is_separator(current())) {
            ++position_;
        }
    }

private:
    std::u16string_view text_;
    std::size_t position_ = 0;
};

// The program's name has a rule of its own: a leading quote runs to the next
// quote, with no backslash rule; otherwise the name ends at a blank or tab.
void skip_program_name(CommandLineCursor& cursor)
{
    if (!cursor.at_end() && cursor.current() == u'"') {
        cursor.skip(1);
        while (!cursor.at_end() && cursor.current() != u'"') {
            cursor.skip(1);
        }
        if (!cursor.at_end()) {
            cursor.skip(1);
        }
        return;
    }
    while (!cursor.at_end() && !is_separator(cursor.current())) {
        cursor.skip(1);
    }
}

// One argument, from its first unit to the blank or tab that ends it outside
// quotes, or to the end of the line.
std::u16string next_argument(CommandLineCursor& cursor)
{
    std::u16string argument;
    bool quoted = false;
    while (!cursor.at_end() && (quoted || !is_separator(cursor.current()))) {
        if (cursor.current() == u'\\' && cursor.next_is(u'"')) {
            argument.push_back(u'"');
            cursor.skip(2);
        } else if (cursor.current() == u'"') {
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

std::vector<std::u16string> split_command_line(std::u16string_view command_line)
{
    CommandLineCursor cursor(command_line);
    skip_program_name(cursor);

    std::vector<std::u16string> arguments;
    for (cursor.skip_separators(); !cursor.at_end(); cursor.skip_separators()) {
        arguments.push_back(next_argument(cursor));
    }
    return arguments;
}

}  // namespace annotate::platform
