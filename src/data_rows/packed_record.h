// Packed records: how the cache stores a row's cells.
//
// A record is a byte string: one byte with its size in 8-byte units (0 for a
// record too large for the arena), the id of its shape as a variable-length
// number, then one cell per column that has a value, in column order. The
// shape lists each column's type tag (0: no value), so equal layouts are
// stored once. Cells by kind:
//   integers     variable-length (signed ones zigzag-coded)
//   BitVar       one byte; RealVar, FloatVar their raw 4 or 8 bytes
//   TimeVar      seconds (zigzag) and milliseconds, both variable-length
//   TextVar      the id of the text in the cache's TextPool
//   other kinds  a pointer to the record's own copy of the value
//
// Records are written under the cache's row lock and never changed while a
// reader may see them; readers decode them without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "data_rows/cell_walk.h"
#include "data_rows/storage_tables.h"
#include "data_rows/text_pool.h"
#include "evaluation/cell_source.h"
#include "host/values.h"
#include "interfaces/data_row.h"

namespace Hmi::QF::storage {

// A shape: the number of columns and each column's type tag.
struct Shape {
    std::size_t hash;
    std::uint32_t columns;
    // Unique among the shapes of every table and never reused: row objects
    // made from records carry it as their layout, and they may outlive the
    // table, whose shapes' addresses may then serve other shapes.
    std::uint64_t serial;
    Hmi::VariableType const* tags() const noexcept {
        return reinterpret_cast<Hmi::VariableType const*>(this + 1);
    }
    // The layout identity of row objects holding values of these tags.
    void const* rowLayout() const noexcept {
        return reinterpret_cast<void const*>(static_cast<std::uintptr_t>(serial));
    }
};

class ShapeTable {
public:
    ShapeTable() = default;
    ShapeTable(ShapeTable const&) = delete;
    ShapeTable& operator=(ShapeTable const&) = delete;
    ~ShapeTable();

    // The id of the shape with these tags; stored when new. Shapes stay for
    // the life of the table: a table sees few of them.
    std::uint32_t acquire(Hmi::VariableType const* tags, std::uint32_t columns);
    Shape const& shape(std::uint32_t id) const noexcept { return *m_shapes[id]; }
    std::size_t bytes() const noexcept { return m_bytes; }
    // True once a shape has a column of a kind that cells keep as a copy.
    bool holdsCopies() const noexcept { return m_holdsCopies; }

private:
    struct SlotTraits {
        static std::uint64_t empty() noexcept { return 0; }
        static bool isEmpty(std::uint64_t slot) noexcept { return slot == 0; }
        static std::size_t hash(std::uint64_t slot) noexcept { return std::size_t(slot >> 32); }
    };

    StableTable<Shape*> m_shapes;
    ProbeTable<std::uint64_t, SlotTraits> m_index; // hash << 32 | (id + 1)
    std::size_t m_bytes = 0;
    bool m_holdsCopies = false;
};

// Memory of records: slots of whole 8-byte units from large blocks, with a
// free list per size.
class RecordArena {
public:
    RecordArena() = default;
    RecordArena(RecordArena const&) = delete;
    RecordArena& operator=(RecordArena const&) = delete;
    ~RecordArena();

    // A record of size bytes; its first byte holds its size class.
    Record* allocate(std::size_t size);
    void free(Record* record) noexcept;
    // Room for a record of size bytes in the slot of record.
    static bool fits(Record const* record, std::size_t size) noexcept {
        return record[0] != 0 && unitsFor(size) == record[0];
    }
    // Bytes taken from the general allocator.
    std::size_t bytes() const noexcept { return m_bytes; }
    // Records too large for the arena's slots, allocated one by one.
    std::size_t largeRecords() const noexcept { return m_large; }

private:
    static constexpr std::size_t kUnit = 8;
    static constexpr std::size_t kMaxUnits = 255;
    static constexpr std::size_t kBlockBytes = 64 * 1024;
    static std::size_t unitsFor(std::size_t size) noexcept { return (size + kUnit - 1) / kUnit; }

    std::vector<std::unique_ptr<std::uint64_t[]>> m_blocks;
    std::uint64_t* m_next = nullptr; // bump position in the newest block
    std::uint64_t* m_end = nullptr;
    Record* m_free[kMaxUnits + 1] = {};
    std::size_t m_bytes = 0;
    std::size_t m_large = 0;
};

class CellReader;

// Encoding and decoding of records against a shape table and a text pool.
class RecordCodec {
public:
    RecordCodec(ShapeTable& shapes, TextPool& texts) noexcept : m_shapes(shapes), m_texts(texts) {}

    // The record in the buffer: its bytes, of which the first is the size
    // class to be set by the arena.
    struct Encoded {
        Record const* data;
        std::size_t size;
    };

    // Encodes columns cells of row into the codec's buffer (valid until the
    // next encode), taking a user of each text and a copy of each value of
    // another kind; commit() or discard() must follow.
    Encoded encode(IDataRow const& row, std::uint32_t columns);
    // The same for the values of a row's columns (null: no value), held by
    // the caller until commit() or discard(). previous, the record that the
    // new one is to replace (or null), lends its text ids where a column
    // keeps its text, which spares the pool's lookup.
    Encoded encode(Hmi::Variable const* const* values, std::uint32_t columns,
                   Record const* previous);
    Encoded encoded() const noexcept { return {m_buffer.data(), m_size}; }
    // Clears the flags of the columns [0, count) whose value the encoded
    // record keeps from old (as CellReader::keeps says; a column without a
    // value in both keeps it). old is the previous record given to encode,
    // which compared the cells as it wrote them.
    void markKept(Record const* old, std::uint32_t count, std::vector<bool>& changed) const;
    // The encoded record is stored: its texts and copies now belong to it.
    void commit() noexcept;
    // The same for a record about to be written over old, which goes: a
    // text kept from the previous record given to encode passes to the new
    // one with its use unchanged, and only what the new record does not keep
    // is given back (for any other old, as commit() then release(old)).
    // Called before old is overwritten.
    void commitOver(Record const* old) noexcept;
    // The encoded record is dropped: gives its texts and copies back.
    void discard() noexcept;

    // Gives back the texts and copies of a stored record.
    void release(Record const* record) noexcept;

    Shape const& shapeOf(Record const* record) const noexcept;
    // The same, and where the record's first cell starts. Inline: a batch
    // read takes the shape of every record.
    Shape const& shapeOf(Record const* record, Record const*& first) const noexcept {
        first = record + 1;
        return m_shapes.shape(std::uint32_t(getVarint(first)));
    }
    ShapeTable const& shapes() const noexcept { return m_shapes; }
    TextPool const& texts() const noexcept { return m_texts; }

private:
    // True when the cell took previousText's id for the same text, without a user.
    bool encodeCell(Hmi::Variable const& value, Record*& out, Record const* previousText);
    // Notes the old cell at before's position, whose text or copy the new
    // record does not keep, to be given back by commitOver.
    void noteReplaced(CellReader const& before, std::uint32_t column) noexcept;
    // The cells of values written over previous: kept texts reuse their ids,
    // and m_kept notes which columns keep their value.
    void encodeOver(Hmi::Variable const* const* values, std::uint32_t columns,
                    Record const* previous, Record*& out);
    // encodeOver's step for a column whose value has the kind of the old
    // cell: writes the cell, sets kept, and moves before past the old cell;
    // false, with nothing done, for a kind it leaves to the general step.
    bool encodeSameKind(Hmi::Variable const* value, CellReader& before, Record*& out,
                        unsigned char& kept);
    // True when the cell [cell, end) just written for value keeps the value
    // of before's current cell, of the same tag.
    static bool keeps(CellReader const& before, std::uint32_t column, Record const* cell,
                      Record const* end, Hmi::Variable const& value);
    // The shape id of m_tags (columns of them): the last one found when equal.
    std::uint32_t shapeOfTags(std::uint32_t columns);

    ShapeTable& m_shapes;
    TextPool& m_texts;
    std::vector<Record> m_buffer; // only grows; m_size bytes of it are the record
    std::size_t m_size = 0;
    std::vector<Hmi::VariableType> m_tags;
    std::vector<Hmi::Variable const*> m_values; // the row's values, for encode(IDataRow)
    std::uint32_t m_lastShape = UINT32_MAX;
    std::vector<unsigned char> m_kept; // per column: the value of previous is kept
    // What the record in the buffer holds: text ids and value copies.
    struct Held {
        std::uint32_t text; // UINT32_MAX: a copy
        Hmi::Variable* copy;
        // The previous record's use of the text, not taken again: a
        // replacement in place keeps it, any other store adds one.
        bool borrowed = false;
    };
    std::vector<Held> m_pending;
    // The previous record's texts and copies that the encoded one does not
    // keep, complete only when m_over is that record.
    std::vector<Held> m_replaced;
    Record const* m_over = nullptr;
    // Gives back a held text's use or deletes a held copy.
    void giveBack(Held const& held) noexcept;
    void giveBack(std::vector<Held> const& held) noexcept;
};

// Walks the cells of one record in column order.
class CellReader {
public:
    CellReader(RecordCodec const& codec, Record const* record) noexcept;

    std::uint32_t columns() const noexcept { return m_shape.columns; }
    // The column's tag, 0 when it has no value.
    Hmi::VariableType tag(std::uint32_t column) const noexcept { return m_shape.tags()[column]; }
    Hmi::VariableType const* tags() const noexcept { return m_shape.tags(); }
    // Where the next column's cell starts; advance() moves past it, and
    // moveTo() to where a caller that read the cell found its end.
    Record const* position() const noexcept { return m_at; }
    void advance(std::uint32_t column) noexcept { skipCell(m_shape.tags()[column], m_at); }
    void moveTo(Record const* at) noexcept { m_at = at; }
    Shape const& shape() const noexcept { return m_shape; }

    // A new value from the cell of the current column (tag not 0).
    Hmi::Variable* make(std::uint32_t column) const;
    // A new value from the cell, placed in buffer when it fits (size bytes),
    // else on the heap (see Variable::cloneInto).
    Hmi::Variable* place(std::uint32_t column, void* buffer, std::size_t size) const;
    // Sets target from the cell when target is of the cell's kind (and not
    // a kind kept as a copy); false otherwise, target unchanged.
    bool assign(std::uint32_t column, Hmi::Variable& target) const;
    // place() and then advance() past the cell, in one decoding of it: a
    // row object filled from a record runs this for each column.
    Hmi::Variable* placeNext(std::uint32_t column, void* buffer, std::size_t size);
    // assign() and, when it set target, advance(), in one decoding.
    bool assignNext(std::uint32_t column, Hmi::Variable& target);
    // The cell's value in holder, reusing the holder's object when it is of
    // the cell's kind; a copied value is handed out as the record holds it.
    Hmi::Variable const* read(std::uint32_t column, std::unique_ptr<Hmi::Variable>& holder) const;
    // True iff the cell equals value (as Variable::operator== would say).
    bool equals(std::uint32_t column, Hmi::Variable const& value) const;
    // True iff value leaves the cell as it is, for the change flags: it
    // equals the cell, or both are NaN of one kind (NaN is unequal to itself,
    // yet a row replaced by the same values has not changed).
    bool keeps(std::uint32_t column, Hmi::Variable const& value) const;

    TextPool const& texts() const noexcept { return m_codec.texts(); }

private:
    // place() of a cell of kind tag at at, which moves past the cell.
    Hmi::Variable* placeAt(Hmi::VariableType tag, Record const*& at, void* buffer,
                           std::size_t size) const;

    RecordCodec const& m_codec;
    Shape const& m_shape;
    Record const* m_at;
};

// The value of the cell at at (of kind tag, not 0) as CellReader::read
// gives it.
Hmi::Variable const* readCell(TextPool const& texts, Hmi::VariableType tag, Record const* at,
                              std::unique_ptr<Hmi::Variable>& holder);

// Offsets of each column's cell in a record, for reads in any order, and the
// record's shape.
Shape const& cellOffsets(RecordCodec const& codec, Record const* record,
                         std::vector<std::uint32_t>& offsets);

} // namespace Hmi::QF::storage
