// Result codes and messages of the compiled query and its evaluator. The
// messages are traced on the "QuerySelect" channel inside the frame
// "String: %1 \r\n Error: %2".
#pragma once

#include "host/result.h"

namespace Hmi::QF {

constexpr Hmi::Result QS_OK = 0;
constexpr Hmi::Result QS_NAME_NOT_MAPPED = 0x1C9070u;    // success, a name missing in the map
constexpr Hmi::Result QS_CLAUSE_ABSENT = 0x1C906Fu;      // success, the clause is absent
constexpr Hmi::Result QS_UNKNOWN_ERROR = 0x800C9065u;    // parser exception, bad node, aggregate
constexpr Hmi::Result QS_PARSE_FAILED = 0x801C9065u;     // no parse, many statements, bad WHERE
constexpr Hmi::Result QS_NOT_PARSED = 0x802C9065u;       // needs a statement
constexpr Hmi::Result QS_ROW_NOT_PARSED = 0x803C9065u;   // EvaluateRow without a statement
constexpr Hmi::Result QS_BAD_COLUMN = 0x801C9066u;       // a column name could not be bound
constexpr Hmi::Result QS_NOT_WELL_DEFINED = 0x802C9066u; // operation undefined for the kinds
constexpr Hmi::Result QS_NO_MATCH = 0x803C9066u;         // the condition is false
constexpr Hmi::Result QS_TYPE_MISMATCH = 0x802C9067u;
// Memory ran out: unlike the codes above it says nothing about the row.
constexpr Hmi::Result QS_OUT_OF_MEMORY = 0x8007000Eu;
constexpr Hmi::Result QS_VALUE_NOT_FOUND = 0x802C9068u;
constexpr Hmi::Result QS_UNKNOWN_FUNCTION = 0x802C9069u; // CUSTOM function without a provider
constexpr Hmi::Result QS_NULL_OPERAND = 0x802C906Au;
constexpr Hmi::Result QS_DIVISION_BY_ZERO = 0x802C906Bu;
constexpr Hmi::Result QS_BAD_CAST = 0x802C906Cu;
constexpr Hmi::Result QS_BAD_TUPLE = 0x800C9066u;
constexpr Hmi::Result QS_BAD_TUPLE_SIZE = 0x800C9067u;

inline constexpr char const* kErrorFrame = "String: %1 \r\n Error: %2";
inline constexpr char const* kMsgUnknownError = "Unknown Error";
inline constexpr char const* kMsgNotWellDefined = "An expression is not well defined";
inline constexpr char const* kMsgTypeMismatch = "Type Mismatch found during expression evaluation";
inline constexpr char const* kMsgValueNotFound = "Required Value not found";
inline constexpr char const* kMsgNullOperand =
    "An Operand of Mathematical or Logical operation is NULL";
inline constexpr char const* kMsgDivisionByZero = "Attempt to execute a division per zero";
inline constexpr char const* kMsgBadCast = "The value for requested cast is not valid";

} // namespace Hmi::QF
