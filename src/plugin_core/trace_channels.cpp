// Creation at load and destruction at unload of the assembly's trace
// channels. A static object of this file does both, so the plug-in and every
// program that links the assembly core get the channels set up before any
// other call and torn down after the last.
#include "plugin_core/trace_channels.h"

#include <array>
#include <cstddef>

namespace Hmi::QF {
namespace {

// Names a flag in the channel table before its bit number is known. flagName and bitOf translate
// it, and both treat what their cases do not return as Work, so a new enumerator needs a case in
// each.
enum class Flag { CallbackCheck, CallbackFull, CallFull, CallShort, Performance, Work };

struct ChannelSpec {
    TraceChannels::Channel* channel;
    char const* component;
    char const* name;
    std::array<Flag, 6> flags; // in registration order
    // Needed because the unused places of flags are zero-filled and would read as CallbackCheck,
    // the first enumerator. With 4 of 6 places filled, as for DataRow, the last two must not be
    // registered.
    std::size_t flagCount;
};

// Constant-initialised: level words read 0 before set-up.
constinit TraceChannels::Channel dataCacheChannel;
constinit TraceChannels::Channel dataRowChannel;
constinit TraceChannels::Channel dataSetHeaderChannel;
constinit TraceChannels::Channel queryEngineChannel;
constinit TraceChannels::Channel queryFilterChannel;
constinit TraceChannels::Channel querySelectChannel;
constinit TraceChannels::Channel queryProcessorChannel;

constexpr char const QUERY_FILTER[] = "Query_Filter";
constexpr char const QUERY_ENGINE[] = "QueryEngine";

using F = Flag;
// Channels are created and destroyed in the order of these rows. Component and channel names cross
// over: the channel "QueryEngine" belongs to component "Query_Filter", while "QueryFilter" belongs
// to component "QueryEngine".
const ChannelSpec CHANNEL_SPECS[] = {
    {&dataCacheChannel,
     QUERY_FILTER,
     "DataCache",
     {F::CallFull, F::CallShort, F::CallbackCheck, F::Performance, F::Work},
     5},
    {&dataRowChannel,
     QUERY_FILTER,
     "DataRow",
     {F::CallFull, F::CallShort, F::CallbackCheck, F::Performance},
     4},
    {&dataSetHeaderChannel,
     QUERY_FILTER,
     "DataSetHeader",
     {F::CallFull, F::CallShort, F::CallbackCheck, F::Performance},
     4},
    {&queryEngineChannel, QUERY_FILTER, "QueryEngine", {}, 0},
    {&queryFilterChannel, QUERY_ENGINE, "QueryFilter", {}, 0},
    {&querySelectChannel, QUERY_ENGINE, "QuerySelect", {F::Work}, 1},
    {&queryProcessorChannel,
     QUERY_FILTER,
     "QueryProcessor",
     {F::CallbackFull, F::CallFull, F::CallShort, F::CallbackCheck, F::Performance, F::Work},
     6},
};

char const* flagName(Flag flag) noexcept {
    switch (flag) {
    case Flag::CallbackCheck:
        return "CallbackCheck";
    case Flag::CallbackFull:
        return "CallbackFull";
    case Flag::CallFull:
        return "CallFull";
    case Flag::CallShort:
        return "CallShort";
    case Flag::Performance:
        return "Performance";
    case Flag::Work:
        break;
    }
    return "Work";
}

// Returns a reference, so that setUp can store the registered bit number straight into the
// matching field.
std::uint8_t& bitOf(TraceFlagBits& bits, Flag flag) noexcept {
    switch (flag) {
    case Flag::CallbackCheck:
        return bits.callbackCheck;
    case Flag::CallbackFull:
        return bits.callbackFull;
    case Flag::CallFull:
        return bits.callFull;
    case Flag::CallShort:
        return bits.callShort;
    case Flag::Performance:
        return bits.performance;
    case Flag::Work:
        break;
    }
    return bits.work;
}

// CallbackFull and Work are left out on purpose: with only those switched on, callOrPerformanceOn
// stays false and hot calls keep their untraced path.
std::uint32_t callOrPerformanceMaskOf(TraceFlagBits const& bits) noexcept {
    using Hmi::TraceEngine;
    return TraceEngine::flagMask(bits.callShort) | TraceEngine::flagMask(bits.callFull) |
           TraceEngine::flagMask(bits.performance) | TraceEngine::flagMask(bits.callbackCheck);
}

// Sets the channels up at load and tears them down at unload.
struct ChannelLifetime {
    ChannelLifetime() noexcept { TraceChannels::setUp(); }
    ~ChannelLifetime() { TraceChannels::tearDown(); }
    // A copy would tear the shared channels down when it is destroyed, while the original still
    // counts on them.
    ChannelLifetime(ChannelLifetime const&) = delete;
    ChannelLifetime& operator=(ChannelLifetime const&) = delete;
};

// Stands after the channels and the table in this file, so the channels exist when its constructor
// fills them and are still there when its destructor empties them.
const ChannelLifetime channelLifetime;

} // namespace

// The accessors return the static object itself, which setUp and tearDown change in place: a kept
// reference stays usable and sees the current flags, but a copied bit number goes stale.
TraceChannels::Channel const& TraceChannels::dataCache() noexcept {
    return dataCacheChannel;
}
TraceChannels::Channel const& TraceChannels::dataRow() noexcept {
    return dataRowChannel;
}
TraceChannels::Channel const& TraceChannels::dataSetHeader() noexcept {
    return dataSetHeaderChannel;
}
TraceChannels::Channel const& TraceChannels::queryEngine() noexcept {
    return queryEngineChannel;
}
TraceChannels::Channel const& TraceChannels::queryProcessor() noexcept {
    return queryProcessorChannel;
}
TraceChannels::Channel const& TraceChannels::queryFilter() noexcept {
    return queryFilterChannel;
}
TraceChannels::Channel const& TraceChannels::querySelect() noexcept {
    return querySelectChannel;
}

void TraceChannels::setUp() noexcept {
    for (ChannelSpec const& spec : CHANNEL_SPECS) {
        // Cleared before creation, so that a repeated set-up whose create fails does not keep bit
        // numbers from the earlier engine.
        spec.channel->flags = TraceFlagBits{};
        spec.channel->callOrPerformanceMask = 0;
        // A channel that cannot be made stays silent; its flags stay unregistered.
        try {
            if (Hmi::failed(spec.channel->engine.create(spec.component, spec.name))) {
                // Skips only this channel. Its mask stays 0, so callOrPerformanceOn is false for
                // it whatever the level word holds, and the remaining channels are still made.
                continue;
            }
            for (std::size_t i = 0; i < spec.flagCount; ++i) {
                Flag const flag = spec.flags[i];
                bitOf(spec.channel->flags, flag) =
                    spec.channel->engine.registerFlag(flagName(flag));
            }
            // Computed once all flags are registered, since it combines their final bit numbers; a
            // flag registered later would be missing from it.
            spec.channel->callOrPerformanceMask = callOrPerformanceMaskOf(spec.channel->flags);
        } catch (...) {
            // An exception may come after some flags were registered. The channel is undone as a
            // whole, so no bit number outlives its engine, and the loop goes on with the next one.
            spec.channel->engine.destroy();
            spec.channel->flags = TraceFlagBits{};
            spec.channel->callOrPerformanceMask = 0;
        }
    }
}

void TraceChannels::tearDown() noexcept {
    for (ChannelSpec const& spec : CHANNEL_SPECS) {
        // Runs for every row, including channels whose creation failed. The Channel objects
        // themselves remain, so late callers still reach valid fields that read as unregistered.
        spec.channel->engine.destroy();
        spec.channel->flags = TraceFlagBits{};
        spec.channel->callOrPerformanceMask = 0;
    }
}

} // namespace Hmi::QF
