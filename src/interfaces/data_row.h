// IDataRow: one row of a data cache's table, a key and a fixed number of
// column values, each of which may be absent. Everything the getters hand out
// stays owned by the row. Rows are changed only by the holder of a fresh row;
// once shared they are read-only.
#pragma once

#include <cstdint>

#include "host/component.h"
#include "host/result.h"
#include "host/values.h"

namespace Hmi::QF {

class IDataRow : public Hmi::IHmiUnknown {
public:
    // The row's key; never null.
    virtual Hmi::Variable const* GetKey() const = 0;
    // The column's value, or null when it has none or index is past the end.
    virtual Hmi::Variable const* GetColumnValue(std::uint32_t index) const = 0;
    // Stores a copy of value; a set column accepts only values of its type.
    virtual Hmi::Result SetColumnValue(std::uint32_t index, Hmi::Variable const& value) = 0;
    // Leaves the column without a value.
    virtual Hmi::Result ClearColumnValue(std::uint32_t index) = 0;
    // A deep copy of the row, handed out with one reference.
    virtual Hmi::Result GetClone(IDataRow** out) const = 0;
};

} // namespace Hmi::QF
