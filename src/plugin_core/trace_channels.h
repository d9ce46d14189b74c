// The assembly's seven trace channels. Each is created when the library is
// loaded (component name, channel name, then its flags in a fixed order) and
// destroyed when it is unloaded; before and after, its level word reads 0 so
// that nothing is traced. Every class traces on its own channel, reached
// here together with the bit numbers of the channel's flags.
#pragma once

#include <cstdint>

#include "host/trace.h"

namespace Hmi::QF {

// Bit numbers of a channel's flags, one byte per flag; a flag that the
// channel does not register is NO_FLAG, whose checks are always false.
struct TraceFlagBits {
    std::uint8_t callbackCheck = Hmi::TraceEngine::NO_FLAG;
    std::uint8_t callbackFull = Hmi::TraceEngine::NO_FLAG;
    std::uint8_t callFull = Hmi::TraceEngine::NO_FLAG;
    std::uint8_t callShort = Hmi::TraceEngine::NO_FLAG;
    std::uint8_t performance = Hmi::TraceEngine::NO_FLAG;
    std::uint8_t work = Hmi::TraceEngine::NO_FLAG;
};

class TraceChannels {
public:
    struct Channel {
        Hmi::TraceEngine engine;
        TraceFlagBits flags;
        // The masks of the call and performance flags (CallShort, CallFull,
        // Performance, CallbackCheck) together, so that a hot call tells "none
        // of them on" by one test of the level word.
        std::uint32_t callOrPerformanceMask = 0;
    };

    TraceChannels() = delete;

    // Component "Query_Filter".
    static Channel const& dataCache() noexcept;
    static Channel const& dataRow() noexcept;
    static Channel const& dataSetHeader() noexcept;
    static Channel const& queryEngine() noexcept;
    static Channel const& queryProcessor() noexcept;
    // Component "QueryEngine".
    static Channel const& queryFilter() noexcept;
    static Channel const& querySelect() noexcept;

    // Creates every channel and registers its flags. Runs at load; a second
    // call recreates the channels.
    static void setUp() noexcept;
    // Destroys every channel; its flags read as not registered afterwards.
    // Runs at unload.
    static void tearDown() noexcept;
};

} // namespace Hmi::QF
