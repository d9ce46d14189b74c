// ConstantTable: the reserved names of the query language (TRUE, FALSE and
// the data type names) with their constants. A reserved name is never a
// column: binding skips it and evaluation answers its constant.
#pragma once

#include <string_view>

#include "host/values.h"

namespace Hmi::QF {

class ConstantTable {
public:
    ConstantTable();
    ConstantTable(ConstantTable const&) = delete;
    // The one table all compiled queries share; it is never changed after it
    // is built, so any number of threads may read it.
    static ConstantTable const& shared();
    ConstantTable& operator=(ConstantTable const&) = delete;

    // The constant of a reserved name, or null; names match as the map
    // matches TextVar keys (exactly).
    Hmi::Variable const* find(std::string_view name) const noexcept;
    bool contains(std::string_view name) const noexcept { return find(name) != nullptr; }
    Hmi::MappingVar const& map() const noexcept { return m_map; }

private:
    Hmi::MappingVar m_map;
};

} // namespace Hmi::QF
