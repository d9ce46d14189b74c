// Result codes of the data cache and its row, header and result set objects.
// Each has a text in Hmi::ErrorText.
#pragma once

#include "host/result.h"

namespace Hmi::QF {

// A stored value's type differs from the type of the value that should replace it.
inline constexpr Hmi::Result RESULT_TYPE_MISMATCH = 0x8000E004u;
// A required pointer argument is null.
inline constexpr Hmi::Result RESULT_NULL_ARGUMENT = 0x8000E006u;
// Unlink of a consumer that is not linked.
inline constexpr Hmi::Result RESULT_NOT_LINKED = 0x8000E009u;
// The object is not ready for the call: the column header does not exist
// yet, the component is not activated, or no sink (or no prepared set of the
// context) is there to send to: each time the call came before the set-up
// it needs.
inline constexpr Hmi::Result RESULT_NOT_READY = 0x8000E00Au;
// No row is stored under the key.
inline constexpr Hmi::Result RESULT_NO_ROW = 0x8000E00Fu;
// No data source is configured, or it could not be made.
inline constexpr Hmi::Result RESULT_NO_DATA_SOURCE = 0x8000E010u;
// The column header exists already (it is handed out nevertheless).
inline constexpr Hmi::Result RESULT_HEADER_EXISTS = 0x8000E011u;
// A column index past the end.
inline constexpr Hmi::Result RESULT_INDEX_OUT_OF_RANGE = 0x8000E02Du;
// Link of a consumer that is linked already.
inline constexpr Hmi::Result RESULT_ALREADY_LINKED = 0x8000E02Eu;
// The column is defined already.
inline constexpr Hmi::Result RESULT_COLUMN_DEFINED = 0x8000E071u;
// EndUpdate while no update is open.
inline constexpr Hmi::Result RESULT_NO_OPEN_UPDATE = 0x8000E072u;
// StartUpdate while an update is open, or a call that would have to wait for
// the end of the update that its own thread holds open.
inline constexpr Hmi::Result RESULT_UPDATE_OPEN = 0x8000E073u;
// EndUpdate from another thread than the StartUpdate of the open update.
inline constexpr Hmi::Result RESULT_UPDATE_OTHER_THREAD = 0x8000E074u;
// OnCreate without a registry.
inline constexpr Hmi::Result RESULT_NO_REGISTRY = 0x8000E075u;
// The data source does not offer IHmiComponent.
inline constexpr Hmi::Result RESULT_SOURCE_NOT_COMPONENT = 0x8000E076u;

} // namespace Hmi::QF
