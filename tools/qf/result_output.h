// Writing a result model's rows: typed JSON rows (a plain row has its "key",
// a grouped row its "group" values), and text rows for the human formats
// (an aligned table, CSV or a Markdown table).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "cli.h"
#include "result_model.h"
#include "text_table.h"

namespace qf {

nlohmann::ordered_json rowsJson(std::vector<ResultRow> const& rows, bool grouped);

// The row's cells as text, optionally after its reason. NULL is written
// "NULL", or as an empty cell for CSV.
TextRow cellsOf(ResultRow const& row, bool withReason, OutputFormat format = OutputFormat::Table);
std::vector<TextRow> cellsOf(std::vector<ResultRow> const& rows, bool withReason,
                             OutputFormat format = OutputFormat::Table);

// heading and rows in a human format (Table, Csv or Markdown); colour only
// applies to the table.
std::string renderRows(OutputFormat format, TextRow const& heading,
                       std::vector<TextRow> const& rows, bool colour);

// "(1 row)", "(2 rows)".
std::string rowCount(std::size_t n);

} // namespace qf
