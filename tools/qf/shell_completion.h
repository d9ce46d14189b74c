// Tab completion of the shell through libedit's readline interface: the
// language's key words and function names, the table's column names and
// the backslash commands.
#pragma once

#include <string>
#include <vector>

namespace qf {

// The words that complete text, in order: backslash commands for a text that
// starts with a backslash, else key words, functions and columns whose start
// matches ignoring letter case. Key words and functions come in capitals,
// or in small letters when text starts with a small letter.
std::vector<std::string> completionsOf(std::string const& text,
                                       std::vector<std::string> const& columns);

// Makes libedit complete with completionsOf over these columns.
void installCompletion(std::vector<std::string> columns);

} // namespace qf
