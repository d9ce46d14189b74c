// The file row's views and values.
#include "file_row.h"

#include <new>

#include "interfaces/ids.h"

namespace qf {

Hmi::CHmiQIPtr<FileRow> FileRow::make() {
    return Hmi::CHmiQIPtr<FileRow>(new FileRow());
}

// The new count is kept in a local because m_count is gone after the delete. The decrement is
// atomic, so of several releasing threads just one sees 0.
std::uint32_t FileRow::Release() {
    std::uint32_t const left = --m_count;
    if (left == 0)
        delete this;
    return left;
}

Hmi::Result FileRow::QueryInterface(Hmi::UuidVar const& id, void** out) {
    return Hmi::queryViews(id, out,
                           {{Hmi::QF::IID_IDataRow, static_cast<Hmi::QF::IDataRow*>(this)}});
}

Hmi::Variable const* FileRow::GetKey() const {
    return m_cells.empty() ? nullptr : m_cells.front().get();
}

// Null means either an index past the last cell or a cell without a value; index 0 is the key.
Hmi::Variable const* FileRow::GetColumnValue(std::uint32_t index) const {
    return index < m_cells.size() ? m_cells[index].get() : nullptr;
}

Hmi::Result FileRow::SetColumnValue(std::uint32_t, Hmi::Variable const&) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result FileRow::ClearColumnValue(std::uint32_t) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result FileRow::GetClone(Hmi::QF::IDataRow** out) const {
    if (out == nullptr)
        return Hmi::RESULT_NULL_POINTER;
    *out = nullptr;
    // No exception may cross the interface.
    try {
        // The holder owns the partial copy, so if a clone throws, the copy is released and the
        // caller's pointer stays null.
        Hmi::CHmiQIPtr<FileRow> copy = make();
        copy->m_cells.reserve(m_cells.size());
        for (auto const& cell : m_cells)
            copy->m_cells.emplace_back(cell != nullptr ? cell->clone() : nullptr);
        return copy->QueryInterface(Hmi::QF::IID_IDataRow, reinterpret_cast<void**>(out));
    } catch (...) {
        return Hmi::RESULT_FAIL;
    }
}

// Pointers handed out earlier by GetColumnValue now lead into row's cells, which the reader
// refills, so call this only while heldElsewhere() is false.
void FileRow::take(TypedRow& row) {
    m_cells.swap(row.cells);
}

} // namespace qf
