// Reading integer rows, and a client's rule for one delivered row.
#include "qftest/rows.h"

#include <utility>

namespace qftest {

// The key itself must exist, because its pointer is used unchecked. A key of another kind than
// LongVar gives -1, which a caller can't tell from a real key of -1.
std::int64_t keyOf(IDataRow* row) {
    auto const* key = row->GetKey()->as<Hmi::LongVar>();
    return key != nullptr ? key->value() : -1;
}

Cell cellOf(IDataRow* row, std::uint32_t column) {
    Hmi::Variable const* value = row->GetColumnValue(column);
    // A missing value and a value of another kind both end as nullopt, so a text cell reads like
    // NULL.
    auto const* number = value != nullptr ? value->as<Hmi::LongVar>() : nullptr;
    return number != nullptr ? Cell(number->value()) : std::nullopt;
}

Cells cellsOf(IDataRow* row, std::uint32_t count) {
    Cells out;
    for (std::uint32_t c = 0; c < count; ++c) {
        out.push_back(cellOf(row, c));
    }
    return out;
}

Cells selectedCells(IDataRow* row, std::vector<std::uint32_t> const& columns) {
    Cells out;
    for (std::uint32_t c : columns) {
        out.push_back(cellOf(row, c));
    }
    return out;
}

Rows project(Rows const& rows, std::vector<std::uint32_t> const& columns) {
    Rows out;
    for (auto const& [key, cells] : rows) {
        Cells picked;
        for (std::uint32_t c : columns) {
            // With columns {2, 0} and a row of two cells, this gives NULL and then the first cell.
            picked.push_back(c < cells.size() ? cells[c] : std::nullopt);
        }
        out.emplace(key, std::move(picked));
    }
    return out;
}

void applyChange(Rows& rows, std::int64_t key, RowChangeReason reason, Cells cells) {
    if (reason == RowChangeReason::Remove) {
        rows.erase(key);
    } else {
        // The new cells replace the whole row, and a Modify of an unknown key adds it.
        rows[key] = std::move(cells);
    }
}

} // namespace qftest
