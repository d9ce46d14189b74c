// The trace library: channels with their level words, the table of live
// channels and their configurations, message formatting with %1..%9 and the
// write that hands a message to the sink.
#include "host/trace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/trace_state.h"

namespace Hmi {
namespace trace_state {

// Never destroyed: channels of plug-ins may be torn down during process exit,
// after the static objects of this library are gone.
TraceState& state() {
    // The language makes this first-use initialization thread-safe, so channels may be created
    // from static constructors in any order.
    static TraceState* const s = new TraceState;
    return *s;
}

namespace {
// Key of the configuration entry used for channels that have no entry of their own.
constexpr char kAllChannels[] = "*";
} // namespace

// A channel's own entry replaces the "*" entry entirely; levels and flags of the two are not
// merged. With neither, the word is 0.
void applyConfig(TraceState& st, TraceChannel& channel) {
    if (!channel.enabled) {
        channel.word.store(0, std::memory_order_relaxed);
        return;
    }
    auto it = st.configs.find(channel.name);
    if (it == st.configs.end()) {
        // The map's transparent comparison allows a lookup by string_view without building a
        // string.
        it = st.configs.find(std::string_view(kAllChannels));
    }
    std::uint32_t word = 0;
    if (it != st.configs.end()) {
        // Capped so that a large level cannot spill into the flag bits above it.
        word = std::min<std::uint32_t>(it->second.level, TRACE_LEVEL_MASK);
        for (std::size_t i = 0; i < channel.flags.size(); ++i) {
            auto const& wanted = it->second.flags;
            if (std::find(wanted.begin(), wanted.end(), channel.flags[i]) != wanted.end()) {
                // A flag's position in the channel's list fixes its bit: the third flag has i = 2
                // and gets TRACE_FIRST_FLAG_BIT + 2. The list may therefore only grow at its end.
                word |= 1u << (TRACE_FIRST_FLAG_BIT + i);
            }
        }
    }
    // Stored once, when complete, because writers read the word without the mutex and must not see
    // a level without its flags.
    channel.word.store(word, std::memory_order_relaxed);
}

} // namespace trace_state

namespace {

using trace_state::state;
using trace_state::TraceState;

// Text goes in as it is, and a "%1" inside it is not expanded again. A null value or an unknown
// kind adds nothing.
void appendParameter(std::string& out, trace_param const& p) {
    switch (p.kind) {
    case TRACE_PARAM_TEXT:
        if (p.value != nullptr) {
            out += static_cast<char const*>(p.value);
        }
        break;
    case TRACE_PARAM_UINT32:
        if (p.value != nullptr) {
            out += std::to_string(*static_cast<std::uint32_t const*>(p.value));
        }
        break;
    case TRACE_PARAM_BOOL:
        if (p.value != nullptr) {
            out += *static_cast<bool const*>(p.value) ? "true" : "false";
        }
        break;
    default:
        break;
    }
}

// Expands placeholders in one pass: "%1 took %2 us" with "load" and 42 becomes "load took 42 us".
// Only one digit is read, so "%10" is parameter 1 followed by "0".
std::string formatText(char const* text, std::uint32_t count, trace_param const* params) {
    std::string out;
    if (text == nullptr) {
        return out;
    }
    count = std::min(count, TRACE_MAX_PARAMETERS);
    // Without an array no placeholder may be looked up, whatever count the caller passed.
    if (params == nullptr) {
        count = 0;
    }
    for (char const* p = text; *p != '\0'; ++p) {
        // %1..%9 name a parameter; every other % stays as written, as does a
        // placeholder beyond the parameters given.
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
            std::uint32_t const index = static_cast<std::uint32_t>(p[1] - '1');
            if (index < count) {
                appendParameter(out, params[index]);
                // Steps over the digit; the loop's own increment then moves past the placeholder.
                ++p;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

void defaultSink(TraceMessage const& message) {
    std::string const line = TraceControl::formatLine(message) + "\n";
    std::fputs(line.c_str(), stderr);
}

} // namespace

// On success the caller owns the channel until trace_engine_destroy. The level word points into it
// and ends with it.
Result trace_engine_create(char const* component, char const* name, std::uint32_t /*capacity*/,
                           std::uint32_t /*options*/, bool enabled, TraceChannel** handle,
                           TraceLevelWord const** levelWord) {
    if (component == nullptr || name == nullptr || handle == nullptr || levelWord == nullptr) {
        return RESULT_TRACE_BAD_ARGUMENT;
    }
    try {
        auto channel = std::make_unique<TraceChannel>();
        channel->component = component;
        channel->name = name;
        channel->enabled = enabled;
        TraceState& st = state();
        std::lock_guard lock(st.mutex);
        // The channel gets its word before it joins the list, so settings made before its creation
        // already apply to it.
        trace_state::applyConfig(st, *channel);
        // This can throw, so the unique_ptr keeps ownership until the channel is in the list.
        st.channels.push_back(channel.get());
        *handle = channel.release();
        *levelWord = &(*handle)->word;
        return RESULT_OK;
    } catch (...) {
        return RESULT_FAIL;
    }
}

// Returns the bit number, not a mask, or -1 on failure. Registering a name again returns the bit
// it already has.
int trace_engine_register_flag_checked(TraceChannel* handle, char const* flagName,
                                       int /*reserved*/) {
    if (handle == nullptr || flagName == nullptr || *flagName == '\0') {
        return -1;
    }
    try {
        TraceState& st = state();
        std::lock_guard lock(st.mutex);
        auto& flags = handle->flags;
        auto const found = std::find(flags.begin(), flags.end(), flagName);
        if (found != flags.end()) {
            return static_cast<int>(TRACE_FIRST_FLAG_BIT + (found - flags.begin()));
        }
        // size() is the index the new flag would take. The last bit itself is still usable; the
        // one after it is refused.
        if (TRACE_FIRST_FLAG_BIT + flags.size() > TRACE_LAST_FLAG_BIT) {
            return -1;
        }
        flags.emplace_back(flagName);
        // The configuration may have named this flag before it existed, so the word is computed
        // again.
        trace_state::applyConfig(st, *handle);
        return static_cast<int>(TRACE_FIRST_FLAG_BIT + flags.size() - 1);
    } catch (...) {
        return -1;
    }
}

// The handle is read without the mutex, so the channel must not be destroyed while a write is
// running.
Result trace_engine_write(TraceChannel* handle, int /*reserved1*/, int /*reserved2*/,
                          std::uint32_t levelAndFlags, char const* text, int /*reserved3*/,
                          std::uint32_t parameterCount, trace_param const* parameters) {
    if (handle == nullptr) {
        return RESULT_TRACE_NO_CHANNEL;
    }
    if (text == nullptr) {
        return RESULT_TRACE_BAD_ARGUMENT;
    }
    // Filters before formatting, so a disabled message costs neither text building nor a lock.
    // Being filtered out counts as success.
    if (!traceWordEnables(handle->word.load(std::memory_order_relaxed), levelAndFlags)) {
        return RESULT_OK;
    }
    try {
        TraceMessage message;
        message.component = handle->component;
        message.channel = handle->name;
        message.levelAndFlags = levelAndFlags;
        // Any bit above the low four marks a flag message, which gets the fixed level even if its
        // low bits hold one: 0x13 is a flag message, 0x3 is not.
        message.level = (levelAndFlags & ~0xFu) != 0 ? TRACE_FLAG_MESSAGE_LEVEL
                                                     : (levelAndFlags & TRACE_LEVEL_MASK);
        message.text = formatText(text, parameterCount, parameters);
        std::shared_ptr<TraceSink const> sink;
        {
            TraceState& st = state();
            std::lock_guard lock(st.mutex);
            // Sharing ownership keeps the sink alive for this call even if setSink replaces it
            // meanwhile.
            sink = st.sink;
        }
        // The sink runs without the lock, so it may itself trace.
        if (sink && *sink) {
            (*sink)(message);
        } else {
            defaultSink(message);
        }
        return RESULT_OK;
    } catch (...) {
        // Exceptions from formatting or from the sink end here, so tracing does not throw into the
        // traced code.
        return RESULT_FAIL;
    }
}

// Stores only the pointer; the value must outlive every use of the parameter.
Result trace_param_init(trace_param* parameter, int kind, void const* value) {
    if (parameter == nullptr) {
        return RESULT_TRACE_BAD_ARGUMENT;
    }
    if (kind != TRACE_PARAM_TEXT && kind != TRACE_PARAM_UINT32 && kind != TRACE_PARAM_BOOL) {
        // A refused kind still leaves a defined parameter, one that formats as nothing.
        parameter->kind = TRACE_PARAM_NONE;
        parameter->value = nullptr;
        return RESULT_TRACE_BAD_ARGUMENT;
    }
    parameter->kind = kind;
    parameter->value = value;
    return RESULT_OK;
}

// Resets the parameter but frees nothing, since it never owned its value.
void trace_param_clear(trace_param* parameter) {
    if (parameter != nullptr) {
        parameter->kind = TRACE_PARAM_NONE;
        parameter->value = nullptr;
    }
}

// Returns a malloc'd string that the caller gives back through trace_free, or null for null text
// or when memory runs out.
char* trace_format(char const* text, std::uint32_t parameterCount, trace_param const* parameters) {
    if (text == nullptr) {
        return nullptr;
    }
    try {
        std::string const formatted = formatText(text, parameterCount, parameters);
        // One extra byte for the terminator, which c_str() supplies to the copy.
        auto* out = static_cast<char*>(std::malloc(formatted.size() + 1));
        if (out != nullptr) {
            std::memcpy(out, formatted.c_str(), formatted.size() + 1);
        }
        return out;
    } catch (...) {
        return nullptr;
    }
}

void trace_free(void* memory) {
    std::free(memory);
}

void trace_engine_destroy(TraceChannel* handle) {
    if (handle == nullptr) {
        return;
    }
    {
        TraceState& st = state();
        std::lock_guard lock(st.mutex);
        auto& list = st.channels;
        // Unlinked under the mutex before the delete, so a concurrent configure cannot reach a
        // freed channel. The remaining channels keep their order.
        list.erase(std::remove(list.begin(), list.end(), handle), list.end());
    }
    delete handle;
}

} // namespace Hmi
