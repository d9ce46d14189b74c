// IDataColumns: the column header of a data cache's table, as consumers see it.
// A header has a fixed number of columns; each column is defined once with a
// name, an id (0 while undefined) and an object type number.
#pragma once

#include <cstdint>

#include "host/component.h"
#include "host/result.h"
#include "host/values.h"

namespace Hmi::QF {

class IDataColumns : public Hmi::IHmiUnknown {
public:
    // Number of columns, fixed when the header is made.
    virtual std::uint32_t GetColumnCount() const = 0;
    // The column's name; a shared empty text for an index past the end.
    virtual Hmi::TextVar const& GetColumnName(std::uint32_t index) const = 0;
    // The column's object type number; 0 for an index past the end.
    virtual std::uint32_t GetColumnType(std::uint32_t index) const = 0;
    // The column's id; 0 while undefined or for an index past the end.
    virtual std::uint32_t GetColumnId(std::uint32_t index) const = 0;
    // Defines a column once; see DataSetHeader for the codes.
    virtual Hmi::Result SetColumnValue(std::uint32_t index, Hmi::TextVar const& name,
                                       std::uint32_t id, std::uint32_t oType) = 0;
};

} // namespace Hmi::QF
