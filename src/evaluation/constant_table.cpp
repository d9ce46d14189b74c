// The 32 reserved names and their constants, in table order.
#include "evaluation/constant_table.h"

#include <cstdint>
#include <utility>

namespace Hmi::QF {

namespace {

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
    m_map.setAt(Hmi::TextVar("TRUE"), Hmi::BitVar(true));
    m_map.setAt(Hmi::TextVar("FALSE"), Hmi::BitVar(false));
    for (TypeName const& t : kTypeNames) {
        m_map.setAt(Hmi::TextVar(t.name), Hmi::LongVar(t.number));
    }
}

Hmi::Variable const* ConstantTable::find(std::string_view name) const noexcept {
    std::uint32_t const i = m_map.indexOfName(name);
    return i == Hmi::MappingVar::kNotFound ? nullptr : m_map.getValueAt(i);
}

ConstantTable const& ConstantTable::shared() {
    static ConstantTable const table;
    return table;
}

} // namespace Hmi::QF
