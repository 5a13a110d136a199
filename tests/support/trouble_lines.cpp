/*
 * Composes the expected error lines from one shared start, so that both full forms differ only in
 * where the reason comes from.
 */
#include "trouble_lines.hpp"

#include <cstring>

namespace annotate::testing {

std::string trouble_start(const std::string& verb, const std::string& role, const std::string& shown_name)
{
    return "annotate: cannot " + verb + " " + role + " file '" + shown_name + "': ";
}

std::string trouble_line(const std::string& verb, const std::string& role, const std::string& shown_name,
                         const std::string& reason)
{
    return trouble_start(verb, role, shown_name) + reason + "\r\n";
}

std::string trouble_line(const std::string& verb, const std::string& role, const std::string& shown_name,
                         int error)
{
    // The text is copied into a string at once, since a later strerror call may overwrite its
    // buffer.
    return trouble_line(verb, role, shown_name, std::string(std::strerror(error)));
}

}  // namespace annotate::testing
