// Packed records: shapes, the record arena, and the cell codec.
#include "data_rows/packed_record.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace Hmi::QF::storage {

namespace {

// How a kind's cells are stored.
enum class CellKind { Bit, Signed, Unsigned, Real, Float, Time, Text, Char, Copy };

// Packs a row's values into a byte record and reads them back. RecordCodec looks up the shape for
// the row's value types, then writes a size class byte, the shape id and one cell for each column
// that has a value. CellReader walks these cells in column order, because their lengths vary.
// Texts are stored as ids of a pool that counts users, and kinds without a coding of their own as
// pointers to clones the record owns. A successful encode is therefore followed by commit,
// commitOver or discard, which settle who holds those texts and clones. RecordArena supplies the
// memory for records.
CellKind kindOf(Hmi::VariableType tag) noexcept {
    switch (tag) {
    case Hmi::VT_BIT:
        return CellKind::Bit;
    case Hmi::VT_LONG:
        return CellKind::Signed;
    case Hmi::VT_USHORT:
    case Hmi::VT_UINTEGER:
    case Hmi::VT_ULONG:
        return CellKind::Unsigned;
    case Hmi::VT_REAL:
        return CellKind::Real;
    case Hmi::VT_FLOAT:
        return CellKind::Float;
    case Hmi::VT_TIME:
        return CellKind::Time;
    case Hmi::VT_TEXT:
        return CellKind::Text;
    case Hmi::VT_CHAR:
        return CellKind::Char;
    default:
        return CellKind::Copy;
    }
}

// A cell never takes more than this: two variable-length numbers of a time.
constexpr std::size_t kMaxCellBytes = 20;

// Writes seven bits a byte, lowest first, with the top bit set on each byte but the last: 300
// becomes 0xAC, 0x02. Values under 128 take one byte, the largest 64-bit values ten. The room is
// not checked here; encode reserves it.
void putVarint(Record*& out, std::uint64_t v) noexcept {
    while (v >= 0x80) {
        *out++ = Record(v | 0x80);
        v >>= 7;
    }
    *out++ = Record(v);
}

// Folds the sign into the lowest bit so that small negative numbers stay short: 0, -1, 1, -2
// become 0, 1, 2, 3. For a negative v the shift by 63 gives all ones, which flips the doubled
// value's bits.
std::uint64_t zigzag(std::int64_t v) noexcept {
    return (std::uint64_t(v) << 1) ^ std::uint64_t(v >> 63);
}

// T may be a pointer stored as its own bytes, which is what sizeof(T) measures.
// NOLINTBEGIN(bugprone-sizeof-expression)
template <class T> void putRaw(Record*& out, T const& value) noexcept {
    std::memcpy(out, &value, sizeof(T));
    out += sizeof(T);
}
// NOLINTEND(bugprone-sizeof-expression)

std::uint64_t unsignedOf(Hmi::Variable const& v) noexcept {
    switch (v.type()) {
    case Hmi::VT_USHORT:
        return static_cast<Hmi::UShortVar const&>(v).value();
    case Hmi::VT_UINTEGER:
        return static_cast<Hmi::UIntegerVar const&>(v).value();
    default:
        return static_cast<Hmi::ULongVar const&>(v).value();
    }
}

// True when equal values always have equal cells: every kind but the
// floating ones (-0 equals 0, NaN counts as kept) and value copies.
bool codedOneWay(Hmi::VariableType tag) noexcept {
    CellKind const kind = kindOf(tag);
    return kind != CellKind::Real && kind != CellKind::Float && kind != CellKind::Copy;
}

// The decoded payload of one cell.
struct Cell {
    std::uint64_t bits = 0; // integers, bit, char, text id, raw float bits
    std::uint32_t millis = 0;
    Hmi::Variable const* copy = nullptr;
};

// p is a copy, so decoding does not move the caller's position. The tag must belong to a stored
// cell: tag 0, a column without a value, would fall to Copy and read a pointer that was never
// written. Signed numbers and seconds are still zigzag coded in bits.
Cell decode(Hmi::VariableType tag, Record const* p) noexcept {
    Cell cell;
    switch (kindOf(tag)) {
    case CellKind::Bit:
        cell.bits = *p;
        break;
    case CellKind::Signed:
    case CellKind::Unsigned:
    case CellKind::Text:
    case CellKind::Char:
        cell.bits = getVarint(p);
        break;
    case CellKind::Real:
        cell.bits = getRaw<std::uint32_t>(p);
        break;
    case CellKind::Float:
        cell.bits = getRaw<std::uint64_t>(p);
        break;
    case CellKind::Time:
        cell.bits = getVarint(p);
        cell.millis = std::uint32_t(getVarint(p));
        break;
    case CellKind::Copy:
        cell.copy = getRaw<Hmi::Variable const*>(p);
        break;
    }
    return cell;
}

float realOf(Cell const& cell) noexcept {
    // A Real cell uses only the low 32 bits; memcpy turns them into a float without changing the
    // pattern.
    auto const bits = std::uint32_t(cell.bits);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
double floatOf(Cell const& cell) noexcept {
    double value;
    std::memcpy(&value, &cell.bits, sizeof value);
    return value;
}

// A value of type T in buffer when it fits (size bytes), else on the heap.
template <class T, class... Args>
Hmi::Variable* build(void* buffer, std::size_t size, Args&&... args) {
    // Without a buffer, or with one too small or not aligned enough for T, the value goes on the
    // heap. The owner can tell the cases apart by comparing the pointer with its buffer, as
    // DataRow::Cell does.
    if (buffer != nullptr && sizeof(T) <= size && alignof(T) <= Hmi::kValueAlignment) {
        return ::new (buffer) T(std::forward<Args>(args)...);
    }
    return new T(std::forward<Args>(args)...);
}

// A new value of the cell's kind, in buffer when it fits; a copy is cloned.
Hmi::Variable* makeValue(Hmi::VariableType tag, Cell const& cell, TextPool const& texts,
                         void* buffer = nullptr, std::size_t size = 0) {
    switch (tag) {
    case Hmi::VT_BIT:
        return build<Hmi::BitVar>(buffer, size, cell.bits != 0);
    case Hmi::VT_LONG:
        return build<Hmi::LongVar>(buffer, size, unzigzag(cell.bits));
    case Hmi::VT_USHORT:
        return build<Hmi::UShortVar>(buffer, size, std::uint16_t(cell.bits));
    case Hmi::VT_UINTEGER:
        return build<Hmi::UIntegerVar>(buffer, size, std::uint32_t(cell.bits));
    case Hmi::VT_ULONG:
        return build<Hmi::ULongVar>(buffer, size, cell.bits);
    case Hmi::VT_REAL:
        return build<Hmi::RealVar>(buffer, size, realOf(cell));
    case Hmi::VT_FLOAT:
        return build<Hmi::FloatVar>(buffer, size, floatOf(cell));
    case Hmi::VT_TIME:
        return build<Hmi::TimeVar>(buffer, size, unzigzag(cell.bits), std::int64_t(cell.millis));
    case Hmi::VT_TEXT:
        return build<Hmi::TextVar>(buffer, size, texts.text(std::uint32_t(cell.bits)));
    case Hmi::VT_CHAR:
        return build<Hmi::CharVar>(buffer, size, char32_t(cell.bits));
    default:
        // The record keeps its own copy; the caller gets a clone that it owns.
        return buffer != nullptr ? cell.copy->cloneInto(buffer, size) : cell.copy->clone();
    }
}

// Sets value (of the cell's kind) from the cell, in place.
void assignValue(Hmi::Variable& value, Cell const& cell, TextPool const& texts) {
    // The switch goes by the value's type, so that must already match the cell's tag. Kinds stored
    // as copies fall to default and stay unchanged, so callers have to deal with them first.
    switch (value.type()) {
    case Hmi::VT_BIT:
        static_cast<Hmi::BitVar&>(value).setValue(cell.bits != 0);
        break;
    case Hmi::VT_LONG:
        static_cast<Hmi::LongVar&>(value).setValue(unzigzag(cell.bits));
        break;
    case Hmi::VT_USHORT:
        static_cast<Hmi::UShortVar&>(value).setValue(std::uint16_t(cell.bits));
        break;
    case Hmi::VT_UINTEGER:
        static_cast<Hmi::UIntegerVar&>(value).setValue(std::uint32_t(cell.bits));
        break;
    case Hmi::VT_ULONG:
        static_cast<Hmi::ULongVar&>(value).setValue(cell.bits);
        break;
    case Hmi::VT_REAL:
        static_cast<Hmi::RealVar&>(value).setValue(realOf(cell));
        break;
    case Hmi::VT_FLOAT:
        static_cast<Hmi::FloatVar&>(value).setValue(floatOf(cell));
        break;
    case Hmi::VT_TIME:
        static_cast<Hmi::TimeVar&>(value).setValue(
            Hmi::KerritTime(unzigzag(cell.bits), cell.millis));
        break;
    case Hmi::VT_TEXT: {
        std::string_view const text = texts.text(std::uint32_t(cell.bits));
        static_cast<Hmi::TextVar&>(value).value().setCharStr(text.data(), text.size());
        break;
    }
    case Hmi::VT_CHAR:
        static_cast<Hmi::CharVar&>(value).setValue(char32_t(cell.bits));
        break;
    default:
        break;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Shapes.

ShapeTable::~ShapeTable() {
    for (std::uint32_t id = 0; id < m_shapes.size(); ++id) {
        ::operator delete(m_shapes[id]);
    }
}

namespace {

// Numbers start at 1 and are shared by all tables of the process, so shapes with the same id in
// two tables still differ in their serial. Relaxed order is enough, since only the uniqueness of
// the number counts.
std::uint64_t nextShapeSerial() noexcept {
    static std::atomic<std::uint64_t> last{0}; // the tables of several caches make shapes at once
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

// Returns the id of the shape with exactly these tags and makes one if there is none, so rows of
// equal layout share an id. Position and gaps count: long, none, text is another shape than long,
// text.
std::uint32_t ShapeTable::acquire(Hmi::VariableType const* tags, std::uint32_t columns) {
    std::size_t hash = columns * 0x9E3779B97F4A7C15ull;
    for (std::uint32_t i = 0; i < columns; ++i) {
        hash = (hash ^ tags[i]) * 0x100000001B3ull;
    }
    auto const hashBits = std::uint32_t(hash);
    std::size_t const tagBytes = columns * sizeof(Hmi::VariableType);
    // The index is searched by the low 32 bits of the hash, so a hit is only a candidate: the full
    // hash, the column count and the tags decide. A slot's low half holds id + 1, hence the - 1.
    std::uint64_t const* const found = m_index.find(hashBits, [&](std::uint64_t slot) {
        Shape const& shape = *m_shapes[std::uint32_t(slot) - 1];
        return shape.hash == hash && shape.columns == columns &&
               (tagBytes == 0 || std::memcmp(shape.tags(), tags, tagBytes) == 0);
    });
    if (found != nullptr) {
        return std::uint32_t(*found) - 1;
    }
    void* const memory = ::operator new(sizeof(Shape) + tagBytes);
    auto* const shape = ::new (memory) Shape{hash, columns, nextShapeSerial()};
    // Without columns tags may be null, which memcpy must not be given even for 0 bytes.
    if (columns != 0) {
        std::memcpy(const_cast<Hmi::VariableType*>(shape->tags()), tags, tagBytes);
    }
    std::uint32_t id = 0;
    try {
        id = m_shapes.push(shape);
        m_index.insert((std::uint64_t(hashBits) << 32) | (id + 1));
    } catch (...) {
        ::operator delete(memory);
        throw;
    }
    m_bytes += sizeof(Shape) + tagBytes;
    for (std::uint32_t i = 0; i < columns; ++i) {
        // Once set, the flag stays set. Tag 0 is left out because kindOf would count it as Copy.
        m_holdsCopies = m_holdsCopies || (tags[i] != 0 && kindOf(tags[i]) == CellKind::Copy);
    }
    return id;
}

// ---------------------------------------------------------------------------
// Arena.

RecordArena::~RecordArena() = default;

// Returns memory with the size class already in byte 0: the number of 8-byte units, or 0 for a
// record too large for the classes, which gets a heap block of its own. free relies on that byte,
// so whoever copies an encoded record in must keep it and not copy the 0 that encode wrote there.
Record* RecordArena::allocate(std::size_t size) {
    std::size_t const units = unitsFor(size);
    if (units > kMaxUnits) {
        auto* const record = static_cast<Record*>(::operator new(size));
        record[0] = 0;
        ++m_large;
        return record;
    }
    if (Record* const reused = m_free[units]) {
        // The link to the next free slot lies in the slot's first bytes, so it is taken out before
        // the size class is written over it.
        std::memcpy(&m_free[units], reused, sizeof(Record*));
        reused[0] = Record(units);
        return reused;
    }
    // A record never spans two blocks: a remainder that is too short is given up. The new block is
    // stored before m_next and m_end move, so a failed allocation leaves both as they were.
    if (std::size_t(m_end - m_next) < units) {
        std::size_t const words = kBlockBytes / sizeof(std::uint64_t);
        m_blocks.push_back(std::make_unique<std::uint64_t[]>(words));
        m_next = m_blocks.back().get();
        m_end = m_next + words;
        m_bytes += kBlockBytes;
    }
    auto* const record = reinterpret_cast<Record*>(m_next);
    m_next += units;
    record[0] = Record(units);
    return record;
}

void RecordArena::free(Record* record) noexcept {
    // Read first, because the link written below covers this byte. Only memory goes back here: the
    // record's texts and value copies must have been given up before, through RecordCodec::release
    // or commitOver.
    std::size_t const units = record[0];
    if (units == 0) {
        ::operator delete(record);
        --m_large;
        return;
    }
    // A free slot holds the link to the next one of its size; allocate
    // writes the size class back.
    std::memcpy(record, &m_free[units], sizeof(Record*));
    m_free[units] = record;
}

// ---------------------------------------------------------------------------
// Codec.

RecordCodec::Encoded RecordCodec::encode(IDataRow const& row, std::uint32_t columns) {
    m_values.resize(columns);
    for (std::uint32_t i = 0; i < columns; ++i) {
        m_values[i] = row.GetColumnValue(i);
    }
    return encode(m_values.data(), columns, nullptr);
}

std::uint32_t RecordCodec::shapeOfTags(std::uint32_t columns) {
    // A table's rows nearly always share one layout: compared first, the
    // last shape spares the shape table's hash and lookup.
    if (m_lastShape != UINT32_MAX) {
        Shape const& last = m_shapes.shape(m_lastShape);
        if (last.columns == columns &&
            (columns == 0 ||
             std::memcmp(last.tags(), m_tags.data(), columns * sizeof(Hmi::VariableType)) == 0)) {
            return m_lastShape;
        }
    }
    m_lastShape = m_shapes.acquire(m_tags.data(), columns);
    return m_lastShape;
}

RecordCodec::Encoded RecordCodec::encode(Hmi::Variable const* const* values, std::uint32_t columns,
                                         Record const* previous) {
    // The lists are emptied without giving anything back, so the encode before this one must have
    // been committed or discarded, or its texts and clones would stay held.
    m_pending.clear();
    m_replaced.clear();
    m_over = nullptr;
    m_replaced.reserve(columns); // here, so that noting a replaced cell never allocates
    m_tags.resize(columns);
    m_kept.resize(columns); // here, so that a replacement never allocates
    for (std::uint32_t i = 0; i < columns; ++i) {
        m_tags[i] = values[i] != nullptr ? values[i]->type() : 0;
    }
    std::uint32_t const shape = shapeOfTags(columns);
    // Room for the worst case; the buffer only grows.
    std::size_t const room = 1 + kMaxCellBytes * (std::size_t(columns) + 1);
    if (m_buffer.size() < room) {
        m_buffer.resize(room);
    }
    Record* out = m_buffer.data();
    *out++ = 0; // size class, set by the arena
    putVarint(out, shape);
    // From here on cells take text users and clones. If a later cell throws, discard gives back
    // those already taken.
    try {
        if (previous == nullptr) {
            for (std::uint32_t i = 0; i < columns; ++i) {
                if (values[i] != nullptr) {
                    encodeCell(*values[i], out, nullptr);
                }
            }
        } else {
            encodeOver(values, columns, previous, out);
        }
    } catch (...) {
        discard();
        throw;
    }
    // The bytes stay in m_buffer, which the next encode writes over, so they have to be copied out
    // before that.
    m_size = std::size_t(out - m_buffer.data());
    return encoded();
}

// Writes one cell and notes in m_pending what it holds beyond its bytes, a text user or a clone.
// Returns true only for a text that reuses the id found at previousText; no user has been taken
// for it yet.
bool RecordCodec::encodeCell(Hmi::Variable const& value, Record*& out, Record const* previousText) {
    switch (kindOf(value.type())) {
    case CellKind::Bit:
        *out++ = static_cast<Hmi::BitVar const&>(value).value() ? 1 : 0;
        break;
    case CellKind::Signed:
        putVarint(out, zigzag(static_cast<Hmi::LongVar const&>(value).value()));
        break;
    case CellKind::Unsigned:
        putVarint(out, unsignedOf(value));
        break;
    case CellKind::Real:
        putRaw(out, static_cast<Hmi::RealVar const&>(value).value());
        break;
    case CellKind::Float:
        putRaw(out, static_cast<Hmi::FloatVar const&>(value).value());
        break;
    case CellKind::Time: {
        auto const& time = static_cast<Hmi::TimeVar const&>(value);
        putVarint(out, zigzag(time.seconds()));
        putVarint(out, time.milliseconds());
        break;
    }
    case CellKind::Text: {
        // Room is made first, so that the push_back after acquire cannot throw and lose the user
        // just taken. The Copy case does the same for its clone.
        m_pending.reserve(m_pending.size() + 1);
        std::string_view const text = static_cast<Hmi::TextVar const&>(value).view();
        std::uint32_t id = 0;
        if (previousText != nullptr) {
            id = std::uint32_t(getVarint(previousText));
        }
        // A kept text is the replaced record's own entry, found without
        // hashing the text again; its user is borrowed until commit.
        bool const borrowed = previousText != nullptr && m_texts.text(id) == text;
        if (!borrowed) {
            id = m_texts.acquire(text);
        }
        m_pending.push_back({id, nullptr, borrowed});
        putVarint(out, id);
        return borrowed;
    }
    case CellKind::Char:
        putVarint(out, static_cast<Hmi::CharVar const&>(value).value());
        break;
    case CellKind::Copy: {
        m_pending.reserve(m_pending.size() + 1);
        Hmi::Variable* const copy = value.clone();
        m_pending.push_back({UINT32_MAX, copy});
        putRaw(out, copy);
        break;
    }
    }
    return false;
}

// Walks the previous record in step with the new values, so that an unchanged text keeps its id
// and m_kept tells which columns kept their value. Columns are matched by index; one that the
// previous record lacks counts as having had no value.
void RecordCodec::encodeOver(Hmi::Variable const* const* values, std::uint32_t columns,
                             Record const* previous, Record*& out) {
    CellReader before(*this, previous);
    for (std::uint32_t i = 0; i < columns; ++i) {
        bool const had = i < before.columns();
        Hmi::VariableType const oldTag = had ? before.tag(i) : 0;
        // When encodeSameKind returns false it has neither written a cell nor moved the reader, so
        // the general path below can start on the same column.
        if (oldTag == m_tags[i] && encodeSameKind(values[i], before, out, m_kept[i])) {
            continue;
        }
        Record const* const cell = out;
        bool borrowed = false;
        if (values[i] != nullptr) {
            borrowed =
                encodeCell(*values[i], out, oldTag == Hmi::VT_TEXT ? before.position() : nullptr);
        }
        m_kept[i] = oldTag == m_tags[i] && (oldTag == 0 || keeps(before, i, cell, out, *values[i]));
        if (had) {
            // A value copy is cloned anew even when it equals the old one, so the old clone is
            // noted as replaced in either case.
            if (!borrowed) {
                noteReplaced(before, i);
            }
            before.advance(i);
        }
    }
    // Columns past the new ones were not walked: commitOver walks the record.
    m_over = before.columns() <= columns ? previous : nullptr;
}

void RecordCodec::noteReplaced(CellReader const& before, std::uint32_t column) noexcept {
    Hmi::VariableType const tag = before.tag(column);
    if (tag == Hmi::VT_TEXT || (tag != 0 && kindOf(tag) == CellKind::Copy)) {
        Cell const cell = decode(tag, before.position());
        // Room for every column was reserved by encode.
        // The record owns its copies: given back, this one is deleted.
        auto* const copy = const_cast<Hmi::Variable*>(cell.copy);
        m_replaced.push_back({copy != nullptr ? UINT32_MAX : std::uint32_t(cell.bits), copy});
    }
}

bool RecordCodec::encodeSameKind(Hmi::Variable const* value, CellReader& before, Record*& out,
                                 unsigned char& kept) {
    if (value == nullptr) {
        kept = 1; // no value before either: neither has a cell
        return true;
    }
    // Each cell is compared as it is written and the old one is passed in
    // the same step; numbers are coded one way only, so equal codes are
    // equal values.
    Record const* at = before.position();
    switch (value->type()) {
    case Hmi::VT_BIT: {
        Record const now = static_cast<Hmi::BitVar const*>(value)->value() ? 1 : 0;
        *out++ = now;
        kept = *at++ == now;
        break;
    }
    case Hmi::VT_LONG: {
        std::uint64_t const now = zigzag(static_cast<Hmi::LongVar const*>(value)->value());
        putVarint(out, now);
        kept = getVarint(at) == now;
        break;
    }
    case Hmi::VT_TIME: {
        auto const& time = *static_cast<Hmi::TimeVar const*>(value);
        std::uint64_t const seconds = zigzag(time.seconds());
        std::uint64_t const millis = time.milliseconds();
        putVarint(out, seconds);
        putVarint(out, millis);
        std::uint64_t const oldSeconds = getVarint(at); // both read: at passes the cell
        std::uint64_t const oldMillis = getVarint(at);
        kept = oldSeconds == seconds && oldMillis == millis;
        break;
    }
    case Hmi::VT_TEXT: {
        // A kept text takes the old cell's id (see encodeCell); an other
        // text has an id of its own.
        Record const* cell = out;
        bool const borrowed = encodeCell(*value, out, at);
        std::uint64_t const oldId = getVarint(at);
        kept = getVarint(cell) == oldId;
        // When "on" becomes "off", the id of "on" is noted, to lose a user in commitOver. A kept
        // text is not noted, as the old record's user passes to the new record.
        if (!borrowed) {
            m_replaced.push_back({std::uint32_t(oldId), nullptr});
        }
        break;
    }
    default:
        return false;
    }
    before.moveTo(at);
    return true;
}

// Has to run before the reader advances, as it reads the old cell at the reader's position. When a
// Real goes from 0 to -0 the bytes differ, yet the comparison by value counts it as kept; an
// unsigned number with other bytes has changed.
bool RecordCodec::keeps(CellReader const& before, std::uint32_t column, Record const* cell,
                        Record const* end, Hmi::Variable const& value) {
    Record const* const oldCell = before.position();
    Hmi::VariableType const tag = before.tag(column);
    auto const size = std::size_t(end - cell);
    // Equal cells hold equal values: numbers are coded one way only and
    // equal texts share one id. Unequal ones may still hold values that
    // count as equal (floats, value copies).
    Record const* oldEnd = oldCell;
    skipCell(tag, oldEnd);
    if (std::size_t(oldEnd - oldCell) == size) {
        std::size_t same = 0;
        while (same < size && cell[same] == oldCell[same]) {
            ++same;
        }
        if (same == size) {
            return true;
        }
    }
    return !codedOneWay(tag) && before.keeps(column, value);
}

// Clears the marks of columns that kept their value and leaves the others alone, so the caller
// sets them beforehand; changed needs at least count entries. m_kept must come from an encode over
// old, so this has to run before the next encode.
void RecordCodec::markKept(Record const* old, std::uint32_t count,
                           std::vector<bool>& changed) const {
    Shape const& shape = shapeOf(old);
    auto const columns = std::uint32_t(m_tags.size());
    for (std::uint32_t i = 0; i < count; ++i) {
        // Columns past the new ones were not compared: such a column counts as kept only if old
        // had no value there. With 2 new columns and 3 old ones, column 2 stays marked as changed
        // when old held a value in it.
        bool const kept = i < columns ? m_kept[i] != 0 : i >= shape.columns || shape.tags()[i] == 0;
        if (kept) {
            changed[i] = false;
        }
    }
}

// For a new record that stands beside the previous one. The texts and clones that encode took stay
// with the new record; emptying the list only means that discard can no longer give them back. The
// replaced ones still belong to the previous record and are left alone.
void RecordCodec::commit() noexcept {
    // The previous record keeps its own uses: a borrowed text gains one.
    for (Held const& held : m_pending) {
        if (held.borrowed) {
            m_texts.addUser(held.text);
        }
    }
    m_pending.clear();
    m_replaced.clear();
}

// For a new record that takes the place of old. If encode walked all of old, only what was
// replaced is given back, and borrowed texts pass over without a change to their count.
void RecordCodec::commitOver(Record const* old) noexcept {
    if (old != m_over || old == nullptr) {
        // Here all that old holds is released. commit comes first, because the users it adds keep
        // a borrowed text from losing its last user when old gives up its own.
        commit();
        release(old);
        return;
    }
    giveBack(m_replaced);
    m_pending.clear();
    m_replaced.clear();
}

void RecordCodec::discard() noexcept {
    for (Held const& held : m_pending) {
        // No user was added for a borrowed text, so giving it back would take one away from the
        // previous record.
        if (!held.borrowed) {
            giveBack(held);
        }
    }
    m_pending.clear();
    m_replaced.clear();
}

void RecordCodec::giveBack(std::vector<Held> const& held) noexcept {
    for (Held const& one : held) {
        giveBack(one);
    }
}

void RecordCodec::giveBack(Held const& held) noexcept {
    if (held.copy != nullptr) {
        delete held.copy;
    } else {
        m_texts.release(held.text);
    }
}

Shape const& RecordCodec::shapeOf(Record const* record) const noexcept {
    Record const* first = nullptr;
    return shapeOf(record, first);
}

// Gives up what the record holds outside itself; its memory goes back separately through
// RecordArena::free. The record must not be read afterwards, as its copy cells still contain the
// pointers deleted here.
void RecordCodec::release(Record const* record) noexcept {
    CellReader reader(*this, record);
    for (std::uint32_t i = 0; i < reader.columns(); ++i) {
        Hmi::VariableType const tag = reader.tag(i);
        if (tag == Hmi::VT_TEXT || (tag != 0 && kindOf(tag) == CellKind::Copy)) {
            Cell const cell = decode(tag, reader.position());
            if (cell.copy != nullptr) {
                delete cell.copy;
            } else {
                m_texts.release(std::uint32_t(cell.bits));
            }
        }
        reader.advance(i);
    }
}

// ---------------------------------------------------------------------------
// Reading.

CellReader::CellReader(RecordCodec const& codec, Record const* record) noexcept
    : m_codec(codec), m_shape(codec.shapeOf(record)), m_at(record + 1) {
    skipVarint(m_at);
}

// The reader must stand at this column, and the column must have a value. The reader does not
// move, and the caller owns the result.
Hmi::Variable* CellReader::make(std::uint32_t column) const {
    Hmi::VariableType const tag = this->tag(column);
    return makeValue(tag, decode(tag, m_at), texts());
}

Hmi::Variable* CellReader::place(std::uint32_t column, void* buffer, std::size_t size) const {
    Record const* at = m_at;
    return placeAt(tag(column), at, buffer, size);
}

// Moves at past the cell. It may have moved already when building the value throws, which is why
// place and placeNext pass a copy of m_at.
Hmi::Variable* CellReader::placeAt(Hmi::VariableType tag, Record const*& at, void* buffer,
                                   std::size_t size) const {
    // The usual kinds of a row built straight from the cell: this runs for
    // every column of every row object made from a record.
    switch (tag) {
    case Hmi::VT_BIT:
        return build<Hmi::BitVar>(buffer, size, *at++ != 0);
    case Hmi::VT_LONG:
        return build<Hmi::LongVar>(buffer, size, unzigzag(getVarint(at)));
    case Hmi::VT_TEXT:
        return build<Hmi::TextVar>(buffer, size, texts().text(std::uint32_t(getVarint(at))));
    case Hmi::VT_TIME: {
        std::int64_t const seconds = unzigzag(getVarint(at));
        auto const millis = std::uint32_t(getVarint(at)); // as decode() reads it
        return build<Hmi::TimeVar>(buffer, size, seconds, std::int64_t(millis));
    }
    default: {
        Hmi::Variable* const made = makeValue(tag, decode(tag, at), texts(), buffer, size);
        skipCell(tag, at);
        return made;
    }
    }
}

// Returns false with target untouched when the types differ or the kind is stored as a copy; the
// caller then has to build a new value. The reader stays at the column.
bool CellReader::assign(std::uint32_t column, Hmi::Variable& target) const {
    Hmi::VariableType const tag = this->tag(column);
    if (tag != target.type()) {
        return false;
    }
    // The usual kinds of a row decoded straight into the value: this runs
    // for every column of every old row handed to consumers.
    Record const* at = m_at;
    switch (tag) {
    case Hmi::VT_BIT:
        static_cast<Hmi::BitVar&>(target).setValue(*at != 0);
        return true;
    case Hmi::VT_LONG:
        static_cast<Hmi::LongVar&>(target).setValue(unzigzag(getVarint(at)));
        return true;
    case Hmi::VT_TEXT: {
        std::string_view const text = texts().text(std::uint32_t(getVarint(at)));
        static_cast<Hmi::TextVar&>(target).value().setCharStr(text.data(), text.size());
        return true;
    }
    default:
        break;
    }
    if (kindOf(tag) == CellKind::Copy) {
        return false;
    }
    assignValue(target, decode(tag, at), texts());
    return true;
}

Hmi::Variable* CellReader::placeNext(std::uint32_t column, void* buffer, std::size_t size) {
    Record const* at = m_at; // taken on once the value is built
    Hmi::Variable* const made = placeAt(tag(column), at, buffer, size);
    m_at = at;
    return made;
}

// On true the reader stands behind the cell. On false it has not moved, so the caller can go on
// with placeNext for the same column.
bool CellReader::assignNext(std::uint32_t column, Hmi::Variable& target) {
    Hmi::VariableType const tag = this->tag(column);
    if (tag != target.type()) {
        return false;
    }
    switch (tag) {
    case Hmi::VT_BIT:
        static_cast<Hmi::BitVar&>(target).setValue(*m_at++ != 0);
        return true;
    case Hmi::VT_LONG:
        static_cast<Hmi::LongVar&>(target).setValue(unzigzag(getVarint(m_at)));
        return true;
    case Hmi::VT_TEXT: {
        Record const* at = m_at; // taken on once the text is set, which may fail
        std::string_view const text = texts().text(std::uint32_t(getVarint(at)));
        static_cast<Hmi::TextVar&>(target).value().setCharStr(text.data(), text.size());
        m_at = at;
        return true;
    }
    case Hmi::VT_TIME: {
        std::int64_t const seconds = unzigzag(getVarint(m_at));
        auto const millis = std::uint32_t(getVarint(m_at));
        static_cast<Hmi::TimeVar&>(target).setValue(Hmi::KerritTime(seconds, millis));
        return true;
    }
    default:
        if (!assign(column, target)) {
            return false;
        }
        advance(column);
        return true;
    }
}

namespace {

// The holder's value set to v: in place when the holder holds a T, else a
// new T.
template <class T, class V> Hmi::Variable* hold(std::unique_ptr<Hmi::Variable>& holder, V v) {
    // Reusing the holder spares an allocation for each row while a column keeps its type. A
    // pointer returned earlier for the same holder then shows the new value, or is no longer valid
    // if the type changed.
    if (holder != nullptr && holder->type() == T::kType) {
        static_cast<T&>(*holder).setValue(v);
    } else {
        holder.reset(new T(v));
    }
    return holder.get();
}

} // namespace

// One switch on the tag: this runs for every column a query reads of every
// row of a snapshot.
Hmi::Variable const* readCell(TextPool const& texts, Hmi::VariableType tag, Record const* at,
                              std::unique_ptr<Hmi::Variable>& holder) {
    switch (tag) {
    case Hmi::VT_BIT:
        return hold<Hmi::BitVar>(holder, *at != 0);
    case Hmi::VT_LONG:
        return hold<Hmi::LongVar>(holder, unzigzag(getVarint(at)));
    case Hmi::VT_TEXT: {
        std::string_view const text = texts.text(std::uint32_t(getVarint(at)));
        if (holder != nullptr && holder->type() == Hmi::VT_TEXT) {
            static_cast<Hmi::TextVar&>(*holder).value().setCharStr(text.data(), text.size());
        } else {
            holder.reset(new Hmi::TextVar(text));
        }
        return holder.get();
    }
    case Hmi::VT_TIME: {
        std::int64_t const seconds = unzigzag(getVarint(at));
        std::int64_t const millis = std::int64_t(getVarint(at));
        return hold<Hmi::TimeVar>(holder, Hmi::KerritTime(seconds, millis));
    }
    default:
        break;
    }
    Cell const cell = decode(tag, at);
    // A copy is returned as the record's own object and not through the holder, so the pointer
    // must not be used after the record has been released. The holder keeps what it had.
    if (kindOf(tag) == CellKind::Copy) {
        return cell.copy;
    }
    if (holder != nullptr && holder->type() == tag) {
        assignValue(*holder, cell, texts);
    } else {
        holder.reset(makeValue(tag, cell, texts));
    }
    return holder.get();
}

Hmi::Variable const* CellReader::read(std::uint32_t column,
                                      std::unique_ptr<Hmi::Variable>& holder) const {
    return readCell(texts(), tag(column), m_at, holder);
}

// Compares without building a value. Texts are compared by content, since value carries no id of
// the pool. Values of different types are unequal even when their numbers match: a LongVar 5 does
// not equal a stored ULongVar 5.
bool CellReader::equals(std::uint32_t column, Hmi::Variable const& value) const {
    Hmi::VariableType const tag = this->tag(column);
    if (tag != value.type()) {
        return false;
    }
    Cell const cell = decode(tag, m_at);
    switch (kindOf(tag)) {
    case CellKind::Text:
        return texts().text(std::uint32_t(cell.bits)) ==
               static_cast<Hmi::TextVar const&>(value).view();
    case CellKind::Signed:
        return unzigzag(cell.bits) == static_cast<Hmi::LongVar const&>(value).value();
    case CellKind::Copy:
        return *cell.copy == value;
    case CellKind::Bit:
        return (cell.bits != 0) == static_cast<Hmi::BitVar const&>(value).value();
    case CellKind::Unsigned:
        return cell.bits == unsignedOf(value);
    case CellKind::Char:
        return cell.bits == static_cast<Hmi::CharVar const&>(value).value();
    case CellKind::Time: {
        auto const& time = static_cast<Hmi::TimeVar const&>(value);
        return unzigzag(cell.bits) == time.seconds() && cell.millis == time.milliseconds();
    }
    // Floats compare as their values do: NaN differs from itself, -0 equals 0.
    case CellKind::Real:
        return realOf(cell) == static_cast<Hmi::RealVar const&>(value).value();
    case CellKind::Float:
        return floatOf(cell) == static_cast<Hmi::FloatVar const&>(value).value();
    }
    return false;
}

// Differs from equals in one point: a NaN that replaces a NaN counts as kept, whereas equals alone
// would report a change.
bool CellReader::keeps(std::uint32_t column, Hmi::Variable const& value) const {
    if (equals(column, value)) {
        return true;
    }
    Hmi::VariableType const tag = this->tag(column);
    if (tag != value.type()) {
        return false;
    }
    Cell const cell = decode(tag, m_at);
    switch (kindOf(tag)) {
    case CellKind::Real:
        return std::isnan(realOf(cell)) &&
               std::isnan(static_cast<Hmi::RealVar const&>(value).value());
    case CellKind::Float:
        return std::isnan(floatOf(cell)) &&
               std::isnan(static_cast<Hmi::FloatVar const&>(value).value());
    default:
        return false;
    }
}

QF::CellKind typedKind(Hmi::VariableType tag) noexcept {
    switch (tag) {
    // Tag 0 has to be caught here, as kindOf would take it for Copy. Real stands for the double of
    // a FloatVar; a RealVar holds a float and ends up as Other.
    case 0:
        return QF::CellKind::Null;
    case Hmi::VT_LONG:
        return QF::CellKind::Integer;
    case Hmi::VT_BIT:
        return QF::CellKind::Boolean;
    case Hmi::VT_FLOAT:
        return QF::CellKind::Real;
    case Hmi::VT_TIME:
        return QF::CellKind::Time;
    case Hmi::VT_TEXT:
        return QF::CellKind::Text;
    default:
        // Unsigned numbers, RealVar and CharVar become other host values:
        // the tree converts them.
        return kindOf(tag) == CellKind::Copy ? QF::CellKind::Value : QF::CellKind::Other;
    }
}

// Walks the record once, so that a column can then be read directly at record + offset. A column
// without a value gets the offset where the next cell would start, so its tag has to be checked
// first. With a shape id under 128 and the values long 5, none, bit 1, the offsets are 2, 3, 3.
Shape const& cellOffsets(RecordCodec const& codec, Record const* record,
                         std::vector<std::uint32_t>& offsets) {
    CellReader reader(codec, record);
    std::uint32_t const columns = reader.columns();
    // The vector only grows, so it can serve record after record; entries from the column count on
    // are left over from earlier use.
    if (offsets.size() < columns) {
        offsets.resize(columns);
    }
    for (std::uint32_t i = 0; i < columns; ++i) {
        offsets[i] = std::uint32_t(reader.position() - record);
        reader.advance(i);
    }
    return reader.shape();
}

} // namespace Hmi::QF::storage
