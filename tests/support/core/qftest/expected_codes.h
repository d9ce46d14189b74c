// The result codes that the data cache and row tests expect, written out as numbers
// so that a wrong value in the library's own constants shows as a failure.
#pragma once

#include "host/result.h"

namespace qftest::codes {

inline constexpr Hmi::Result OK = 0;
inline constexpr Hmi::Result NULL_POINTER = 0x80000006u;
inline constexpr Hmi::Result NO_INTERFACE = 0x80000009u;
inline constexpr Hmi::Result TYPE_MISMATCH = 0x8000E004u;
inline constexpr Hmi::Result NULL_ARGUMENT = 0x8000E006u;
inline constexpr Hmi::Result NOT_LINKED = 0x8000E009u;
inline constexpr Hmi::Result NO_HEADER = 0x8000E00Au;
inline constexpr Hmi::Result NO_ROW = 0x8000E00Fu;
inline constexpr Hmi::Result NO_DATA_SOURCE = 0x8000E010u;
inline constexpr Hmi::Result HEADER_EXISTS = 0x8000E011u;
inline constexpr Hmi::Result OUT_OF_RANGE = 0x8000E02Du;
inline constexpr Hmi::Result ALREADY_LINKED = 0x8000E02Eu;
inline constexpr Hmi::Result COLUMN_DEFINED = 0x8000E071u;
inline constexpr Hmi::Result NO_OPEN_UPDATE = 0x8000E072u;
inline constexpr Hmi::Result UPDATE_OPEN = 0x8000E073u;
inline constexpr Hmi::Result UPDATE_OTHER_THREAD = 0x8000E074u;
inline constexpr Hmi::Result NO_REGISTRY = 0x8000E075u;
inline constexpr Hmi::Result SOURCE_NOT_COMPONENT = 0x8000E076u;

} // namespace qftest::codes
