// The state that the trace library and the trace control share, private to
// the host library (not installed): the live channels, their configurations
// by channel name and the message sink.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/trace.h"

namespace Hmi {

struct TraceChannel {
    std::string component;
    std::string name;
    bool enabled = true;
    TraceLevelWord word{0};
    // Registered flag names; flag i has bit TRACE_FIRST_FLAG_BIT + i.
    std::vector<std::string> flags;
};

namespace trace_state {

struct ChannelConfig {
    std::uint32_t level = 0;
    std::vector<std::string> flags;
};

struct TraceState {
    std::mutex mutex;
    std::vector<TraceChannel*> channels;
    std::map<std::string, ChannelConfig, std::less<>> configs;
    std::shared_ptr<TraceSink const> sink; // null: the default sink
};

// The one state of the process.
TraceState& state();

// Recomputes a channel's level word from its configuration. Caller holds the
// state's mutex.
void applyConfig(TraceState& st, TraceChannel& channel);

} // namespace trace_state
} // namespace Hmi
