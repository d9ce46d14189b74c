// Tracing shared by the data cache's classes and the query processor:
// performance scopes, call traces and failed-precondition messages on a
// class's own channel.
#pragma once

#include <cstdint>

#include "host/trace.h"
#include "plugin_core/trace_channels.h"

namespace Hmi::QF::trace {

using Channel = TraceChannels::Channel;

// The scope that every operation opens for its whole run.
inline Hmi::TracePerformance scope(Channel const& channel, char const* name) noexcept {
    return Hmi::TracePerformance(channel.engine, channel.flags.performance,
                                 channel.flags.callbackCheck, name, 1, nullptr);
}

inline bool callTraceOn(Channel const& channel) noexcept {
    return channel.engine.isFlag(channel.flags.callShort) ||
           channel.engine.isFlag(channel.flags.callFull);
}

// True when call tracing or performance tracing (either of their two flags)
// is on: one load of the level word and one test.
inline bool callOrPerformanceOn(Channel const& channel) noexcept {
    return (channel.engine.levelWord() & channel.callOrPerformanceMask) != 0;
}

// Full call tracing dumps every item of a collection, short tracing a few.
inline std::uint32_t callVerbosity(Channel const& channel) noexcept {
    return channel.engine.isFlag(channel.flags.callFull) ? 2u : 1u;
}

// Opens a call trace: the stream gets the item "Call to <scope>".
void beginCall(Hmi::TraceParameterStream& stream, char const* scopeName);
// Writes a finished call trace under the channel's two call flags.
void writeCall(Channel const& channel, Hmi::TraceParameterStream const& stream) noexcept;

// Writes the call trace of an operation when call tracing is on: "Call to
// <scope>", then the items that addItems(stream) writes. A failure to build
// the trace is thrown to the caller, which decides what it costs the
// operation; with call tracing off nothing is built.
template <class AddItems>
void call(Channel const& channel, char const* scopeName, AddItems&& addItems) {
    if (!callTraceOn(channel)) {
        return;
    }
    Hmi::TraceParameterStream stream(callVerbosity(channel));
    beginCall(stream, scopeName);
    addItems(stream);
    writeCall(channel, stream);
}
// "Precondition '<condition>' failed! (<scope>)" at error level.
void precondition(Channel const& channel, char const* condition, char const* scopeName) noexcept;

} // namespace Hmi::QF::trace
