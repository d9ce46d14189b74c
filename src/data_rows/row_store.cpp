// The packed row table: index upkeep, record life (freed or retired), row
// objects made from records, snapshots and the record row view.
#include "data_rows/row_store.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "data_rows/data_codes.h"
#include "interfaces/ids.h"

namespace Hmi::QF::storage {

namespace {

// Sets the row's column from the reader's current cell, in place when the
// row holds a value of the cell's kind, and moves the reader past the cell.
void fillColumn(CellReader& reader, std::uint32_t column, DataRow& row) {
    if (reader.tag(column) == 0) {
        row.clearValue(column); // a column without a value has no cell
        return;
    }
    if (Hmi::Variable* const held = row.valueAt(column);
        held != nullptr && reader.assignNext(column, *held)) {
        return;
    }
    row.emplaceValue(column, [&](void* buffer, std::size_t size) {
        return reader.placeNext(column, buffer, size);
    });
}

void fillRow(RecordCodec const& codec, DataRow& row, Record const* record) {
    CellReader reader(codec, record);
    row.setLayout(nullptr); // a fill cut short leaves kinds of two records
    for (std::uint32_t i = 0; i < reader.columns(); ++i) {
        fillColumn(reader, i, row);
    }
    row.setLayout(reader.shape().rowLayout());
}

// A new row object holding a copy of the record, not linked. Its columns
// have no values yet, so each cell is built straight from the record.
Hmi::CHmiQIPtr<DataRow> makeRow(RecordCodec const& codec, Record const* record,
                                Hmi::Variable const& key) {
    CellReader reader(codec, record);
    Hmi::CHmiQIPtr<DataRow> row(DataRow::fromStore(key, reader.columns()));
    for (std::uint32_t i = 0; i < reader.columns(); ++i) {
        if (reader.tag(i) != 0) {
            row->emplaceValue(i, [&](void* buffer, std::size_t size) {
                return reader.placeNext(i, buffer, size);
            });
        }
    }
    row->setLayout(reader.shape().rowLayout());
    return row;
}

std::int64_t numberOf(Hmi::Variable const& key) noexcept {
    return static_cast<Hmi::LongVar const&>(key).value();
}

} // namespace

RowStore::RowStore() : m_codec(m_shapes, m_texts), m_links(new RowLinks()) {}

RowStore::~RowStore() {
    // Live row objects outlive the store unlinked. Records are walked only
    // for what outlives the arena: value copies and large records; texts,
    // shapes and arena blocks go whole.
    m_links->unlinkAll();
    bool const walk = m_shapes.holdsCopies() || m_arena.largeRecords() != 0;
    auto drop = [&](Record* record, Hmi::Variable* key) {
        if (walk) {
            m_codec.release(record);
            m_arena.free(record);
        }
        delete key;
    };
    for (Retired const& r : m_retired) {
        drop(r.record, r.key);
    }
    m_numbered.forEach([&](NumberIndex::Entry const& e) { drop(e.record, nullptr); });
    m_keyed.forEach([&](KeyIndex::Entry const& e) { drop(e.record, e.key); });
    m_links->release();
}

Record* RowStore::find(Hmi::Variable const& key) noexcept {
    Record** const slot = slotOf(key);
    return slot != nullptr ? *slot : nullptr;
}

void RowStore::useKeyIndex() {
    KeyIndex keyed;
    try {
        m_numbered.forEach([&](NumberIndex::Entry const& e) {
            Hmi::LongVar const key(e.key);
            keyed.insert(static_cast<Hmi::Variable const&>(key), e.record,
                         [&] { return key.clone(); });
        });
    } catch (...) {
        keyed.forEach([](KeyIndex::Entry const& e) { delete e.key; });
        throw;
    }
    m_keyed.swap(keyed);
    m_numbered.clear();
    m_lastSlot = nullptr;
    m_generic = true;
}

Record** RowStore::slotOf(Hmi::Variable const& key) noexcept {
    if (m_generic) {
        KeyIndex::Entry* const e = m_keyed.find(key);
        return e != nullptr ? &e->record : nullptr;
    }
    if (!key.is<Hmi::LongVar>()) {
        return nullptr; // every stored key is a number
    }
    std::int64_t const number = numberOf(key);
    if (m_lastSlot != nullptr && m_lastNumber == number) {
        return m_lastSlot;
    }
    NumberIndex::Entry* const e = m_numbered.find(number);
    if (e == nullptr) {
        return nullptr;
    }
    m_lastNumber = number;
    m_lastSlot = &e->record;
    return m_lastSlot;
}

Record* RowStore::put(Hmi::Variable const& key, Record* old) {
    return putAt(key, old != nullptr ? slotOf(key) : nullptr, nullptr);
}

Record* RowStore::putAt(Hmi::Variable const& key, Record** slot, DataRow* own) {
    RecordCodec::Encoded const encoded = m_codec.encoded();
    Record* const old = slot != nullptr ? *slot : nullptr;
    if (old != nullptr && m_openSnapshots == 0 && RecordArena::fits(old, encoded.size)) {
        // Rewritten in place: nobody reads the old record any more.
        m_codec.commitOver(old); // reads old where it was not the encoding's previous
        std::memcpy(old + 1, encoded.data + 1, encoded.size - 1);
        m_links->rewritten(old, own);
        return old;
    }
    if (old != nullptr) {
        reserveRetired(); // the old record must then be retired without a failure
    }
    Record* const record = m_arena.allocate(encoded.size);
    std::memcpy(record + 1, encoded.data + 1, encoded.size - 1);
    if (old != nullptr) {
        *slot = record;
        m_codec.commit();
        retire(old, nullptr);
    } else {
        try {
            insert(key, record);
        } catch (...) {
            m_arena.free(record);
            throw;
        }
        m_codec.commit();
    }
    if (own != nullptr) {
        m_links->link(record, own);
    }
    return record;
}

void RowStore::insert(Hmi::Variable const& key, Record* record) {
    m_lastSlot = nullptr;
    if (!m_generic && key.is<Hmi::LongVar>()) {
        std::int64_t const number = numberOf(key);
        m_numbered.insert(number, record, [&] { return number; });
        return;
    }
    if (!m_generic) {
        useKeyIndex();
    }
    m_keyed.insert(key, record, [&] { return key.clone(); });
}

bool RowStore::erase(Hmi::Variable const& key) {
    m_lastSlot = nullptr;
    reserveRetired();
    if (m_generic) {
        KeyIndex::Entry removed{};
        if (!m_keyed.erase(key, removed)) {
            return false;
        }
        retire(removed.record, removed.key);
        return true;
    }
    NumberIndex::Entry removed{};
    if (!key.is<Hmi::LongVar>() || !m_numbered.erase(numberOf(key), removed)) {
        return false;
    }
    retire(removed.record, nullptr);
    return true;
}

void RowStore::reserveRetired() {
    if (m_openSnapshots != 0) {
        m_retired.reserve(m_retired.size() + 1);
    }
}

void RowStore::retire(Record* record, Hmi::Variable* key) noexcept {
    if (m_openSnapshots == 0) {
        free(record, key);
        return;
    }
    m_retired.push_back({record, key}); // room reserved before the index changed
}

void RowStore::free(Record* record, Hmi::Variable* key) noexcept {
    m_links->unlinkRecord(record);
    m_codec.release(record);
    m_arena.free(record);
    delete key;
}

// ---------------------------------------------------------------------------
// Row objects.

void RowStore::fill(DataRow& row, Record const* record) const {
    fillRow(m_codec, row, record);
}

Hmi::CHmiQIPtr<DataRow> RowStore::copyOf(Record const* record, Hmi::Variable const& key) const {
    return makeRow(m_codec, record, key);
}

Hmi::CHmiQIPtr<IDataRow> RowStore::rowFor(Record const* record, Hmi::Variable const& key) const {
    Hmi::CHmiQIPtr<IDataRow> row;
    if (DataRow* const live = m_links->liveRow(record)) {
        row.Attach(live);
        return row;
    }
    Hmi::CHmiQIPtr<DataRow> made = copyOf(record, key);
    m_links->link(record, made.get());
    row = made.get();
    return row;
}

IDataRow* RowStore::passingRow(Record const* record, Hmi::Variable const& key,
                               Hmi::CHmiQIPtr<DataRow>& spare, Hmi::CHmiQIPtr<IDataRow>& live) {
    if (DataRow* const linked = m_links->liveRow(record)) {
        live.Attach(linked);
        return linked;
    }
    std::uint32_t const columns = m_codec.shapeOf(record).columns;
    // A spare that a consumer kept is its own now; one only we hold is
    // refilled, so a change whose old row nobody keeps allocates nothing.
    if (spare == nullptr || spare->References() != 1 || spare->GetColumnCount() != columns) {
        spare = copyOf(record, key);
        return spare.get();
    }
    spare->setKey(key);
    fillRow(m_codec, *spare, record);
    return spare.get();
}

// ---------------------------------------------------------------------------
// Snapshots.

RowSnapshot RowStore::openSnapshot() {
    RowSnapshot snapshot;
    snapshot.m_store = this;
    snapshot.m_generic = m_generic;
    snapshot.m_entries = std::make_unique_for_overwrite<RowSnapshot::Entry[]>(size());
    RowSnapshot::Entry* out = snapshot.m_entries.get();
    if (m_generic) {
        m_keyed.forEach([&](KeyIndex::Entry const& e) {
            *out++ = {reinterpret_cast<std::uintptr_t>(e.key), e.record};
        });
    } else {
        m_numbered.forEach([&](NumberIndex::Entry const& e) {
            *out++ = {std::uintptr_t(e.key), e.record};
        });
    }
    snapshot.m_size = std::size_t(out - snapshot.m_entries.get());
    ++m_openSnapshots;
    return snapshot;
}

void RowStore::closeSnapshot() noexcept {
    if (m_openSnapshots == 0 || --m_openSnapshots != 0) {
        return;
    }
    for (Retired const& r : m_retired) {
        free(r.record, r.key);
    }
    m_retired.clear();
}

StorageBytes RowStore::bytes() const noexcept {
    StorageBytes b;
    b.records = m_arena.bytes();
    b.index = m_numbered.bytes() + m_keyed.bytes();
    b.texts = m_texts.bytes();
    b.shapes = m_shapes.bytes();
    return b;
}

Hmi::Variable const& RowSnapshot::key(std::size_t i, Hmi::LongVar& scratch) const noexcept {
    if (m_generic) {
        return *reinterpret_cast<Hmi::Variable const*>(m_entries[i].key);
    }
    scratch.setValue(std::int64_t(m_entries[i].key));
    return scratch;
}

Hmi::CHmiQIPtr<IDataRow> RowSnapshot::row(std::size_t i) const {
    Hmi::LongVar scratch;
    return m_store->rowFor(m_entries[i].record, key(i, scratch));
}

void RowSnapshot::appendRows(std::size_t const* picked, std::size_t count, ResultSet& set,
                             RowChangeReason reason) const {
    // Rows are made before the lock is taken: a record that turns out to
    // have a live object costs a row made in vain, which is rare in a read
    // (nobody holds most rows) and keeps decoding out of the lock.
    std::vector<RowLinks::Claim> claims(count);
    Hmi::LongVar scratch;
    for (std::size_t n = 0; n < count; ++n) {
        std::size_t const i = picked[n];
        claims[n].record = m_entries[i].record;
        claims[n].made = m_store->copyOf(m_entries[i].record, key(i, scratch));
    }
    m_store->claimRows(claims.data(), count);
    for (RowLinks::Claim& c : claims) {
        Hmi::CHmiQIPtr<DataRow>& chosen = c.live != nullptr ? c.live : c.made;
        Hmi::CHmiQIPtr<IDataRow> row;
        row.Attach(chosen.Detach());
        set.Adopt(std::move(row), reason);
    }
    // The unused made rows go here, after the lock: they were never linked.
}

// ---------------------------------------------------------------------------
// Record row view.

void RecordRowView::grow(std::uint32_t columns) {
    // Until the growth is done the view shows no columns: running out of
    // memory here leaves it empty, never indexing past what has grown. The
    // holders grow last, so their size tells how far all four have grown.
    m_columns = 0;
    m_offsets.resize(columns);
    m_decodedAt.resize(columns, 0);
    m_values.resize(columns);
    m_holders.resize(columns);
}

void RecordRowView::restartStamps() noexcept {
    // After 2^32 loads the stamps start again from a clean slate.
    std::fill(m_decodedAt.begin(), m_decodedAt.end(), 0);
    m_stamp = 1;
}

Hmi::Variable const* RecordRowView::GetColumnValue(std::uint32_t index) const {
    if (index >= m_columns) {
        return nullptr;
    }
    if (m_decodedAt[index] != m_stamp) {
        if (!m_offsetsReady) {
            cellOffsets(m_codec, m_record, m_offsets); // sized by load: no allocation
            m_offsetsReady = true;
        }
        Hmi::VariableType const tag = m_tags[index];
        m_values[index] = tag == 0
                              ? nullptr
                              : storage::readCell(m_codec.texts(), tag, m_record + m_offsets[index],
                                                  m_holders[index]);
        m_decodedAt[index] = m_stamp;
    }
    return m_values[index];
}

void RecordRowView::cellKinds(std::uint32_t const* columns, std::size_t count,
                              CellKind* out) const noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = columns[i] < m_columns ? typedKind(m_tags[columns[i]]) : CellKind::Null;
    }
}

// The view is not counted: the reference that queryViews adds is its no-op
// AddRef.
Hmi::Result RecordRowView::QueryInterface(Hmi::UuidVar const& id, void** out) {
    return Hmi::queryViews(id, out, {{IID_IDataRow, static_cast<IDataRow*>(this)}});
}

Hmi::Result RecordRowView::SetColumnValue(std::uint32_t, Hmi::Variable const&) {
    return Hmi::RESULT_FAIL; // a stored row is read-only
}

Hmi::Result RecordRowView::ClearColumnValue(std::uint32_t) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result RecordRowView::GetClone(IDataRow** out) const {
    if (out == nullptr) {
        return Hmi::RESULT_NULL_POINTER;
    }
    *out = nullptr;
    try {
        return makeRow(m_codec, m_record, *m_key)
            ->QueryInterface(IID_IDataRow, reinterpret_cast<void**>(out));
    } catch (...) {
        return Hmi::RESULT_FAIL;
    }
}

} // namespace Hmi::QF::storage
