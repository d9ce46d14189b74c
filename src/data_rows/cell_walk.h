// Reading a packed record forward: the variable-length numbers of its cells,
// stepping past a cell, and the typed cell that the compiled condition reads
// (see CellSource). Inline: a batch read runs these for every row it scans,
// and a call per cell would cost as much as the cell itself.
#pragma once

#include <cstdint>
#include <cstring>

#include "data_rows/text_pool.h"
#include "evaluation/cell_source.h"
#include "host/values.h"

namespace Hmi::QF::storage {

using Record = unsigned char;

// A number of three bytes or more (large numbers, times in seconds), out of
// line: the common cells' reads stay small enough to inline everywhere.
[[gnu::noinline]] inline std::uint64_t getLongVarint(Record const*& p) noexcept {
    std::uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
        Record const byte = *p++;
        v |= std::uint64_t(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            return v;
        }
    }
}

[[gnu::always_inline]] inline std::uint64_t getVarint(Record const*& p) noexcept {
    if (*p < 0x80) {
        return *p++; // one byte: small numbers and most text ids
    }
    if (p[1] < 0x80) {
        std::uint64_t const v = std::uint64_t(p[0] & 0x7F) | (std::uint64_t(p[1]) << 7);
        p += 2; // two bytes: numbers below 16384
        return v;
    }
    return getLongVarint(p);
}

inline void skipVarint(Record const*& p) noexcept {
    while ((*p++ & 0x80) != 0) {
    }
}

inline std::int64_t unzigzag(std::uint64_t v) noexcept {
    return std::int64_t(v >> 1) ^ -std::int64_t(v & 1);
}

// T may be a pointer stored as its own bytes, which is what sizeof(T) measures.
// NOLINTBEGIN(bugprone-sizeof-expression)
template <class T> T getRaw(Record const* p) noexcept {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}
// NOLINTEND(bugprone-sizeof-expression)

// The kind a tag reads as in the compiled condition.
QF::CellKind typedKind(Hmi::VariableType tag) noexcept;

// Steps at past the cell of kind tag. One switch on the tag (not on its cell
// kind): the walk of a read runs this for every column it passes.
inline void skipCell(Hmi::VariableType tag, Record const*& at) noexcept {
    if (tag == Hmi::VT_LONG || tag == Hmi::VT_TEXT) {
        skipVarint(at); // the most common cells, before the switch's table
        return;
    }
    switch (tag) {
    case 0:
        return;
    case Hmi::VT_BIT:
        at += 1;
        return;
    case Hmi::VT_REAL:
        at += 4;
        return;
    case Hmi::VT_FLOAT:
        at += 8;
        return;
    case Hmi::VT_TIME:
        skipVarint(at);
        skipVarint(at);
        return;
    case Hmi::VT_LONG:
    case Hmi::VT_USHORT:
    case Hmi::VT_UINTEGER:
    case Hmi::VT_ULONG:
    case Hmi::VT_TEXT:
    case Hmi::VT_CHAR:
        skipVarint(at);
        return;
    default:
        at += sizeof(Hmi::Variable*); // a copy
        return;
    }
}

// The typed cell at at of kind tag, and where the next cell starts: texts as
// views of the pool, kinds kept as copies as those values.
inline Record const* typedCell(TextPool const& texts, Hmi::VariableType tag, Record const* at,
                               QF::Cell& out) noexcept {
    if (tag == Hmi::VT_LONG) {
        out.kind = QF::CellKind::Integer; // the most common cell, before the switch
        out.integer = unzigzag(getVarint(at));
        return at;
    }
    switch (tag) {
    case 0:
        out.kind = QF::CellKind::Null;
        return at;
    case Hmi::VT_BIT:
        out.kind = QF::CellKind::Boolean;
        out.integer = *at != 0 ? 1 : 0;
        return at + 1;
    case Hmi::VT_FLOAT:
        out.kind = QF::CellKind::Real;
        out.real = getRaw<double>(at);
        return at + 8;
    case Hmi::VT_TIME:
        out.kind = QF::CellKind::Time;
        out.integer = unzigzag(getVarint(at));
        out.milliseconds = std::int64_t(getVarint(at));
        return at;
    case Hmi::VT_TEXT:
        out.kind = QF::CellKind::Text;
        out.setText(texts.text(std::uint32_t(getVarint(at))));
        return at;
    default:
        out.kind = typedKind(tag);
        if (out.kind == QF::CellKind::Value) {
            out.value = getRaw<Hmi::Variable const*>(at);
        }
        skipCell(tag, at);
        return at;
    }
}

// A walk over a record's cells: the column whose cell starts at at, and
// where the first cell starts.
struct WalkPosition {
    std::uint32_t column;
    Record const* at;
    Record const* first;
};

// The typed cell of column (of a record with these tags), walking on from
// walk, or from the first cell for a column before it. The walk goes on past
// the cell read: programs mostly read the next column after it.
inline void walkToCell(TextPool const& texts, Hmi::VariableType const* tags, std::uint32_t column,
                       WalkPosition& walk, QF::Cell& out) noexcept {
    // In locals: the cell's byte writes could otherwise alias the walk's
    // members and make every step reload them.
    std::uint32_t at = walk.column;
    Record const* cell = walk.at;
    if (column < at) {
        at = 0;
        cell = walk.first;
    }
    for (; at < column; ++at) {
        skipCell(tags[at], cell);
    }
    walk.column = column + 1;
    walk.at = typedCell(texts, tags[column], cell, out);
}

} // namespace Hmi::QF::storage
