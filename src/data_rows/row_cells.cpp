// Typed cells of a row object: a value's kind from its type tag, and its
// cell read straight from the value.
#include "data_rows/row_cells.h"

namespace Hmi::QF::storage {

namespace {

// The kind a value reads as. The kinds read without any conversion are
// typed here; every other value (a holder, a multilingual text, a UUID, an
// identifier, an unsigned number, ...) goes to the condition as the value
// itself, which unwraps and converts it as for a row read through IDataRow.
CellKind kindOfValue(Hmi::Variable const* value) noexcept {
    if (value == nullptr) {
        return CellKind::Null;
    }
    switch (value->type()) {
    case Hmi::VT_LONG:
        return CellKind::Integer;
    case Hmi::VT_BIT:
        return CellKind::Boolean;
    case Hmi::VT_FLOAT:
        return CellKind::Real;
    case Hmi::VT_TIME:
        return CellKind::Time;
    case Hmi::VT_TEXT:
        return CellKind::Text;
    default:
        return CellKind::Value;
    }
}

} // namespace

void DataRowCells::cellKinds(std::uint32_t const* columns, std::size_t count,
                             CellKind* out) const noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = kindOfValue(m_row->valueOf(columns[i])); // null past the row's end
    }
}

void DataRowCells::readCell(std::uint32_t column, Cell& out) const noexcept {
    Hmi::Variable const* const value = m_row->valueOf(column);
    out.kind = kindOfValue(value);
    switch (out.kind) {
    case CellKind::Integer:
        out.integer = static_cast<Hmi::LongVar const*>(value)->value();
        return;
    case CellKind::Boolean:
        out.integer = static_cast<Hmi::BitVar const*>(value)->value() ? 1 : 0;
        return;
    case CellKind::Real:
        out.real = static_cast<Hmi::FloatVar const*>(value)->value();
        return;
    case CellKind::Time:
        out.integer = static_cast<Hmi::TimeVar const*>(value)->seconds();
        out.milliseconds = static_cast<Hmi::TimeVar const*>(value)->milliseconds();
        return;
    case CellKind::Text:
        out.setText(static_cast<Hmi::TextVar const*>(value)->view());
        return;
    case CellKind::Value:
        out.value = value;
        return;
    default:
        return; // Null
    }
}

} // namespace Hmi::QF::storage
