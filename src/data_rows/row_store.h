// RowStore: the data cache's table of rows, packed. Each row is a record
// (packed_record.h) in an index keyed by the row key: while every key is a
// LongVar the index holds the 64-bit numbers themselves; the first key of any
// other kind turns it, once, into an index of the cache's own key copies in
// the keys' general order. Row objects exist only while somebody holds one:
// the store makes them from records for consumers and result sets and links
// each to its record while it lives (RowLinks).
//
// Snapshots. A reader takes a snapshot (the index's entries in key order)
// under the cache's row lock and then reads the records without any lock.
// While a snapshot is open, a replaced or removed record is retired instead
// of freed, and freed when the last open snapshot closes.
//
// Everything but the snapshot's reads runs under the cache's row lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "data_rows/data_row.h"
#include "data_rows/packed_record.h"
#include "data_rows/result_set.h"
#include "data_rows/row_index.h"
#include "data_rows/row_links.h"
#include "data_rows/text_pool.h"
#include "evaluation/cell_source.h"
#include "host/component.h"
#include "host/values.h"
#include "interfaces/data_row.h"

namespace Hmi::QF::storage {

// What the store takes, in bytes, by part.
struct StorageBytes {
    std::size_t records = 0; // arena blocks and large records
    std::size_t index = 0;
    std::size_t texts = 0;
    std::size_t shapes = 0;
};

class RowSnapshot;

class RowStore {
public:
    RowStore();
    RowStore(RowStore const&) = delete;
    RowStore& operator=(RowStore const&) = delete;
    ~RowStore();

    std::size_t size() const noexcept { return m_generic ? m_keyed.size() : m_numbered.size(); }
    // The record stored under key, or null.
    Record* find(Hmi::Variable const& key) noexcept;
    // Where the record under key is held in the index (null when there is
    // none), for one lookup per change; valid until the index changes.
    Record** slotOf(Hmi::Variable const& key) noexcept;

    // Encodes row (columns cells) for the next put(); discardEncoded() drops
    // it instead.
    void encode(IDataRow const& row, std::uint32_t columns) { m_codec.encode(row, columns); }
    // The same for a row's values (see RecordCodec::encode); previous is the
    // record the new one replaces, or null.
    void encode(Hmi::Variable const* const* values, std::uint32_t columns, Record const* previous) {
        m_codec.encode(values, columns, previous);
    }
    void discardEncoded() noexcept { m_codec.discard(); }
    // Stores the encoded row under key in place of old (the record find gave,
    // or null for a new key) and gives the new record. old is freed, or
    // retired while a snapshot is open.
    Record* put(Hmi::Variable const& key, Record* old);
    // put() for the slot that slotOf(key) gave (null for a new key); own,
    // when not null, is the row that was encoded, linked to the new record.
    Record* putAt(Hmi::Variable const& key, Record** slot, DataRow* own);
    // Removes the row under key; false when there is none.
    bool erase(Hmi::Variable const& key);

    CellReader reader(Record const* record) const noexcept { return {m_codec, record}; }
    RecordCodec const& codec() const noexcept { return m_codec; }

    // The object of a stored or retired record: its live one with one added
    // reference, else a new one linked to it. key is the record's key.
    Hmi::CHmiQIPtr<IDataRow> rowFor(Record const* record, Hmi::Variable const& key) const;
    // rowFor for many records at once (see RowLinks::claim): each claim's
    // made row is filled here, outside the links' lock.
    void claimRows(RowLinks::Claim* claims, std::size_t count) const {
        m_links->claim(claims, count);
    }
    // Sets the values of row (made with the record's column count) from it.
    void fill(DataRow& row, Record const* record) const;
    // A copy of the record that nobody else sees (not linked).
    Hmi::CHmiQIPtr<DataRow> copyOf(Record const* record, Hmi::Variable const& key) const;
    // The object of a record that is about to go: its live one, else spare
    // refilled when only the caller holds it, else a new spare.
    IDataRow* passingRow(Record const* record, Hmi::Variable const& key,
                         Hmi::CHmiQIPtr<DataRow>& spare, Hmi::CHmiQIPtr<IDataRow>& live);
    // row now stands for record.
    void link(Record const* record, DataRow* row) { m_links->link(record, row); }

    RowSnapshot openSnapshot();
    void closeSnapshot() noexcept;

    StorageBytes bytes() const noexcept;

private:
    friend class RowSnapshot;

    struct NumberOrder {
        static bool less(std::int64_t a, std::int64_t b) noexcept { return a < b; }
    };
    struct KeyOrder {
        static bool less(Hmi::Variable const* a, Hmi::Variable const* b) { return *a < *b; }
        static bool less(Hmi::Variable const& a, Hmi::Variable const* b) { return a < *b; }
        static bool less(Hmi::Variable const* a, Hmi::Variable const& b) { return *a < b; }
    };
    using NumberIndex = RowIndex<std::int64_t, Record, NumberOrder>;
    using KeyIndex = RowIndex<Hmi::Variable*, Record, KeyOrder>;

    // Adds key to the index for a new record.
    void insert(Hmi::Variable const& key, Record* record);
    // Turns the number index into the key index.
    void useKeyIndex();
    // Room for one more retired record while a snapshot is open, taken
    // before the index changes, so that retire never fails.
    void reserveRetired();
    // Frees a record and its key copy, or keeps them until the snapshots end.
    void retire(Record* record, Hmi::Variable* key) noexcept;
    void free(Record* record, Hmi::Variable* key) noexcept;

    ShapeTable m_shapes;
    TextPool m_texts;
    RecordArena m_arena;
    RecordCodec m_codec;
    NumberIndex m_numbered;
    KeyIndex m_keyed;
    bool m_generic = false;
    // The slot of the number key looked up last (null: none), dropped by
    // every insert and erase, which move entries: a change looks its row up
    // twice (GetDataRowClone, then AddRow) with no change of the index between.
    Record** m_lastSlot = nullptr;
    std::int64_t m_lastNumber = 0;
    RowLinks* m_links;

    struct Retired {
        Record* record;
        Hmi::Variable* key;
    };
    std::vector<Retired> m_retired;
    std::size_t m_openSnapshots = 0;
};

// The rows of a store at one moment, in key order. Read without a lock;
// the records stay while the snapshot is open (RowStore::closeSnapshot).
class RowSnapshot {
public:
    RowSnapshot() = default;

    std::size_t size() const noexcept { return m_size; }
    Record const* record(std::size_t i) const noexcept { return m_entries[i].record; }
    // The key of entry i: the stored copy, or a number written into scratch.
    Hmi::Variable const& key(std::size_t i, Hmi::LongVar& scratch) const noexcept;
    // The row object of entry i (see RowStore::rowFor).
    Hmi::CHmiQIPtr<IDataRow> row(std::size_t i) const;
    // The row objects of the entries picked[0, count), in that order,
    // appended to set with reason: as row() gives them, with one lock hold
    // of the links for all of them.
    void appendRows(std::size_t const* picked, std::size_t count, ResultSet& set,
                    RowChangeReason reason) const;
    RecordCodec const& codec() const noexcept { return m_store->codec(); }

private:
    friend class RowStore;
    struct Entry {
        std::uintptr_t key; // the number, or the key copy's address
        Record const* record;
    };
    // Written once, entry by entry, with no values set before: a snapshot
    // of a large table is megabytes.
    std::unique_ptr<Entry[]> m_entries;
    std::size_t m_size = 0;
    RowStore const* m_store = nullptr;
    bool m_generic = false;
};

// A row view over one record at a time, for a reader that walks a snapshot
// on its own thread: values are decoded when first read and held until the
// next record. It is not counted; a caller that keeps a row takes the
// snapshot's row object instead. As a cell source it hands out typed cells
// straight from the record, with no host values made (the cell source comes
// first among its bases: the compiled condition calls it on every row).
class RecordRowView final : public CellSource, public IDataRow {
public:
    explicit RecordRowView(RecordCodec const& codec) noexcept
        : m_codec(codec), m_texts(codec.texts()) {}

    // Inline: a batch read loads every record of a snapshot.
    void load(Record const* record, Hmi::Variable const& key) {
        loadRecord(record);
        m_key = &key;
        m_snapshot = nullptr;
    }
    // Entry i of snapshot, whose key is taken only when it is asked for: a
    // scan reads the keys of few rows.
    void load(RowSnapshot const& snapshot, std::size_t i) {
        loadRecord(snapshot.record(i));
        m_key = nullptr;
        m_snapshot = &snapshot;
        m_entry = i;
    }

    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
    Hmi::Result QueryInterface(Hmi::UuidVar const& id, void** out) override;
    Hmi::Variable const* GetKey() const override {
        if (m_key == nullptr && m_snapshot != nullptr) {
            m_key = &m_snapshot->key(m_entry, m_scratchKey);
        }
        return m_key;
    }
    Hmi::Variable const* GetColumnValue(std::uint32_t index) const override;
    Hmi::Result SetColumnValue(std::uint32_t index, Hmi::Variable const& value) override;
    Hmi::Result ClearColumnValue(std::uint32_t index) override;
    Hmi::Result GetClone(IDataRow** out) const override;

    void cellKinds(std::uint32_t const* columns, std::size_t count,
                   CellKind* out) const noexcept override;
    // Inline, for a reader that knows the view's type: programs read in
    // ascending column order, so the walk mostly goes on from the last cell.
    void readCell(std::uint32_t column, Cell& out) const noexcept override {
        if (column >= m_columns) {
            out.kind = CellKind::Null;
            return;
        }
        walkToCell(m_texts, m_tags, column, m_walk, out);
    }
    void const* layout() const noexcept override {
        return m_shape; // a shape's tags decide every column's kind
    }

private:
    void loadRecord(Record const* record) {
        Record const* first = record + 1;
        // Rows of a table mostly share one shape: its id is looked up once.
        if (std::uint64_t const id = getVarint(first); id != m_shapeId) {
            useShape(m_codec.shapes().shape(std::uint32_t(id)));
            m_shapeId = id;
        }
        m_record = record;
        m_offsetsReady = false;
        m_walk = {0, first, first};
        if (++m_stamp == 0) {
            restartStamps();
        }
    }

    void useShape(Shape const& shape) {
        m_shape = nullptr; // until the view has grown: a failed growth is retried
        m_shapeId = kNoShape;
        if (m_holders.size() < shape.columns) {
            grow(shape.columns);
        }
        m_shape = &shape;
        m_columns = shape.columns;
        m_tags = shape.tags();
    }
    void grow(std::uint32_t columns);
    void restartStamps() noexcept;

    RecordCodec const& m_codec;
    TextPool const& m_texts; // the codec's, read for every text cell
    Record const* m_record = nullptr;
    Shape const* m_shape = nullptr;
    // The id of m_shape; kNoShape (no id, as ids have 32 bits) while there is none.
    static constexpr std::uint64_t kNoShape = UINT64_MAX;
    std::uint64_t m_shapeId = kNoShape;
    Hmi::VariableType const* m_tags = nullptr;
    // The key: given by load, or taken from the snapshot's entry when asked.
    mutable Hmi::Variable const* m_key = nullptr;
    RowSnapshot const* m_snapshot = nullptr;
    std::size_t m_entry = 0;
    mutable Hmi::LongVar m_scratchKey;
    std::uint32_t m_columns = 0;
    // A column's value is decoded for the record whose load gave it the
    // current stamp.
    std::uint32_t m_stamp = 0;
    // Offsets of the cells, found on the first GetColumnValue of a record:
    // a cell source walks the record by itself.
    mutable std::vector<std::uint32_t> m_offsets;
    mutable bool m_offsetsReady = false;
    mutable WalkPosition m_walk{0, nullptr, nullptr}; // readCell's walk over the record
    mutable std::vector<std::uint32_t> m_decodedAt;
    mutable std::vector<Hmi::Variable const*> m_values;
    mutable std::vector<std::unique_ptr<Hmi::Variable>> m_holders;
};

} // namespace Hmi::QF::storage
