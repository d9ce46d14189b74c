// Shared by the fuzz targets of the tool's data and changes file readers:
// typed values written back as CSV fields the readers take again (every value
// quoted, NULL an empty unquoted field), typed rows compared cell by cell, and
// the checks of a refusal and of a mismatch.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "data_file.h"

namespace fuzzcsv {

[[noreturn]] inline void fault(char const* what, std::string const& detail) {
    std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
    std::abort();
}

inline std::string quoted(std::string const& text) {
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

// A value in a form that its column's reader takes back; a real number with
// every digit it needs to come back the same.
inline std::string field(Hmi::Variable const* value) {
    if (value == nullptr)
        return "";
    if (auto const* real = value->as<Hmi::FloatVar>(); real != nullptr) {
        char digits[40];
        std::snprintf(digits, sizeof digits, "%.17g", real->value());
        return quoted(digits);
    }
    return quoted(value->toString().toStdString());
}

// The header line. The reader drops one byte order mark at the start of the
// file, so a first name that starts with one gets another in front; such a
// name cannot also be quoted (the mark would stand before the quote), and
// then there is no header to write (nullopt).
inline std::optional<std::string> header(qf::DataTable const& table) {
    static std::string const kMark = "\xEF\xBB\xBF";
    std::string out;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        auto const& column = table.columns[i];
        std::string const text = column.name + ":" + qf::typeName(column.type);
        bool const plain = text.find_first_of(",\"\r\n") == std::string::npos;
        if (i == 0 && text.rfind(kMark, 0) == 0) {
            if (!plain)
                return std::nullopt;
            out += kMark;
        }
        out += (i ? "," : "") + (plain ? text : quoted(text));
    }
    return out + "\n";
}

inline std::string row(qf::TypedRow const& row) {
    std::string out;
    for (std::size_t i = 0; i < row.cells.size(); ++i)
        out += (i ? "," : "") + field(row.cells[i].get());
    return out;
}

inline bool sameCell(Hmi::Variable const* a, Hmi::Variable const* b) {
    if (a == nullptr || b == nullptr)
        return a == b;
    if (auto const* x = a->as<Hmi::FloatVar>(); x != nullptr) {
        auto const* y = b->as<Hmi::FloatVar>();
        return y != nullptr &&
               (x->value() == y->value() || (std::isnan(x->value()) && std::isnan(y->value())));
    }
    return a->type() == b->type() && *a == *b;
}

inline void expectSameRow(qf::TypedRow const& a, qf::TypedRow const& b, std::string const& text) {
    if (a.cells.size() != b.cells.size())
        fault("written back, a row has another number of cells", text);
    for (std::size_t i = 0; i < a.cells.size(); ++i)
        if (!sameCell(a.cells[i].get(), b.cells[i].get()))
            fault("written back, a cell reads as another value", text);
}

// A refusal names a line of the text and a message.
inline void expectNamedError(qf::DataError const& error) {
    if (error.line == 0 || error.message.empty())
        fault("an error without its line or message", error.text());
}

} // namespace fuzzcsv
