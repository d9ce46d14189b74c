// Aligned text tables for the human output of qf, with colour (bold
// headings) only when asked for, that is when the output is a terminal.
#pragma once

#include <string>
#include <vector>

namespace qf {

using TextRow = std::vector<std::string>;

// Columns padded to their widest cell; a rule under the heading.
std::string renderTable(TextRow const& heading, std::vector<TextRow> const& rows, bool colour);

// Colour codes, empty when colour is off.
std::string colourOn(bool colour, char const* code);
std::string colourOff(bool colour);

// True when the standard output is a terminal.
bool stdoutIsTerminal();

} // namespace qf
