// CellSource: typed column values of one row for the compiled condition,
// read straight from where the row is stored instead of through host value
// objects. Texts are views of the source's own bytes, valid until the source
// moves to another row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Hmi {
class Variable;
}

namespace Hmi::QF {

// The kind of a cell as the compiled condition reads it.
enum class CellKind : std::uint8_t {
    Null,       // the column has no value
    Integer,    // a LongVar
    Boolean,    // a BitVar, as the integer 0 or 1
    Real,       // a FloatVar
    Time,       // a TimeVar: seconds and milliseconds
    Text,       // a TextVar
    Uuid,       // a UuidVar (value)
    Identifier, // an OsmarIdentifierVar
    Value,      // a host value the source holds as an object (read through it)
    Other,      // a kind the compiled condition does not read: the tree answers
};

// A source sets kind and the fields of that kind only: cells are made by
// the thousand per read, so they carry no default values to write.
struct Cell {
    CellKind kind;
    std::int64_t integer;       // Integer, Boolean, Time (seconds)
    std::int64_t milliseconds;  // Time
    double real;                // Real
    char const* textData;       // Text (a view, not a string_view: that would
    std::size_t textSize;       // make every cell array initialise itself)
    Hmi::Variable const* value; // Value, Uuid

    std::string_view text() const noexcept { return {textData, textSize}; }
    void setText(std::string_view t) noexcept {
        textData = t.data();
        textSize = t.size();
    }
};

// A row's cells for one run of a program: first the kinds of the columns it
// reads, from the row's layout alone, then the cells it reaches, one by one
// and mostly in ascending column order, so that a packed record is walked
// once and only as far as needed.
class CellSource {
public:
    // Sets out[i] to the kind of columns[i], for count columns; Null past
    // the row's end.
    virtual void cellKinds(std::uint32_t const* columns, std::size_t count,
                           CellKind* out) const noexcept = 0;
    // The cell of column (of the kind cellKinds gave it).
    virtual void readCell(std::uint32_t column, Cell& out) const noexcept = 0;
    // The identity of the row's layout: rows of one layout give the same
    // kinds for every column. Null when the source cannot tell.
    virtual void const* layout() const noexcept = 0;

    // What the last program run on this source found of the layout it met,
    // kept here so that rows of one layout are checked once: a source is
    // read by one thread at a time.
    struct LayoutCheck {
        std::uint64_t program = 0; // the program's id, unique per compile
        void const* layout = nullptr;
        bool answered = false;
    };
    mutable LayoutCheck lastCheck;

protected:
    ~CellSource() = default;
};

} // namespace Hmi::QF
