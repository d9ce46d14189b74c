// DataRow: one row of a data cache's table, a key and a fixed number of
// column values, each absent (null) or owned by the row. A column without a
// value accepts any type; once set, only values of the same type replace it
// until it is cleared. Rows have no lock: only the holder of a fresh row
// changes it, shared rows are only read.
//
// A row is at most two blocks: the object (with its key inside) and one
// array of cells, each with room for a value of up to AnyTypeVar's inline
// size, so setting numbers, times and short texts allocates nothing
// further. A row that the cache makes from a stored record is one block, its
// cells following the object.
//
// The cache stores rows packed and makes row objects from its records on
// demand; such an object is linked to its record (RowLinks) while it lives,
// so the cache hands out the same object for that row until the last
// reference to it is gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/values.h"
#include "interfaces/data_row.h"
#include "interfaces/ids.h"
#include "plugin_core/traceable_object.h"

namespace Hmi::QF {

namespace storage {
class RowLinks;
}

class DataRow final : public TraceableObject<IDataRow, IID_IDataRow> {
public:
    // A row with a copy of key and columnCount columns without values.
    DataRow(Hmi::Variable const& key, std::uint32_t columnCount);
    ~DataRow() override;

    Hmi::Variable const* GetKey() const override;
    Hmi::Variable const* GetColumnValue(std::uint32_t index) const override;
    Hmi::Result SetColumnValue(std::uint32_t index, Hmi::Variable const& value) override;
    Hmi::Result ClearColumnValue(std::uint32_t index) override;
    Hmi::Result GetClone(IDataRow** out) const override;

    void TraceOut(Hmi::TraceParameterStream& stream) override;

    std::uint32_t GetColumnCount() const noexcept { return m_columnCount; }

    // The store's side. A row made from a record, in one block, with count 0:
    // no trace scope, since no caller asked for a row to be built.
    static DataRow* fromStore(Hmi::Variable const& key, std::uint32_t columnCount);
    // Rows of either kind go back whole: a block is freed without its size,
    // which differs between the two kinds.
    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void operator delete(void* p) noexcept { ::operator delete(p); }
    // GetColumnValue without the virtual call, for the cache's hot paths.
    Hmi::Variable const* valueOf(std::uint32_t index) const noexcept {
        return index < m_columnCount ? m_cells[index].value : nullptr;
    }
    // The column's value for a refill in place (null when it has none).
    Hmi::Variable* valueAt(std::uint32_t index) noexcept { return m_cells[index].value; }
    // Sets the column's value to what place(buffer, size) builds: in the
    // cell's buffer when it fits, else on the heap (see Variable::cloneInto).
    template <class Place> void emplaceValue(std::uint32_t index, Place&& place) {
        Cell& cell = m_cells[index];
        cell.clear();
        cell.value = place(static_cast<void*>(cell.buffer), kCellBytes);
    }
    void clearValue(std::uint32_t index) noexcept { m_cells[index].clear(); }
    // Sets the key (for a refill).
    void setKey(Hmi::Variable const& key);
    // A reference unless the row is already being destroyed.
    bool tryAcquire() noexcept { return tryAddRef(); }
    // The number of references held now; a row that only its maker holds
    // (1) may be refilled by it.
    std::uint32_t References() const noexcept { return refCount(); }
    // The layout (a stored record's shape) whose type tags the values
    // follow, or null when unknown: rows of one layout hold values of the
    // same kinds, column by column, so a reader checks the kinds once per
    // layout. Set by the store once a row is filled from a record; a change
    // of a column's kind drops it.
    void const* layout() const noexcept { return m_layout; }
    void setLayout(void const* layout) noexcept { m_layout = layout; }

private:
    friend class storage::RowLinks;

    static constexpr std::size_t kCellBytes = Hmi::AnyTypeVar::kInlineSize;
    struct Cell {
        Hmi::Variable* value = nullptr; // in buffer, or on the heap when larger
        alignas(Hmi::kValueAlignment) unsigned char buffer[kCellBytes];

        Cell() = default;
        Cell(Cell const&) = delete;
        Cell& operator=(Cell const&) = delete;
        ~Cell() { clear(); }
        void clear() noexcept;
        // A copy of value in place of the held one; on failure the held one
        // stays.
        void assign(Hmi::Variable const& value);
        bool holdsInline() const noexcept {
            return static_cast<void const*>(value) == static_cast<void const*>(buffer);
        }
    };

    struct CellsFollow {};
    DataRow(CellsFollow, Hmi::Variable const& key, std::uint32_t columnCount) noexcept(false);

    std::uint32_t m_columnCount;
    bool m_cellsFollow = false; // the cells follow the object in its block
    Cell* m_cells;
    Cell m_key;
    // The record this object stands for, and the links that know it; both
    // guarded by the links' lock.
    storage::RowLinks* m_links = nullptr;
    void const* m_record = nullptr;
    void const* m_layout = nullptr;
};

} // namespace Hmi::QF
