// DataRowCells: the values of one of the cache's own row objects as typed
// cells for the compiled condition, so that the rows of a change are tested
// without a virtual call and a kind dispatch per column read. One source
// serves row after row (bind), and remembers which layout it last checked:
// rows made from records of one shape are checked once.
#pragma once

#include <cstdint>

#include "data_rows/data_row.h"
#include "evaluation/cell_source.h"

namespace Hmi::QF::storage {

class DataRowCells final : public CellSource {
public:
    // The row read from now on; it must outlive its reads.
    void bind(DataRow const& row) noexcept { m_row = &row; }

    void cellKinds(std::uint32_t const* columns, std::size_t count,
                   CellKind* out) const noexcept override;
    void readCell(std::uint32_t column, Cell& out) const noexcept override;
    void const* layout() const noexcept override { return m_row->layout(); }

private:
    DataRow const* m_row = nullptr;
};

} // namespace Hmi::QF::storage
