// The data row: typed column values under a key, deep copies and the row's
// dump.
#include "data_rows/data_row.h"

#include <string>

#include "data_rows/data_codes.h"
#include "data_rows/row_links.h"
#include "interfaces/ids.h"
#include "plugin_core/trace_support.h"

namespace Hmi::QF {

// Implements a row whose key and column values sit in cells, each value either in the cell's own
// buffer or on the heap. A row made by a caller or by GetClone has its cells in a separate array;
// fromStore puts object and cells into one block, and m_cellsFollow tells the destructor which of
// the two it has. Giving a column its first value or clearing a held one drops the layout pointer,
// because readers use it to skip checking the kinds.
void DataRow::Cell::clear() noexcept {
    if (value == nullptr) {
        return;
    }
    // A value in buffer is only destroyed, since its memory belongs to the cell; a heap value is
    // deleted.
    if (holdsInline()) {
        value->~Variable();
    } else {
        delete value;
    }
    value = nullptr;
}

namespace {

// Sets target (of source's kind) to source's value in place, for the number
// kinds, whose setters cannot fail; false for every other kind.
template <class T> bool setSame(Hmi::Variable& target, Hmi::Variable const& source) noexcept {
    static_cast<T&>(target).setValue(static_cast<T const&>(source).value());
    return true;
}

// Returns false with target untouched when the types differ or the kind has no case here; the
// caller then has to copy. A LongVar 5 set from a LongVar 7 changes in place, but set from a
// RealVar it is left alone.
bool assignInPlace(Hmi::Variable& target, Hmi::Variable const& source) noexcept {
    if (target.type() != source.type()) {
        return false;
    }
    switch (source.type()) {
    case Hmi::VT_BIT:
        return setSame<Hmi::BitVar>(target, source);
    case Hmi::VT_LONG:
        return setSame<Hmi::LongVar>(target, source);
    case Hmi::VT_USHORT:
        return setSame<Hmi::UShortVar>(target, source);
    case Hmi::VT_UINTEGER:
        return setSame<Hmi::UIntegerVar>(target, source);
    case Hmi::VT_ULONG:
        return setSame<Hmi::ULongVar>(target, source);
    case Hmi::VT_REAL:
        return setSame<Hmi::RealVar>(target, source);
    case Hmi::VT_FLOAT:
        return setSame<Hmi::FloatVar>(target, source);
    case Hmi::VT_TIME:
        return setSame<Hmi::TimeVar>(target, source);
    default:
        return false;
    }
}

} // namespace

void DataRow::Cell::assign(Hmi::Variable const& source) {
    if (value == nullptr) {
        value = source.cloneInto(buffer, kCellBytes);
        return;
    }
    // A number replacing one of its kind is set in place: the usual change
    // of a cloned row, without the copy and move below.
    if (assignInPlace(*value, source)) {
        return;
    }
    // Copied first, so a failed copy leaves the old value in place.
    alignas(Hmi::kValueAlignment) unsigned char scratch[kCellBytes];
    Hmi::Variable* const copy = source.cloneInto(scratch, kCellBytes);
    // The old value goes before the new one is moved in, since both may use buffer. By now source
    // has been copied, so it may even be the held value itself.
    clear();
    // A copy built in scratch would end with this call, so it is moved into buffer and its remains
    // are destroyed. One too large for scratch is on the heap already, and only its pointer is
    // taken over.
    if (static_cast<void*>(copy) == static_cast<void*>(scratch)) {
        value = copy->moveInto(buffer);
        copy->~Variable();
    } else {
        value = copy;
    }
}

DataRow::DataRow(Hmi::Variable const& key, std::uint32_t columnCount)
    : m_columnCount(columnCount), m_cells(new Cell[columnCount]) {
    auto const perf = trace::scope(TraceChannels::dataRow(), "Hmi::QF::DataRow::DataRow");
    try {
        m_key.value = key.cloneInto(m_key.buffer, kCellBytes);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the array is
        // freed here.
        delete[] m_cells;
        throw;
    }
}

// Works only in a block made by fromStore: this + 1 is the first byte after the object, where the
// cells are built. If cloning the key throws, fromStore frees the block.
DataRow::DataRow(CellsFollow, Hmi::Variable const& key, std::uint32_t columnCount)
    : m_columnCount(columnCount), m_cellsFollow(true), m_cells(reinterpret_cast<Cell*>(this + 1)) {
    for (std::uint32_t i = 0; i < columnCount; ++i) {
        ::new (static_cast<void*>(m_cells + i)) Cell();
    }
    m_key.value = key.cloneInto(m_key.buffer, kCellBytes);
}

DataRow* DataRow::fromStore(Hmi::Variable const& key, std::uint32_t columnCount) {
    // The first cell starts sizeof(DataRow) bytes into the block, so that size has to be a
    // multiple of the cell's alignment.
    static_assert(sizeof(DataRow) % alignof(Cell) == 0, "cells follow the object aligned");
    void* const block = ::operator new(sizeof(DataRow) + sizeof(Cell) * columnCount);
    try {
        return ::new (block) DataRow(CellsFollow{}, key, columnCount);
    } catch (...) {
        ::operator delete(block);
        throw;
    }
}

DataRow::~DataRow() {
    if (m_links != nullptr) {
        m_links->dropRow(this);
        m_links->release();
    }
    if (!m_cellsFollow) {
        delete[] m_cells;
        return;
    }
    // These cells lie in the object's own block, which operator delete frees as a whole, so only
    // their destructors run.
    for (std::uint32_t i = 0; i < m_columnCount; ++i) {
        m_cells[i].~Cell();
    }
}

// A long key replacing a long key is set directly; any other goes through Cell::assign. Unlike a
// column, the key may change its type.
void DataRow::setKey(Hmi::Variable const& key) {
    if (m_key.value->type() == key.type() && key.is<Hmi::LongVar>()) {
        static_cast<Hmi::LongVar&>(*m_key.value).setValue(key.as<Hmi::LongVar>()->value());
        return;
    }
    m_key.assign(key);
}

Hmi::Variable const* DataRow::GetKey() const {
    return m_key.value;
}

// Null means either an index past the end or a column without a value.
Hmi::Variable const* DataRow::GetColumnValue(std::uint32_t index) const {
    return index < m_columnCount ? m_cells[index].value : nullptr;
}

Hmi::Result DataRow::SetColumnValue(std::uint32_t index, Hmi::Variable const& value) {
    static constexpr char SCOPE[] = "Hmi::QF::DataRow::SetColumnValue";
    auto const& channel = TraceChannels::dataRow();
    auto const perf = trace::scope(channel, SCOPE);
    try {
        trace::call(channel, SCOPE, [&](Hmi::TraceParameterStream& stream) {
            stream.Item("index", index);
            stream.Item("value", value);
        });
        if (index >= m_columnCount) {
            return RESULT_INDEX_OUT_OF_RANGE;
        }
        Cell& cell = m_cells[index];
        // An empty column takes any type, a filled one only its own: after a LongVar, a TextVar is
        // refused until ClearColumnValue has run.
        if (cell.value != nullptr && cell.value->type() != value.type()) {
            return RESULT_TYPE_MISMATCH;
        }
        if (cell.value == nullptr) {
            m_layout = nullptr; // the column gains a kind
        }
        cell.assign(value);
        return Hmi::RESULT_OK;
    } catch (...) {
        return Hmi::RESULT_FAIL;
    }
}

Hmi::Result DataRow::ClearColumnValue(std::uint32_t index) {
    static constexpr char SCOPE[] = "Hmi::QF::DataRow::ClearColumnValue";
    auto const& channel = TraceChannels::dataRow();
    auto const perf = trace::scope(channel, SCOPE);
    try {
        trace::call(channel, SCOPE,
                    [&](Hmi::TraceParameterStream& stream) { stream.Item("index", index); });
    } catch (...) {
        // A failed trace does not stop the operation.
    }
    if (index >= m_columnCount) {
        return RESULT_INDEX_OUT_OF_RANGE;
    }
    // Clearing a column that has no value succeeds too, and keeps the layout.
    if (m_cells[index].value != nullptr) {
        m_layout = nullptr; // the column loses its kind
    }
    m_cells[index].clear();
    return Hmi::RESULT_OK;
}

// The clone has a cell array of its own even when this row came from fromStore, and no link to a
// record, so changing it does not touch this row.
Hmi::Result DataRow::GetClone(IDataRow** out) const {
    auto const perf = trace::scope(TraceChannels::dataRow(), "Hmi::QF::DataRow::GetClone");
    if (out == nullptr) {
        return Hmi::RESULT_NULL_POINTER;
    }
    try {
        std::unique_ptr<DataRow> copy = std::make_unique<DataRow>(*m_key.value, m_columnCount);
        for (std::uint32_t i = 0; i < m_columnCount; ++i) {
            if (Hmi::Variable const* const value = m_cells[i].value) {
                copy->emplaceValue(i, [&](void* buffer, std::size_t size) {
                    return value->cloneInto(buffer, size);
                });
            }
        }
        copy->m_layout = m_layout; // the same kinds, column by column
        // QueryInterface hands out the first reference; the holder lets go of it.
        return copy.release()->QueryInterface(IID_IDataRow, reinterpret_cast<void**>(out));
    } catch (...) {
        *out = nullptr;
        return Hmi::RESULT_FAIL;
    }
}

void DataRow::TraceOut(Hmi::TraceParameterStream& stream) {
    try {
        stream.Item("key", *m_key.value);
        stream.Item("Number of Items", m_columnCount);
        for (std::uint32_t i = 0; i < m_columnCount; ++i) {
            stream.BeginItem(std::to_string(i).c_str());
            if (m_cells[i].value != nullptr) {
                stream << m_cells[i].value->toString();
            } else {
                stream << "NULL";
            }
            stream.EndItem();
        }
    } catch (...) {
        // A dump that cannot be written is left short.
    }
}

} // namespace Hmi::QF
