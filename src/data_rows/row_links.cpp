// Links between stored records and the row objects that stand for them.
#include "data_rows/row_links.h"

#include "data_rows/data_row.h"

namespace Hmi::QF::storage {

DataRow* RowLinks::liveRow(void const* record) {
    std::lock_guard<std::mutex> const guard(m_lock);
    // Lookup and added reference share one lock hold: a dying row needs m_lock to unlink itself,
    // so slot->row cannot be freed in between.
    return acquireLocked(find(record));
}

DataRow* RowLinks::acquireLocked(Slot const* slot) noexcept {
    // A row whose count reached 0 is in its destructor, waiting for this
    // lock to unlink itself: it counts as gone.
    if (slot == nullptr || !slot->row->tryAcquire()) {
        return nullptr;
    }
    return slot->row;
}

void RowLinks::claim(Claim* claims, std::size_t count) {
    std::lock_guard<std::mutex> const guard(m_lock);
    for (std::size_t i = 0; i < count; ++i) {
        Claim& c = claims[i];
        // Looked up after the earlier claims were linked, so a record claimed twice gets one
        // object: the first claim links its made, the second receives that row as live.
        Slot* const slot = find(c.record);
        if (DataRow* const live = acquireLocked(slot)) {
            c.live.Attach(live);
            continue;
        }
        // made is new, linked nowhere: the lookup above is the only one.
        takeSlotLocked(slot, c.record, c.made.get());
    }
}

void RowLinks::link(void const* record, DataRow* row) {
    std::lock_guard<std::mutex> const guard(m_lock);
    linkLocked(record, row);
}

void RowLinks::linkLocked(void const* record, DataRow* row) {
    if (row->m_links != nullptr && row->m_links != this) {
        return;
    }
    if (row->m_record == record) {
        return;
    }
    if (row->m_record != nullptr) {
        if (Slot* const own = find(row->m_record); own != nullptr && own->row == row) {
            m_slots.erase(own);
        }
    }
    // Looked up only after the erase above, so the slot pointer does not span a change of the
    // table.
    takeSlotLocked(find(record), record, row);
}

void RowLinks::takeSlotLocked(Slot* slot, void const* record, DataRow* row) {
    if (slot != nullptr) {
        // The displaced object forgets the record, so its later dropRow returns early and leaves
        // the slot to the new row.
        slot->row->m_record = nullptr;
        slot->row = row;
    } else {
        m_slots.insert(Slot{record, row});
    }
    row->m_record = record;
    if (row->m_links == nullptr) {
        // Taken once per row, at its first link: unlinking clears m_record but not m_links, so
        // linking again adds no reference.
        addRef();
        row->m_links = this;
    }
}

void RowLinks::unlinkRecord(void const* record) noexcept {
    std::lock_guard<std::mutex> const guard(m_lock);
    unlinkLocked(record);
}

void RowLinks::rewritten(void const* record, DataRow* row) {
    std::lock_guard<std::mutex> const guard(m_lock);
    // This also clears row->m_record when row already stood for record; linkLocked then links it
    // afresh instead of returning early.
    unlinkLocked(record);
    if (row != nullptr) {
        linkLocked(record, row);
    }
}

void RowLinks::unlinkLocked(void const* record) noexcept {
    if (Slot* const slot = find(record)) {
        slot->row->m_record = nullptr;
        m_slots.erase(slot);
    }
}

void RowLinks::unlinkAll() noexcept {
    std::lock_guard<std::mutex> const guard(m_lock);
    m_slots.forEach([](Slot slot) { slot.row->m_record = nullptr; });
    m_slots.clear();
}

void RowLinks::dropRow(DataRow* row) noexcept {
    std::lock_guard<std::mutex> const guard(m_lock);
    // Tested under the lock, because unlinkAll or a relink on another thread may clear m_record
    // until then.
    if (row->m_record == nullptr) {
        return;
    }
    if (Slot* const slot = find(row->m_record); slot != nullptr && slot->row == row) {
        m_slots.erase(slot);
    }
    row->m_record = nullptr;
}

std::size_t RowLinks::size() {
    std::lock_guard<std::mutex> const guard(m_lock);
    return m_slots.size();
}

} // namespace Hmi::QF::storage
