// The 32 reserved names and their constants, in table order.
#include "evaluation/constant_table.h"

#include <cstdint>
#include <utility>

namespace Hmi::QF {

namespace {

// Builds the fixed map from reserved names to constants and answers lookups in it. The constructor
// feeds addName, which stores a key and marks its length and first byte; find tests those marks
// first, so a name that fails them costs no map search.
struct TypeName {
    char const* name;
    std::int64_t number;
};

// Data type numbers; 23 and 24 have no name.
constexpr TypeName kTypeNames[] = {
    {"NONE", 0},   {"BOOL", 1},     {"SINT", 2},   {"INT", 3},       {"DINT", 4},
    {"LINT", 5},   {"USINT", 6},    {"UINT", 7},   {"UDINT", 8},     {"ULINT", 9},
    {"REAL", 10},  {"LREAL", 11},   {"LTIME", 12}, {"DATETIME", 13}, {"STRING", 14},
    {"CHAR", 15},  {"LSTRING", 16}, {"BYTE", 17},  {"WORD", 18},     {"DWORD", 19},
    {"LWORD", 20}, {"RAW", 21},     {"UUID", 22},  {"DPIDENT", 25},  {"REF", 26},
    {"SREF", 27},  {"UREF", 28},    {"ENUM", 29},  {"STRUCT", 30},   {"STRUCTREF", 31},
};

} // namespace

ConstantTable::ConstantTable() {
    addName("TRUE", Hmi::BitVar(true));
    addName("FALSE", Hmi::BitVar(false));
    for (TypeName const& t : kTypeNames) {
        addName(t.name, Hmi::LongVar(t.number));
    }
}

void ConstantTable::addName(char const* name, Hmi::Variable const& value) {
    std::string_view const key(name);
    m_map.setAt(Hmi::TextVar(key), value);
    // Bit n stands for length n, so a key must be shorter than 64 bytes; "TRUE" sets bit 4.
    m_lengths |= std::uint64_t(1) << key.size();
    m_firstBytes[static_cast<unsigned char>(key.front())] = true;
}

Hmi::Variable const* ConstantTable::find(std::string_view name) const noexcept {
    // The empty test comes first because mayBeReserved reads the first byte. A foreign name such
    // as "TEXT" passes the marks (4 bytes and T, like "TRUE"), so the map decides.
    if (name.empty() || !mayBeReserved(name)) {
        return nullptr;
    }
    std::uint32_t const i = m_map.indexOfName(name);
    return i == Hmi::MappingVar::kNotFound ? nullptr : m_map.getValueAt(i);
}

ConstantTable const& ConstantTable::shared() {
    static ConstantTable const table;
    return table;
}

} // namespace Hmi::QF
