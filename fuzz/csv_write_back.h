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
// every digit it needs to come back the same. A date is read with its
// fields normalised (0000-01-00 is the last day of year -1), but only years
// 0000 to 9999 can be written: other times have no text (nullopt).
inline std::optional<std::string> field(Hmi::Variable const* value) {
    if (value == nullptr)
        return "";
    if (auto const* real = value->as<Hmi::FloatVar>(); real != nullptr) {
        char digits[40];
        std::snprintf(digits, sizeof digits, "%.17g", real->value());
        return quoted(digits);
    }
    std::string const text = value->toString().toStdString();
    if (value->as<Hmi::TimeVar>() != nullptr &&
        (text.size() < 5 || text[4] != '-' || text.find_first_not_of("0123456789") < 4))
        return std::nullopt;
    return quoted(text);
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

// A row's fields; nullopt when one of them has no text.
inline std::optional<std::string> row(qf::TypedRow const& row) {
    std::string out;
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
        std::optional<std::string> const text = field(row.cells[i].get());
        if (!text)
            return std::nullopt;
        out += (i ? "," : "") + *text;
    }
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
