// Component names and creation counters of the four component classes.
#include "plugin_core/identity.h"

#include <atomic>

#include "interfaces/ids.h"

namespace Hmi::QF {
namespace {

// Built at load, destroyed at unload.
const Hmi::TextVar NAME_DataCache{"DataCache"};
const Hmi::TextVar NAME_QueryProcessor{"QueryProcessor"};
const Hmi::TextVar NAME_QuerySelectComponent{"QuerySelectComponent"};
const Hmi::TextVar NAME_QueryEngineComponent{"QueryEngineComponent"};

// Constant-initialised, so they read 0 before any dynamic initialisation.
std::array<std::atomic<std::uint32_t>, COMPONENT_CLASS_COUNT> createdCounts{};

// The enumerator's value is the array index, so the enumerators must run from 0 without gaps and
// stay below COMPONENT_CLASS_COUNT; QueryEngineComponent, 3, takes the last of the four counters.
std::size_t indexOf(ComponentClass cls) noexcept {
    return static_cast<std::size_t>(cls);
}

} // namespace

Hmi::UuidVar const& classIdOf(ComponentClass cls) noexcept {
    switch (cls) {
    case ComponentClass::DataCache:
        return CLSID_DataCache;
    case ComponentClass::QueryProcessor:
        return CLSID_QueryProcessor;
    case ComponentClass::QuerySelectComponent:
        return CLSID_QuerySelectComponent;
    case ComponentClass::QueryEngineComponent:
        // The last class leaves the switch for the return below, which gives every path a value. A
        // new enumerator without a case of its own would silently get this class's id.
        break;
    }
    return CLSID_QueryEngineComponent;
}

Hmi::TextVar const& componentNameOf(ComponentClass cls) noexcept {
    switch (cls) {
    case ComponentClass::DataCache:
        return NAME_DataCache;
    case ComponentClass::QueryProcessor:
        return NAME_QueryProcessor;
    case ComponentClass::QuerySelectComponent:
        return NAME_QuerySelectComponent;
    case ComponentClass::QueryEngineComponent:
        break;
    }
    // Refers to a static object, so the name stays valid until unload and callers need no copy.
    return NAME_QueryEngineComponent;
}

void countCreated(ComponentClass cls) noexcept {
    // Relaxed order suffices: concurrent creations lose no increment, and the counter publishes no
    // other data.
    createdCounts[indexOf(cls)].fetch_add(1, std::memory_order_relaxed);
}

std::uint32_t createdCount(ComponentClass cls) noexcept {
    return createdCounts[indexOf(cls)].load(std::memory_order_relaxed);
}

} // namespace Hmi::QF
