// DataTypes: the small data type numbers of the host (the numbers of the
// query language's type names), their names, and the type tag of each.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/variable.h"

namespace Hmi {

class DataTypes {
public:
    enum : std::uint32_t {
        NONE = 0,
        BOOL = 1,
        SINT = 2,
        INT = 3,
        DINT = 4,
        LINT = 5,
        USINT = 6,
        UINT = 7,
        UDINT = 8,
        ULINT = 9,
        REAL = 10,
        LREAL = 11,
        LTIME = 12,
        DATETIME = 13,
        STRING = 14,
        CHAR = 15,
        LSTRING = 16,
        BYTE = 17,
        WORD = 18,
        DWORD = 19,
        LWORD = 20,
        RAW = 21,
        UUID = 22,
        DPIDENT = 25,
        REF = 26,
        SREF = 27,
        UREF = 28,
        ENUM = 29,
        STRUCT = 30,
        STRUCTREF = 31,
    };

    // Data type number of a type tag; 0 (NONE) for a tag without one.
    static std::uint32_t fromVariableType(VariableType type) noexcept;
    // Type tag of the kind that holds a data type; 0 when no kind does.
    static VariableType toVariableType(std::uint32_t dataType) noexcept;
    // "BOOL", "LINT", ...; empty for a number without a name (23, 24, > 31).
    static std::string_view name(std::uint32_t dataType) noexcept;
    // The number of a name (exact, upper case); false when it is none.
    static bool fromName(std::string_view name, std::uint32_t& dataType) noexcept;
};

} // namespace Hmi
