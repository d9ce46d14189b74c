// Tables for people. Widths are the columns a terminal gives each cell
// (wide characters two, combining marks none), and cells are made printable
// first (tabs as spaces), so that every column stays aligned.
#include "text_table.h"

#include <unistd.h>

#include <algorithm>

#include "terminal.h"

namespace qf {
namespace {

// Keeps the shape of its input: one output row per input row, with the same number of cells. Each
// cell goes through printable on its own, so its tab stops count from the cell's start, wherever
// the column lands.
std::vector<TextRow> printableRows(std::vector<TextRow> const& rows) {
    std::vector<TextRow> out;
    out.reserve(rows.size());
    for (auto const& row : rows) {
        TextRow cells;
        cells.reserve(row.size());
        for (auto const& cell : row)
            cells.push_back(printable(cell));
        out.push_back(std::move(cells));
    }
    return out;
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

std::string renderTable(TextRow const& rawHeading, std::vector<TextRow> const& rawRows,
                        bool colour) {
    // Wrapping the heading in a one-row list means front() exists even for an empty heading.
    TextRow const heading = printableRows({rawHeading}).front();
    std::vector<TextRow> const rows = printableRows(rawRows);
    auto width = [](std::string const& cell) { return displayWidth(cell); };
    std::vector<std::size_t> widths(heading.size(), 0);
    for (std::size_t i = 0; i < heading.size(); ++i)
        widths[i] = width(heading[i]);
    // The heading fixes the number of columns. Cells beyond it are neither measured nor written,
    // and a shorter row is allowed.
    for (auto const& row : rows)
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], width(row[i]));
    auto line = [&](TextRow const& cells) {
        std::string out;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            std::string const cell = i < cells.size() ? cells[i] : "";
            out += cell;
            // The subtraction cannot wrap, because widths already holds the maximum over these
            // cells. With widths 5 and 3, a first cell "ab" gets 5 - 2 + 2 = 5 spaces; the last
            // column gets none.
            if (i + 1 < widths.size())
                out += std::string(widths[i] - width(cell) + 2, ' ');
        }
        // Blank cells at the end of a row would otherwise leave their padding behind; spaces that
        // end the last cell's own text go too.
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        return out + "\n";
    };
    std::string out = colourOn(colour, "1") + line(heading);
    // The line ends in its newline, so size() - 1 is the place just before it and the colour
    // closes on the heading's own line. The codes are added after padding, so they play no part in
    // the widths.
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
