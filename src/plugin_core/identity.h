// Identity of the four component classes of the assembly: their class ids,
// their component names and their creation counters. The class factory
// raises a class's counter for every component it makes successfully;
// nothing lowers it, so the library may be unloaded only as long as every
// counter is still 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "host/values.h"

namespace Hmi::QF {

enum class ComponentClass : std::uint8_t {
    DataCache,
    QueryProcessor,
    QuerySelectComponent,
    QueryEngineComponent,
};

inline constexpr std::size_t COMPONENT_CLASS_COUNT = 4;

// The order in which Create asks the class factories and CanUnloadAssembly
// reads the counters.
inline constexpr std::array<ComponentClass, COMPONENT_CLASS_COUNT> FACTORY_ORDER{
    ComponentClass::DataCache,
    ComponentClass::QueryProcessor,
    ComponentClass::QuerySelectComponent,
    ComponentClass::QueryEngineComponent,
};

// The class id the factory of the class serves.
Hmi::UuidVar const& classIdOf(ComponentClass cls) noexcept;
// The component name ("DataCache", "QueryProcessor", ...).
Hmi::TextVar const& componentNameOf(ComponentClass cls) noexcept;

// Raises the class's creation counter by one, atomically.
void countCreated(ComponentClass cls) noexcept;
// How many components of the class were made successfully since load.
std::uint32_t createdCount(ComponentClass cls) noexcept;

} // namespace Hmi::QF
