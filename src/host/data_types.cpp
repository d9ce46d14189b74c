// DataTypes: the table of data type numbers, names and type tags.
#include "host/data_types.h"

namespace Hmi {

namespace {

// Translates between data type numbers, their names and the type tags of value kinds, with one
// constant table as the only source. Each lookup scans the rows from the top and returns the first
// match, so no state changes between calls. Several numbers have no value kind, so a number need
// not survive a round trip: LINT gives VT_LONG and comes back as LINT, but SINT gives 0 and comes
// back as NONE.
struct DataTypeRow {
    std::uint32_t number;
    std::string_view name;
    VariableType type; // 0 when no value kind holds this data type
};

constexpr DataTypeRow kRows[] = {
    {DataTypes::NONE, "NONE", 0},
    {DataTypes::BOOL, "BOOL", VT_BIT},
    {DataTypes::SINT, "SINT", 0},
    {DataTypes::INT, "INT", 0},
    {DataTypes::DINT, "DINT", 0},
    {DataTypes::LINT, "LINT", VT_LONG},
    {DataTypes::USINT, "USINT", 0},
    {DataTypes::UINT, "UINT", VT_USHORT},
    {DataTypes::UDINT, "UDINT", VT_UINTEGER},
    {DataTypes::ULINT, "ULINT", VT_ULONG},
    {DataTypes::REAL, "REAL", VT_REAL},
    {DataTypes::LREAL, "LREAL", VT_FLOAT},
    {DataTypes::LTIME, "LTIME", 0},
    {DataTypes::DATETIME, "DATETIME", VT_TIME},
    {DataTypes::STRING, "STRING", VT_TEXT},
    {DataTypes::CHAR, "CHAR", VT_CHAR},
    {DataTypes::LSTRING, "LSTRING", VT_LANG_TEXT},
    {DataTypes::BYTE, "BYTE", 0},
    {DataTypes::WORD, "WORD", 0},
    {DataTypes::DWORD, "DWORD", 0},
    {DataTypes::LWORD, "LWORD", 0},
    {DataTypes::RAW, "RAW", 0},
    {DataTypes::UUID, "UUID", VT_UUID},
    {DataTypes::DPIDENT, "DPIDENT", 0},
    {DataTypes::REF, "REF", VT_OSMAR_IDENTIFIER},
    {DataTypes::SREF, "SREF", 0},
    {DataTypes::UREF, "UREF", 0},
    {DataTypes::ENUM, "ENUM", 0},
    {DataTypes::STRUCT, "STRUCT", VT_REC},
    {DataTypes::STRUCTREF, "STRUCTREF", 0},
};

} // namespace

std::uint32_t DataTypes::fromVariableType(VariableType type) noexcept {
    // Tag 0 marks many rows, so it is answered before the scan and does not depend on which of
    // them comes first.
    if (type == 0)
        return NONE;
    for (DataTypeRow const& r : kRows)
        if (r.type == type)
            return r.number;
    return NONE;
}

VariableType DataTypes::toVariableType(std::uint32_t dataType) noexcept {
    for (DataTypeRow const& r : kRows)
        if (r.number == dataType)
            return r.type;
    // The same 0 also comes from a row without a value kind, so callers cannot tell an unknown
    // number from, say, SINT.
    return 0;
}

std::string_view DataTypes::name(std::uint32_t dataType) noexcept {
    for (DataTypeRow const& r : kRows)
        if (r.number == dataType)
            return r.name;
    return {};
}

bool DataTypes::fromName(std::string_view name, std::uint32_t& dataType) noexcept {
    for (DataTypeRow const& r : kRows)
        if (r.name == name) {
            // Written only on a match; after false the caller's variable keeps its old value.
            dataType = r.number;
            return true;
        }
    return false;
}

} // namespace Hmi
