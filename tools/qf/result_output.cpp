// Output of result rows. CSV follows RFC 4180 (a field with a comma, a quote
// or a line break is quoted, quotes doubled; NULL is an empty field);
// Markdown escapes the pipe that would end a cell.
#include "result_output.h"

#include "value_json.h"

namespace qf {
namespace {

// Result rows leave here in two forms: rowsJson keeps the values typed, while cellsOf turns them
// into text that renderRows lays out as CSV, Markdown or an aligned table. CSV quoting and
// Markdown escaping happen only in the line writers, so cells must arrive raw. A caller passes
// cellsOf and renderRows the same format, because NULL is already settled when the cells are made.
std::string csvField(std::string const& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    // The text 5" pipe comes out as "5"" pipe", with the inner quote doubled and the whole field
    // enclosed.
    for (char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string csvLine(TextRow const& cells) {
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i)
        out += (i ? "," : "") + csvField(cells[i]);
    // CRLF ends every record, the last one included.
    return out + "\r\n";
}

std::string markdownLine(TextRow const& cells) {
    std::string out = "|";
    for (auto const& cell : cells) {
        out += " ";
        // A line feed inside a cell would end the table row, so it becomes a space; a|b becomes
        // a\|b.
        for (char c : cell)
            out += c == '|' ? std::string("\\|") : c == '\n' ? std::string(" ") : std::string(1, c);
        out += " |";
    }
    return out + "\n";
}

} // namespace

nlohmann::ordered_json rowsJson(std::vector<ResultRow> const& rows, bool grouped) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (auto const& r : rows) {
        nlohmann::ordered_json entry;
        entry["reason"] = reasonText(r.reason);
        // The flag must match the model the rows came from, because a row does not say which of
        // key and group is filled.
        if (grouped) {
            nlohmann::ordered_json group = nlohmann::ordered_json::array();
            for (auto const& v : r.group)
                group.push_back(typedValue(v.get()));
            entry["group"] = group;
        } else {
            entry["key"] = typedValue(r.key.get());
        }
        nlohmann::ordered_json values = nlohmann::ordered_json::array();
        for (auto const& v : r.values)
            values.push_back(typedValue(v.get()));
        entry["values"] = values;
        list.push_back(entry);
    }
    return list;
}

TextRow cellsOf(ResultRow const& row, bool withReason, OutputFormat format) {
    TextRow cells;
    // The reason shifts the values one cell to the right, so the heading needs a leading column of
    // its own.
    if (withReason)
        cells.push_back(reasonText(row.reason));
    // CSV writes NULL as the data files do: an empty field.
    for (auto const& v : row.values)
        cells.push_back(format == OutputFormat::Csv && v.isEmpty() ? std::string()
                                                                   : plainText(v.get()));
    return cells;
}

std::vector<TextRow> cellsOf(std::vector<ResultRow> const& rows, bool withReason,
                             OutputFormat format) {
    std::vector<TextRow> out;
    for (auto const& r : rows)
        out.push_back(cellsOf(r, withReason, format));
    return out;
}

std::string renderRows(OutputFormat format, TextRow const& heading,
                       std::vector<TextRow> const& rows, bool colour) {
    std::string out;
    switch (format) {
    case OutputFormat::Csv:
        out = csvLine(heading);
        for (auto const& r : rows)
            out += csvLine(r);
        return out;
    case OutputFormat::Markdown: {
        out = markdownLine(heading);
        // Markdown needs this delimiter row under the heading, with one cell for each heading
        // cell.
        TextRow rule(heading.size(), "---");
        out += markdownLine(rule);
        for (auto const& r : rows)
            out += markdownLine(r);
        return out;
    }
    default:
        return renderTable(heading, rows, colour);
    }
}

std::string rowCount(std::size_t n) {
    return "(" + std::to_string(n) + (n == 1 ? " row" : " rows") + ")";
}

} // namespace qf
