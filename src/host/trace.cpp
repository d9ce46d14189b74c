// The trace library and the trace classes built on it: channels with their
// level words, configuration of channels by name, message formatting with
// %1..%9, the message sinks, parameter streams and performance scopes.
#include "host/trace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "host/component.h"

namespace Hmi {

// Keeps named channels, each with an atomic word saying which messages pass, and turns passing
// messages into text for a replaceable sink. TraceControl stores settings by channel name;
// applyConfig combines them with the flags a channel has registered and stores the resulting word.
// TraceEngine tests that word without a lock, then doWrite packs the arguments and
// trace_engine_write formats and delivers them. One process-wide state, guarded by one mutex,
// holds the channel list, the settings and the sink. A channel must be created before flags are
// registered on it, and its handle and word pointer are dead once it is destroyed.
struct TraceChannel {
    std::string component;
    std::string name;
    // When false, applyConfig keeps the word at 0 whatever the settings say.
    bool enabled = true;
    // trace_engine_create hands out the address of this word, so the channel must stay at one
    // place in memory until it is destroyed.
    TraceLevelWord word{0};
    // Registered flag names; flag i has bit TRACE_FIRST_FLAG_BIT + i.
    std::vector<std::string> flags;
};

namespace {

// Flags are kept as names, not bits, because the same name can have a different bit in each
// channel and may be configured before a channel registers it.
struct ChannelConfig {
    std::uint32_t level = 0;
    std::vector<std::string> flags;
};

struct TraceState {
    // Guards the members below and the flag list of each channel. Level words are stored under it
    // but read without it, which is why they are atomic.
    std::mutex mutex;
    // Non-owning pointers in creation order; trace_engine_destroy takes a channel out before
    // deleting it.
    std::vector<TraceChannel*> channels;
    // The transparent comparator std::less<> allows a lookup by string_view without building a
    // std::string.
    std::map<std::string, ChannelConfig, std::less<>> configs;
    std::shared_ptr<TraceSink const> sink; // null: the default sink
};

// Never destroyed: channels of plug-ins may be torn down during process exit,
// after the static objects of this library are gone.
TraceState& state() {
    // Built on the first call, so a channel created by a static constructor in another source file
    // already finds a usable state.
    static TraceState* const s = new TraceState;
    return *s;
}

constexpr char kAllChannels[] = "*";

// Recomputes a channel's level word from its configuration. Caller holds the
// state's mutex.
void applyConfig(TraceState& st, TraceChannel& channel) {
    if (!channel.enabled) {
        channel.word.store(0, std::memory_order_relaxed);
        return;
    }
    // A channel's own entry replaces the "*" entry as a whole; the two are not merged. A channel
    // configured with level 2 and no flags gets no flags from "*".
    auto it = st.configs.find(channel.name);
    if (it == st.configs.end()) {
        it = st.configs.find(std::string_view(kAllChannels));
    }
    // Worked example: level 5 with the flag "B" wanted, on a channel that registered "A" and then
    // "B", gives 5 | 1 << 5 = 0x25. Wanted names that the channel lacks add nothing.
    std::uint32_t word = 0;
    if (it != st.configs.end()) {
        word = std::min<std::uint32_t>(it->second.level, TRACE_LEVEL_MASK);
        for (std::size_t i = 0; i < channel.flags.size(); ++i) {
            auto const& wanted = it->second.flags;
            if (std::find(wanted.begin(), wanted.end(), channel.flags[i]) != wanted.end()) {
                word |= 1u << (TRACE_FIRST_FLAG_BIT + i);
            }
        }
    }
    // The word is built in a local and stored once, so a concurrent reader sees the old or the new
    // value but no half-built one. Relaxed order is enough because readers use nothing but the
    // word itself.
    channel.word.store(word, std::memory_order_relaxed);
}

// Must give the same answer as traceWordEnables in the header, which TraceEngine::write asks
// first; if they differed, a message could pass one test and be dropped by the other. With word
// 0x25, a message 0x25 passes through flag bit 5, a message 0x15 fails although its level is 5,
// and a plain level 4 passes because 5 >= 4.
bool wordEnables(std::uint32_t word, std::uint32_t levelAndFlags) {
    std::uint32_t const flags = levelAndFlags & ~0xFu;
    if (flags != 0) {
        return (word & flags) != 0;
    }
    std::uint32_t const n = levelAndFlags & TRACE_LEVEL_MASK;
    // Level 0 is refused explicitly, since any word would satisfy >= 0. TraceEngine::flagLevel
    // relies on this when it returns 0 for a flag the channel does not have.
    return n != 0 && (word & TRACE_LEVEL_MASK) >= n;
}

// A null value or an unknown kind appends nothing, so the placeholder disappears from the text.
// That differs from a placeholder with no parameter at all, which formatText leaves as written.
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

// With "load" and 1500 as parameters, "%1 took %2 us" becomes "load took 1500 us"; with "load"
// alone, "%2" stays in the text. Inserted text is not scanned again, so a "%2" inside a parameter
// is not replaced. There is no escape for a percent sign: "%%1" gives "%" followed by the first
// parameter, and "%10" is the first parameter followed by "0".
std::string formatText(char const* text, std::uint32_t count, trace_param const* params) {
    std::string out;
    if (text == nullptr) {
        return out;
    }
    count = std::min(count, TRACE_MAX_PARAMETERS);
    if (params == nullptr) {
        count = 0;
    }
    for (char const* p = text; *p != '\0'; ++p) {
        // %1..%9 name a parameter; every other % stays as written, as does a
        // placeholder beyond the parameters given.
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
            // Reading p[1] is within bounds because *p is not the terminator, so p[1] is at worst
            // the terminator itself.
            std::uint32_t const index = static_cast<std::uint32_t>(p[1] - '1');
            if (index < count) {
                appendParameter(out, params[index]);
                // Skips the percent sign; the loop's own increment then skips the digit.
                ++p;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

void defaultSink(TraceMessage const& message) {
    // The newline is joined to the line first, so both go out in a single fputs call and messages
    // from other threads do not come between them.
    std::string const line = TraceControl::formatLine(message) + "\n";
    std::fputs(line.c_str(), stderr);
}

} // namespace

// ---------------------------------------------------------------------------

Result trace_engine_create(char const* component, char const* name, std::uint32_t /*capacity*/,
                           std::uint32_t /*options*/, bool enabled, TraceChannel** handle,
                           TraceLevelWord const** levelWord) {
    // The output pointers are written only on success; after an error the caller's variables keep
    // their values.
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
        // Settings made before the channel existed take effect here, before the caller sees the
        // word.
        applyConfig(st, *channel);
        // The unique_ptr keeps ownership until the list holds the pointer, so an exception from
        // push_back frees the channel and leaves no dangling entry.
        st.channels.push_back(channel.get());
        *handle = channel.release();
        *levelWord = &(*handle)->word;
        return RESULT_OK;
    } catch (...) {
        return RESULT_FAIL;
    }
}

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
        // Registering a name again gives its first bit back, so several users of a channel can
        // share a flag. The third registered name has index 2 and therefore bit 6.
        if (found != flags.end()) {
            return static_cast<int>(TRACE_FIRST_FLAG_BIT + (found - flags.begin()));
        }
        // Bits 4 to 31 leave room for 28 flags: with 27 registered the next gets bit 31, with 28
        // the sum is 32 and the call fails.
        if (TRACE_FIRST_FLAG_BIT + flags.size() > TRACE_LAST_FLAG_BIT) {
            return -1;
        }
        flags.emplace_back(flagName);
        // The settings may already name this flag, so the word is computed again now that the flag
        // has a bit.
        applyConfig(st, *handle);
        return static_cast<int>(TRACE_FIRST_FLAG_BIT + flags.size() - 1);
    } catch (...) {
        return -1;
    }
}

Result trace_engine_write(TraceChannel* handle, int /*reserved1*/, int /*reserved2*/,
                          std::uint32_t levelAndFlags, char const* text, int /*reserved3*/,
                          std::uint32_t parameterCount, trace_param const* parameters) {
    if (handle == nullptr) {
        return RESULT_TRACE_NO_CHANNEL;
    }
    if (text == nullptr) {
        return RESULT_TRACE_BAD_ARGUMENT;
    }
    // Checked again here because the function can be called without TraceEngine, and because the
    // word may have changed since the caller's test. A message that is filtered out counts as
    // success.
    if (!wordEnables(handle->word.load(std::memory_order_relaxed), levelAndFlags)) {
        return RESULT_OK;
    }
    try {
        TraceMessage message;
        message.component = handle->component;
        message.channel = handle->name;
        message.levelAndFlags = levelAndFlags;
        // Any bit from 4 up marks a flag-guarded message, which is reported at the fixed level 5
        // whatever its low bits hold.
        message.level = (levelAndFlags & ~0xFu) != 0 ? TRACE_FLAG_MESSAGE_LEVEL
                                                     : (levelAndFlags & TRACE_LEVEL_MASK);
        message.text = formatText(text, parameterCount, parameters);
        std::shared_ptr<TraceSink const> sink;
        {
            TraceState& st = state();
            std::lock_guard lock(st.mutex);
            // The copied shared_ptr keeps the sink alive if setSink replaces it during the call. A
            // replaced sink can therefore still receive a message shortly after setSink has
            // returned.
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
        return RESULT_FAIL;
    }
}

// Stores the address of the value, not a copy, so the value must live until the write or format
// call is done. An unknown kind leaves the parameter cleared, which formats as nothing.
Result trace_param_init(trace_param* parameter, int kind, void const* value) {
    if (parameter == nullptr) {
        return RESULT_TRACE_BAD_ARGUMENT;
    }
    if (kind != TRACE_PARAM_TEXT && kind != TRACE_PARAM_UINT32 && kind != TRACE_PARAM_BOOL) {
        parameter->kind = TRACE_PARAM_NONE;
        parameter->value = nullptr;
        return RESULT_TRACE_BAD_ARGUMENT;
    }
    parameter->kind = kind;
    parameter->value = value;
    return RESULT_OK;
}

void trace_param_clear(trace_param* parameter) {
    if (parameter != nullptr) {
        parameter->kind = TRACE_PARAM_NONE;
        parameter->value = nullptr;
    }
}

char* trace_format(char const* text, std::uint32_t parameterCount, trace_param const* parameters) {
    if (text == nullptr) {
        return nullptr;
    }
    try {
        std::string const formatted = formatText(text, parameterCount, parameters);
        // Allocated with malloc to match the free in trace_free; the extra byte holds the
        // terminator. A failed allocation returns null, as a null text does.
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
        // The channel leaves the list under the lock before it is deleted; otherwise configure
        // could write to the word of a freed channel. No other thread may still be using the
        // handle or its word pointer at this point.
        list.erase(std::remove(list.begin(), list.end(), handle), list.end());
    }
    delete handle;
}

// ---------------------------------------------------------------------------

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

Result TraceEngine::create(char const* component, char const* channel) {
    // The old channel goes first, so a failed create leaves the engine without a channel and
    // reading the zero word.
    destroy();
    TraceChannel* handle = nullptr;
    TraceLevelWord const* word = nullptr;
    Result const r = trace_engine_create(component, channel, 100, 0, true, &handle, &word);
    if (failed(r)) {
        return r;
    }
    m_handle = handle;
    m_levelWord = word;
    return r;
}

// Without a channel, or when registration fails, the result is NO_FLAG. isFlag is false for it and
// writeFlag writes nothing, so callers can store the value unchecked.
std::uint8_t TraceEngine::registerFlag(char const* flagName) {
    int const bit = trace_engine_register_flag_checked(m_handle, flagName, 0);
    return bit < 0 ? NO_FLAG : static_cast<std::uint8_t>(bit);
}

void TraceEngine::destroy() noexcept {
    // The word goes back to zero before the channel goes away, so a check
    // made afterwards reads 0.
    m_levelWord = &traceZeroLevelWord;
    // The exchange clears the handle before the channel is destroyed, so a second call, such as
    // the one from the destructor, finds null and does nothing.
    if (TraceChannel* handle = std::exchange(m_handle, nullptr)) {
        trace_engine_destroy(handle);
    }
}

void TraceEngine::doWrite(std::uint32_t levelAndFlags, char const* format,
                          std::initializer_list<TraceArg> args) const noexcept {
    trace_param params[TRACE_MAX_PARAMETERS];
    std::uint32_t count = 0;
    for (TraceArg const& arg : args) {
        // Arguments past the ninth are dropped, since the params array has nine slots and no
        // placeholder could name them.
        if (count == TRACE_MAX_PARAMETERS) {
            break;
        }
        arg.initParam(params[count++]);
    }
    // The result is dropped: a failed trace write is not reported to the code being traced.
    trace_engine_write(m_handle, 0, 0, levelAndFlags, format, 0, count, params);
    for (std::uint32_t i = 0; i < count; ++i) {
        trace_param_clear(&params[i]);
    }
}

// ---------------------------------------------------------------------------

namespace {
// Deeper nesting is cut off, so a dump that refers back to itself ends.
constexpr std::size_t kMaxObjectDepth = 16;
} // namespace

// The braces make a vector with one element of value 0, the count for the outermost level.
// BeginItem reads back(), so the vector must never be empty.
TraceParameterStream::TraceParameterStream(std::uint32_t verbosity)
    : m_verbosity(verbosity), m_itemCounts{0} {}

TraceParameterStream::~TraceParameterStream() = default;

// The count belongs to the innermost open object, so separators restart inside each one: items a
// and b, where b is an object with the single item c, give "a = 1, b = {c = 2}".
TraceParameterStream& TraceParameterStream::BeginItem() {
    if (m_itemCounts.back() > 0) {
        m_text += ", ";
    }
    ++m_itemCounts.back();
    return *this;
}

TraceParameterStream& TraceParameterStream::BeginItem(char const* name) {
    BeginItem();
    *this << name;
    return NameValueSeparator();
}

TraceParameterStream& TraceParameterStream::NameValueSeparator() {
    m_text += " = ";
    return *this;
}

TraceParameterStream& TraceParameterStream::EndItem() {
    return *this;
}

void TraceParameterStream::clear() {
    m_text.clear();
    // Back to a single count of 0, as after construction, so the next item starts without a comma.
    // The verbosity is kept.
    m_itemCounts.assign(1, 0);
}

TraceParameterStream& TraceParameterStream::operator<<(char const* text) {
    if (text != nullptr) {
        m_text += text;
    }
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(std::string const& text) {
    m_text += text;
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(std::string_view text) {
    m_text += text;
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(char c) {
    m_text += c;
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(bool value) {
    m_text += value ? "true" : "false";
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(int value) {
    m_text += std::to_string(value);
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(long value) {
    m_text += std::to_string(value);
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(long long value) {
    m_text += std::to_string(value);
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(unsigned value) {
    m_text += std::to_string(value);
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(unsigned long value) {
    m_text += std::to_string(value);
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(unsigned long long value) {
    m_text += std::to_string(value);
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(double value) {
    // The shortest form that reads back to the same double.
    char buffer[40];
    // Tries 1 to 17 significant digits; 17 are enough for any finite IEEE double. 12.5 fails as
    // "1e+01" and with two digits, then matches as "12.5", while 100.0 already matches as "1e+02".
    // NaN equals nothing, so it runs through all precisions and keeps the last text.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
        if (std::strtod(buffer, nullptr) == value) {
            break;
        }
    }
    m_text += buffer;
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(void const* pointer) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)));
    m_text += buffer;
    return *this;
}

TraceParameterStream& TraceParameterStream::operator<<(ITraceable* object) {
    if (object == nullptr) {
        m_text += "NULL";
        return *this;
    }
    // The vector starts with one count, so 16 nested objects bring it to 17 and the seventeenth is
    // written as "{...}" without calling its TraceOut.
    if (m_itemCounts.size() > kMaxObjectDepth) {
        m_text += "{...}";
        return *this;
    }
    m_text += '{';
    // Opens a fresh count for the object's own items; the pop after TraceOut returns to the
    // enclosing count, so the next item there gets its comma.
    m_itemCounts.push_back(0);
    object->TraceOut(*this);
    m_itemCounts.pop_back();
    m_text += '}';
    return *this;
}

TraceParameterStream& TraceParameterStream::writeObject(IHmiUnknown* object) {
    if (object == nullptr) {
        m_text += "NULL";
        return *this;
    }
    ITraceable* traceable = nullptr;
    if (!failed(queryInterface(object, IID_ITraceable, &traceable)) && traceable != nullptr) {
        *this << traceable;
        // Gives back the reference obtained from queryInterface once the dump is written.
        traceable->Release();
        return *this;
    }
    return *this << static_cast<void const*>(object);
}

// ---------------------------------------------------------------------------

void TracePerformance::finish() noexcept {
    auto const elapsed = std::chrono::steady_clock::now() - m_start;
    auto const micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    // Whole milliseconds, rounded down: 2999 us counts as 2 ms, so it meets a threshold of 2 but
    // not of 3.
    auto const millis = micros / 1000;
    // Message numbers are 32 bits wide, so a longer time is held at the maximum instead of
    // wrapping to a small one; in microseconds that is after about 71 minutes.
    auto const clamp = [](long long v) {
        return static_cast<std::uint32_t>(std::clamp<long long>(v, 0, 0xFFFFFFFFll));
    };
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
    // Replaces the earlier entry as a whole: flags missing from the new list are switched off.
    st.configs[channel] = ChannelConfig{std::min<std::uint32_t>(level, TRACE_LEVEL_MASK), flags};
    // All channels are recomputed, not just those of this name, because a "*" entry affects each
    // channel without its own.
    for (TraceChannel* c : st.channels) {
        applyConfig(st, *c);
    }
}

// The whole text is checked before anything is applied, so a malformed setting changes nothing.
// "Main=5,A,B" splits into channel "Main", level 5 and the flags A and B.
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
    for (;;) {
        auto const comma = rest.find(',');
        // Without a comma, the length is npos and the part is the entire rest. An empty rest still
        // gives one empty part, so "Main=" fails the level check and "Main=5," fails the flag
        // check.
        parts.push_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) {
            break;
        }
        rest = rest.substr(comma + 1);
    }
    std::string_view const levelText = parts.front();
    // Exactly one digit is accepted, so "10" is an error here, whereas the other overload lowers a
    // level of 10 to 7.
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
    configure(channel, static_cast<std::uint32_t>(levelText[0] - '0'), flags);
    return true;
}

void TraceControl::resetConfiguration() {
    TraceState& st = state();
    std::lock_guard lock(st.mutex);
    // With no entries left, not even "*", applyConfig stores 0 in each word. Registered flags keep
    // their bits and work again after the next configure.
    st.configs.clear();
    for (TraceChannel* c : st.channels) {
        applyConfig(st, *c);
    }
}

std::uint32_t TraceControl::levelWord(std::string const& channel) {
    TraceState& st = state();
    std::lock_guard lock(st.mutex);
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
    // An empty sink becomes a null pointer, which trace_engine_write takes as the request for the
    // default sink.
    auto next = sink ? std::make_shared<TraceSink const>(std::move(sink)) : nullptr;
    TraceState& st = state();
    std::lock_guard lock(st.mutex);
    std::shared_ptr<TraceSink const> previous = std::exchange(st.sink, std::move(next));
    // Returned as a copy, because a write in progress on another thread may still be using the
    // shared object.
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

TraceCollector::TraceCollector() : m_impl(std::make_shared<Impl>()) {
    std::shared_ptr<Impl> impl = m_impl;
    // Captures the shared Impl rather than this, so a write that already picked up the sink can
    // finish after the collector is gone. The previous sink is not called while this one is
    // installed.
    m_previous = TraceControl::setSink([impl](TraceMessage const& message) {
        std::lock_guard lock(impl->mutex);
        impl->messages.push_back(message);
    });
}

TraceCollector::~TraceCollector() {
    // Collectors that overlap must be destroyed in reverse order of creation. Destroying the older
    // one first would let the newer one later reinstall the older one's sink.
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
        if (channel.empty() || m.channel == channel) {
            out.push_back(m.text);
        }
    }
    return out;
}

// Matches the reported level, so level 5 returns flag-guarded messages along with plain level 5
// ones.
std::vector<std::string> TraceCollector::textsAtLevel(std::uint32_t level) const {
    std::lock_guard lock(m_impl->mutex);
    std::vector<std::string> out;
    for (auto const& m : m_impl->messages) {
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
