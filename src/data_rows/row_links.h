// RowLinks: which row object currently stands for a stored record. The cache
// stores rows packed and makes row objects only when a consumer or a result
// set needs one; while such an object lives, every hand-out of its record
// gives that same object, so a host sees one identity per stored row for as
// long as it holds a reference. A link does not keep the object alive: its
// last Release unlinks it.
//
// The links have a lock of their own, taken last (inside the cache's row
// lock, and alone by a row's destructor, which may run on any thread, also
// inside a consumer callback). The object is counted: linked rows may
// outlive the cache.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "data_rows/storage_tables.h"
#include "host/component.h"

namespace Hmi::QF {

class DataRow;

namespace storage {

class RowLinks {
public:
    RowLinks() = default;
    RowLinks(RowLinks const&) = delete;
    RowLinks& operator=(RowLinks const&) = delete;

    void addRef() noexcept { m_refCount.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept {
        if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }

    // The live object of record with one added reference, or null.
    DataRow* liveRow(void const* record);
    // Makes row the object of record: any other object of record, and any
    // other record of row, lose their link. A row linked to another cache's
    // links is left alone.
    void link(void const* record, DataRow* row);
    // A row object wanted for record: made, a new object made from it and
    // not linked; live, set by claim() when record already has a live
    // object (made then goes unused).
    struct Claim {
        void const* record;
        Hmi::CHmiQIPtr<DataRow> made;
        Hmi::CHmiQIPtr<DataRow> live;
    };
    // For each claim, in one lock hold: the record's live object with one
    // added reference, else made linked to it. Claims after one that throws
    // (out of memory) are left as they were.
    void claim(Claim* claims, std::size_t count);
    // The record is gone (freed): its object, if any, keeps living unlinked.
    void unlinkRecord(void const* record) noexcept;
    // The record was rewritten with row's values: its former object loses
    // its link and row (if not null) becomes its object, as link() would
    // make it; one lock for both.
    void rewritten(void const* record, DataRow* row);
    // Every record is gone (the store is destroyed).
    void unlinkAll() noexcept;
    // The row is being destroyed.
    void dropRow(DataRow* row) noexcept;

    std::size_t size();

private:
    ~RowLinks() = default;

    struct Slot {
        void const* record;
        DataRow* row;
    };
    struct SlotTraits {
        static Slot empty() noexcept { return {nullptr, nullptr}; }
        static bool isEmpty(Slot slot) noexcept { return slot.record == nullptr; }
        static std::size_t hash(Slot slot) noexcept { return hashOf(slot.record); }
    };
    static std::size_t hashOf(void const* record) noexcept {
        return std::hash<void const*>{}(record)*0x9E3779B97F4A7C15ull >> 16;
    }
    // link() and unlinkRecord() with m_lock held.
    void linkLocked(void const* record, DataRow* row);
    void unlinkLocked(void const* record) noexcept;
    // The row of slot (from find(); null: none) with one added reference,
    // or null when there is none or it is being destroyed; m_lock held.
    static DataRow* acquireLocked(Slot const* slot) noexcept;
    // Makes row the object of record, whose slot find() gave (null: none);
    // row holds no other slot.
    void takeSlotLocked(Slot* slot, void const* record, DataRow* row);
    Slot* find(void const* record) noexcept {
        return m_slots.find(hashOf(record), [&](Slot s) { return s.record == record; });
    }

    std::atomic<std::uint32_t> m_refCount{1}; // the cache's
    std::mutex m_lock;
    ProbeTable<Slot, SlotTraits> m_slots; // guarded by m_lock
};

} // namespace storage
} // namespace Hmi::QF
