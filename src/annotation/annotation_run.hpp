#pragma once

#include <string>
#include <vector>

#include "textfiles/block_search.hpp"

namespace annotate::annotation {

// Exit statuses of the tool.
inline constexpr int exit_success = 0;
inline constexpr int exit_missing_arguments = 1;
inline constexpr int exit_failure = 2;

// The whole run: the arguments after the program's name (input file, output
// file, key length); returns the exit status. search: how the readers pass
// over lines; any gives the same output.
int run(const std::vector<std::string>& arguments, textfiles::BlockSearch search = textfiles::BlockSearch());

}  // namespace annotate::annotation
