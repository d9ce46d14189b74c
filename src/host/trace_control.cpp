// The trace classes that drive channels: TraceArg and TraceEngine (a
// channel as its owner holds it), the performance scope, and the host's
// control of channels by name with its message sinks and collector.
#include "host/trace.h"

#include <algorithm>
#include <utility>

#include "host/trace_state.h"

namespace Hmi {

using trace_state::applyConfig;
using trace_state::ChannelConfig;
using trace_state::state;
using trace_state::TraceState;

// Drives trace channels from the owner's side and lets the host steer them by name. An engine
// creates a channel, registers its flags and keeps a pointer to the channel's level word; a write
// turns its arguments into parameters that borrow their values and passes them to the library.
// Host control edits the configurations in the shared state under its mutex and recomputes the
// level words of the live channels. A collector installs itself as the message sink, stores what
// arrives and puts the former sink back when it ends.
void TraceArg::initParam(trace_param& parameter) const noexcept {
    switch (m_kind) {
    case TRACE_PARAM_TEXT:
        trace_param_init(&parameter, TRACE_PARAM_TEXT, m_text);
        break;
    case TRACE_PARAM_UINT32:
        trace_param_init(&parameter, TRACE_PARAM_UINT32, &m_number);
        break;
    default:
        trace_param_init(&parameter, TRACE_PARAM_BOOL, &m_flag);
        break;
    }
}

// Ends any channel already held, so a failed create leaves the engine without one and its level
// word at zero. Flag bits belong to the channel, so flags must be registered again after each
// create.
Result TraceEngine::create(char const* component, char const* channel) {
    destroy();
    TraceChannel* handle = nullptr;
    TraceLevelWord const* word = nullptr;
    Result const r = trace_engine_create(component, channel, 100, 0, true, &handle, &word);
    if (failed(r)) {
        return r;
    }
    // Both members change only on success. The word lies inside the channel, so the two pointers
    // must be set and dropped together.
    m_handle = handle;
    m_levelWord = word;
    return r;
}

// Maps the library's -1 to NO_FLAG. That covers an engine without a channel, a null or empty name
// and a channel whose flag bits are used up.
std::uint8_t TraceEngine::registerFlag(char const* flagName) {
    int const bit = trace_engine_register_flag_checked(m_handle, flagName, 0);
    return bit < 0 ? NO_FLAG : static_cast<std::uint8_t>(bit);
}

void TraceEngine::destroy() noexcept {
    // The word goes back to zero before the channel goes away, so a check
    // made afterwards reads 0.
    m_levelWord = &traceZeroLevelWord;
    // The exchange clears the handle first, so a second destroy finds null and does nothing.
    if (TraceChannel* handle = std::exchange(m_handle, nullptr)) {
        trace_engine_destroy(handle);
    }
}

void TraceEngine::doWrite(std::uint32_t levelAndFlags, char const* format,
                          std::initializer_list<TraceArg> args) const noexcept {
    // The parameters only point at the values inside args, which therefore have to stay alive
    // until the write returns.
    trace_param params[TRACE_MAX_PARAMETERS];
    std::uint32_t count = 0;
    for (TraceArg const& arg : args) {
        // Arguments beyond the array's capacity are dropped, and their placeholders then stay in
        // the text as written.
        if (count == TRACE_MAX_PARAMETERS) {
            break;
        }
        arg.initParam(params[count++]);
    }
    // The result is ignored: a write without a channel or with a failing sink goes unnoticed by
    // the caller.
    trace_engine_write(m_handle, 0, 0, levelAndFlags, format, 0, count, params);
    for (std::uint32_t i = 0; i < count; ++i) {
        trace_param_clear(&params[i]);
    }
}

void TracePerformance::finish() noexcept {
    auto const elapsed = std::chrono::steady_clock::now() - m_start;
    auto const micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    // Whole milliseconds, rounded down: 2999 us counts as 2 ms.
    auto const millis = micros / 1000;
    // Trace parameters carry 32-bit numbers, so a longer time is held at 0xFFFFFFFF instead of
    // wrapping to a small one.
    auto const clamp = [](long long v) {
        return static_cast<std::uint32_t>(std::clamp<long long>(v, 0, 0xFFFFFFFFll));
    };
    // The two reports are independent: one run can write both, either or neither, depending on
    // which flags are on.
    if (m_engine.isFlag(m_performanceBit)) {
        m_engine.writeFlag(m_performanceBit, "%1 took %2 us", {m_scopeName, clamp(micros)});
    }
    if (m_engine.isFlag(m_callbackCheckBit) && millis >= static_cast<long long>(m_thresholdMs)) {
        m_engine.writeFlag(m_callbackCheckBit, "%1 took %2 ms (more than %3 ms)",
                           {m_scopeName, clamp(millis), m_thresholdMs});
    }
}

// ---------------------------------------------------------------------------

void TraceControl::configure(std::string const& channel, std::uint32_t level,
                             std::vector<std::string> const& flags) {
    TraceState& st = state();
    std::lock_guard lock(st.mutex);
    // Replaces the channel's former entry as a whole. The entry stays for channels created later,
    // and a flag name that no channel has registered yet takes effect once it is registered.
    st.configs[channel] = ChannelConfig{std::min<std::uint32_t>(level, TRACE_LEVEL_MASK), flags};
    // All channels are recomputed, not just the named one, because the entry may be the "*"
    // fallback that serves many.
    for (TraceChannel* c : st.channels) {
        applyConfig(st, *c);
    }
}

// Parses the whole setting before it changes anything, so a rejected one leaves the configuration
// as it was. For example, "Net=3,io" gives channel "Net" level 3 and the flag "io".
bool TraceControl::configure(std::string_view setting, std::string* error) {
    auto fail = [&](char const* why) {
        if (error != nullptr) {
            *error = std::string(why) + ": '" + std::string(setting) + "'";
        }
        return false;
    };
    auto const eq = setting.find('=');
    if (eq == std::string_view::npos || eq == 0) {
        return fail("expected CHANNEL=LEVEL[,FLAG...]");
    }
    std::string const channel(setting.substr(0, eq));
    std::vector<std::string_view> parts;
    std::string_view rest = setting.substr(eq + 1);
    // Splits at commas and keeps empty pieces, so parts has at least one entry and front() is
    // valid. "3,a," yields "3", "a" and "", and the last one is then refused as an empty flag
    // name.
    for (;;) {
        auto const comma = rest.find(',');
        parts.push_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) {
            break;
        }
        rest = rest.substr(comma + 1);
    }
    std::string_view const levelText = parts.front();
    if (levelText.size() != 1 || levelText[0] < '0' || levelText[0] > '7') {
        return fail("the level must be a number from 0 to 7");
    }
    std::vector<std::string> flags;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].empty()) {
            return fail("a flag name is empty");
        }
        flags.emplace_back(parts[i]);
    }
    // The overload takes the state's mutex itself; it must not be held here, since std::mutex
    // cannot be locked twice by one thread.
    configure(channel, static_cast<std::uint32_t>(levelText[0] - '0'), flags);
    return true;
}

// With no entry left, not even "*", every live channel's word becomes 0. Registered flags keep
// their bits for a later configure.
void TraceControl::resetConfiguration() {
    TraceState& st = state();
    std::lock_guard lock(st.mutex);
    st.configs.clear();
    for (TraceChannel* c : st.channels) {
        applyConfig(st, *c);
    }
}

std::uint32_t TraceControl::levelWord(std::string const& channel) {
    TraceState& st = state();
    std::lock_guard lock(st.mutex);
    // Names need not be unique: the oldest live channel with this name answers, whatever its
    // component. An unknown name gives 0, the same as a silent channel.
    for (TraceChannel const* c : st.channels) {
        if (c->name == channel) {
            return c->word.load(std::memory_order_relaxed);
        }
    }
    return 0;
}

std::vector<std::string> TraceControl::channels() {
    TraceState& st = state();
    std::lock_guard lock(st.mutex);
    std::vector<std::string> out;
    for (TraceChannel const* c : st.channels) {
        out.push_back(c->component + "/" + c->name);
    }
    return out;
}

std::vector<TraceChannelInfo> TraceControl::channelInfo() {
    TraceState& st = state();
    std::lock_guard lock(st.mutex);
    std::vector<TraceChannelInfo> out;
    for (TraceChannel const* c : st.channels) {
        out.push_back({c->component, c->name, c->flags});
    }
    return out;
}

TraceSink TraceControl::setSink(TraceSink sink) {
    // An empty function is stored as null, which makes writes fall back to the default sink.
    auto next = sink ? std::make_shared<TraceSink const>(std::move(sink)) : nullptr;
    TraceState& st = state();
    std::lock_guard lock(st.mutex);
    std::shared_ptr<TraceSink const> previous = std::exchange(st.sink, std::move(next));
    // Hands out a copy, because a write in progress may still share the old sink and call it after
    // this returns.
    return previous ? *previous : TraceSink{};
}

std::string TraceControl::formatLine(TraceMessage const& message) {
    return message.component + "/" + message.channel + " " + std::to_string(message.level) + ": " +
           message.text;
}

// ---------------------------------------------------------------------------

struct TraceCollector::Impl {
    mutable std::mutex mutex;
    std::vector<TraceMessage> messages;
};

// The sink captures the shared Impl rather than this, so a write that picked up the sink before
// the collector ended still has valid storage. Until then the previous sink receives nothing.
TraceCollector::TraceCollector() : m_impl(std::make_shared<Impl>()) {
    std::shared_ptr<Impl> impl = m_impl;
    m_previous = TraceControl::setSink([impl](TraceMessage const& message) {
        // Sinks run outside the state's mutex and possibly on several threads at once, so the list
        // needs a lock of its own.
        std::lock_guard lock(impl->mutex);
        impl->messages.push_back(message);
    });
}

// Reinstalls the sink found at construction, whatever is installed now. Nested collectors must
// therefore end in reverse order of their creation.
TraceCollector::~TraceCollector() {
    TraceControl::setSink(std::move(m_previous));
}

std::vector<TraceMessage> TraceCollector::messages() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->messages;
}

std::vector<std::string> TraceCollector::texts(std::string const& channel) const {
    std::lock_guard lock(m_impl->mutex);
    std::vector<std::string> out;
    for (auto const& m : m_impl->messages) {
        // An empty channel name selects the messages of every channel.
        if (channel.empty() || m.channel == channel) {
            out.push_back(m.text);
        }
    }
    return out;
}

std::vector<std::string> TraceCollector::textsAtLevel(std::uint32_t level) const {
    std::lock_guard lock(m_impl->mutex);
    std::vector<std::string> out;
    for (auto const& m : m_impl->messages) {
        // Messages written under a flag carry TRACE_FLAG_MESSAGE_LEVEL here, not a level from
        // their own bits.
        if (m.level == level) {
            out.push_back(m.text);
        }
    }
    return out;
}

void TraceCollector::clear() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->messages.clear();
}

} // namespace Hmi
