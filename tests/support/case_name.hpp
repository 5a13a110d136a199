#pragma once

#include <string>
#include <string_view>

namespace annotate::testing {

// A case's own words as the name of its test: every character that a test
// name cannot hold becomes an underscore.
inline std::string case_name(std::string_view words)
{
    std::string name;
    for (const char c : words) {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name.push_back(alphanumeric ? c : '_');
    }
    return name;
}

}  // namespace annotate::testing
