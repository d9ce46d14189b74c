// Tables for people. Widths count UTF-8 characters, not bytes, so texts
// with accents stay aligned.
#include "text_table.h"

#include <unistd.h>

#include <algorithm>

namespace qf {
namespace {

std::size_t width(std::string const& s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

} // namespace

std::string colourOn(bool colour, char const* code) {
    return colour ? std::string("\033[") + code + "m" : std::string();
}

std::string colourOff(bool colour) {
    return colour ? "\033[0m" : "";
}

bool stdoutIsTerminal() {
    return ::isatty(1) == 1;
}

std::string renderTable(TextRow const& heading, std::vector<TextRow> const& rows, bool colour) {
    std::vector<std::size_t> widths(heading.size(), 0);
    for (std::size_t i = 0; i < heading.size(); ++i)
        widths[i] = width(heading[i]);
    for (auto const& row : rows)
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], width(row[i]));
    auto line = [&](TextRow const& cells) {
        std::string out;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            std::string const cell = i < cells.size() ? cells[i] : "";
            out += cell;
            if (i + 1 < widths.size())
                out += std::string(widths[i] - width(cell) + 2, ' ');
        }
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        return out + "\n";
    };
    std::string out = colourOn(colour, "1") + line(heading);
    if (colour)
        out.insert(out.size() - 1, colourOff(colour));
    std::string rule;
    for (std::size_t i = 0; i < widths.size(); ++i)
        rule += std::string(widths[i], '-') + (i + 1 < widths.size() ? "  " : "");
    out += rule + "\n";
    for (auto const& row : rows)
        out += line(row);
    return out;
}

} // namespace qf
