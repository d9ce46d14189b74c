// Call traces and failed-precondition messages of the data cache's classes.
#include "plugin_core/trace_support.h"

namespace Hmi::QF::trace {

void beginCall(Hmi::TraceParameterStream& stream, char const* scopeName) {
    stream.BeginItem();
    stream << "Call to " << scopeName;
    stream.EndItem();
}

void writeCall(Channel const& channel, Hmi::TraceParameterStream const& stream) noexcept {
    std::uint32_t const level = Hmi::TraceEngine::flagMask(channel.flags.callShort) |
                                Hmi::TraceEngine::flagMask(channel.flags.callFull) |
                                Hmi::TRACE_FLAG_MESSAGE_LEVEL;
    // Passed as a parameter, so that a '%' in a dumped value is not read as a placeholder.
    channel.engine.write(level, "%1", {stream.getMessage().c_str()});
}

void precondition(Channel const& channel, char const* condition, char const* scopeName) noexcept {
    channel.engine.write(Hmi::TRACE_LEVEL_ERROR, "Precondition '%1' failed! (%2)",
                         {condition, scopeName});
}

} // namespace Hmi::QF::trace
