// ConstantTable: the reserved names of the query language (TRUE, FALSE and
// the data type names) with their constants. A reserved name is never a
// column: binding skips it and evaluation answers its constant.
#pragma once

#include <cstdint>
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
    // Could name be a key? Every column name of a query is looked up, and
    // nearly all are told apart by their length and first byte alone.
    bool mayBeReserved(std::string_view name) const noexcept {
        return name.size() < 64 && (m_lengths >> name.size() & 1u) != 0 &&
               m_firstBytes[static_cast<unsigned char>(name.front())];
    }
    void addName(char const* name, Hmi::Variable const& value);

    Hmi::MappingVar m_map;
    std::uint64_t m_lengths = 0; // bit n: some key has n bytes
    bool m_firstBytes[256] = {}; // some key starts with the byte
};

} // namespace Hmi::QF
