// Rows of integer columns as the tests read them: a row's key and cells, the
// rows a client keeps by key, and a client's rule for one delivered row.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "interfaces/data_row.h"
#include "interfaces/data_set.h"
#include "qftest/names.h"

namespace qftest {

// A column value: an integer or NULL (none, or not an integer).
using Cell = std::optional<std::int64_t>;
using Cells = std::vector<Cell>;
// Rows as a client sees them: key to the values of its columns.
using Rows = std::map<std::int64_t, Cells>;

// The key of a row as a number, -1 when it is no LongVar.
std::int64_t keyOf(IDataRow* row);
Cell cellOf(IDataRow* row, std::uint32_t column);
// The value of a LongVar column, or -1 when the column has none.
inline std::int64_t longAt(IDataRow* row, std::uint32_t column) {
    return cellOf(row, column).value_or(-1);
}
// The first count columns of a row.
Cells cellsOf(IDataRow* row, std::uint32_t count);
// The given columns of a row, in their order.
Cells selectedCells(IDataRow* row, std::vector<std::uint32_t> const& columns);
// Only the given columns of every row (NULL where a row is shorter).
Rows project(Rows const& rows, std::vector<std::uint32_t> const& columns);

// A client's rule for one delivered row: Add and Modify store it, Remove drops it.
void applyChange(Rows& rows, std::int64_t key, RowChangeReason reason, Cells cells);

} // namespace qftest
