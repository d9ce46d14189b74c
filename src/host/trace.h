// The host's tracing facility.
//
// A trace channel is made from a component name and a channel name. Its level
// word holds the level (0 to 7) in bits 0 to 2 and one bit per registered
// flag from bit 4 on, in registration order; before creation and after
// destruction it reads 0. A message of level n (1 to 7) is written when the
// channel's level is at least n; a flag-guarded message carries the flag's
// mask plus 5 as its level and is written when one of its flags is on.
//
// The host configures channels by channel name (level and flag names),
// before or after they are created, through TraceControl, and routes written
// messages to a sink: by default one line per message on standard error,
// "component/channel level: text". Message parameters replace %1 to %9.
//
// The plain trace_* functions are the trace library; TraceEngine,
// TracePerformance and TraceParameterStream are the classes built on it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "host/result.h"

namespace Hmi {

class IHmiUnknown;
class ITraceable;
class Variable;
class CharString;
class TextVar;

// ---------------------------------------------------------------------------
// The trace library.

// A channel of the trace library (opaque).
struct TraceChannel;
using TraceLevelWord = std::atomic<std::uint32_t>;

// The word that every channel reads before creation and after destruction.
inline const TraceLevelWord traceZeroLevelWord{0};

inline constexpr std::uint32_t TRACE_LEVEL_MASK = 0x7u;
inline constexpr std::uint32_t TRACE_FIRST_FLAG_BIT = 4;
inline constexpr std::uint32_t TRACE_LAST_FLAG_BIT = 31;
inline constexpr std::uint32_t TRACE_MAX_PARAMETERS = 9;
// The level that a flag-guarded message carries besides its flag mask.
inline constexpr std::uint32_t TRACE_FLAG_MESSAGE_LEVEL = 5;

// The levels that messages are written at: errors, warnings, the life cycle
// of components (create, activate, deactivate), and progress and detail.
inline constexpr std::uint32_t TRACE_LEVEL_ERROR = 2;
inline constexpr std::uint32_t TRACE_LEVEL_WARNING = 3;
inline constexpr std::uint32_t TRACE_LEVEL_LIFECYCLE = 4;
inline constexpr std::uint32_t TRACE_LEVEL_DETAIL = 5;

// True when a channel with this level word writes a message with this
// level-and-flags word: a flag-guarded message when one of its flags is on,
// any other when its level (1 to 7) is at most the channel's.
constexpr bool traceWordEnables(std::uint32_t word, std::uint32_t levelAndFlags) noexcept {
    std::uint32_t const flags = levelAndFlags & ~0xFu;
    if (flags != 0) {
        return (word & flags) != 0;
    }
    std::uint32_t const n = levelAndFlags & TRACE_LEVEL_MASK;
    return n != 0 && (word & TRACE_LEVEL_MASK) >= n;
}

// Kinds of message parameters.
inline constexpr int TRACE_PARAM_NONE = 0;
inline constexpr int TRACE_PARAM_TEXT = 2;   // value: char const* (NUL-terminated)
inline constexpr int TRACE_PARAM_UINT32 = 5; // value: std::uint32_t const*
inline constexpr int TRACE_PARAM_BOOL = 10;  // value: bool const*

struct trace_param {
    int kind = TRACE_PARAM_NONE;
    void const* value = nullptr;
};

// Codes of the trace library.
constexpr Result RESULT_TRACE_BAD_ARGUMENT = 0x80209001u;
constexpr Result RESULT_TRACE_NO_CHANNEL = 0x80209002u;

// Makes a channel. capacity and options are reserved (callers pass 100 and
// 0); a channel made with enabled false never traces. Stores the channel in
// handle and its level word in levelWord.
Result trace_engine_create(char const* component, char const* name, std::uint32_t capacity,
                           std::uint32_t options, bool enabled, TraceChannel** handle,
                           TraceLevelWord const** levelWord);
// Registers a flag of the channel and gives its bit number (4 to 31; the same
// bit again for a name already registered), or -1 when the channel is null,
// the name empty or all bits are taken. reserved: pass 0.
int trace_engine_register_flag_checked(TraceChannel* handle, char const* flagName, int reserved);
// Writes a message when the channel's word enables levelAndFlags. The
// reserved arguments are passed as 0. At most TRACE_MAX_PARAMETERS are used.
Result trace_engine_write(TraceChannel* handle, int reserved1, int reserved2,
                          std::uint32_t levelAndFlags, char const* text, int reserved3,
                          std::uint32_t parameterCount, trace_param const* parameters);
// Sets up one parameter: kind and the address of its value.
Result trace_param_init(trace_param* parameter, int kind, void const* value);
// Clears a parameter after the write.
void trace_param_clear(trace_param* parameter);
// The text with %1 to %9 replaced by the parameters, in memory that the
// caller frees with trace_free; null for a null text.
char* trace_format(char const* text, std::uint32_t parameterCount, trace_param const* parameters);
// Frees memory that the trace library handed out.
void trace_free(void* memory);
// Destroys a channel; null does nothing.
void trace_engine_destroy(TraceChannel* handle);

// ---------------------------------------------------------------------------
// One message parameter, as TraceEngine::write takes it: a text (kind 2), an
// unsigned 32-bit number (kind 5; other integers are converted to it) or a
// boolean (kind 10). A text argument must outlive the write.
class TraceArg {
public:
    TraceArg(char const* text) noexcept : m_kind(TRACE_PARAM_TEXT), m_text(text) {}
    TraceArg(std::string const& text) noexcept : m_kind(TRACE_PARAM_TEXT), m_text(text.c_str()) {}
    TraceArg(CharString const& text) noexcept;
    TraceArg(TextVar const& text) noexcept;
    TraceArg(bool value) noexcept : m_kind(TRACE_PARAM_BOOL), m_flag(value) {}
    template <class N>
    requires(std::is_integral_v<N> && !std::is_same_v<N, bool>) TraceArg(N value)
    noexcept : m_kind(TRACE_PARAM_UINT32), m_number(static_cast<std::uint32_t>(value)) {}

    // Points parameter at this argument's value.
    void initParam(trace_param& parameter) const noexcept;

private:
    int m_kind;
    char const* m_text = nullptr;
    std::uint32_t m_number = 0;
    bool m_flag = false;
};

// A trace channel as its owner holds it: the level-word pointer and the
// handle. A default-made engine reads the zero word, so all checks fail until
// create.
class TraceEngine {
public:
    static constexpr std::uint8_t NO_FLAG = 0xFF;

    constexpr TraceEngine() noexcept = default;
    ~TraceEngine() { destroy(); }
    TraceEngine(TraceEngine const&) = delete;
    TraceEngine& operator=(TraceEngine const&) = delete;

    // Makes the channel (component, channel, 100, 0, true); a second call
    // first destroys the previous channel.
    Result create(char const* component, char const* channel);
    // Registers a flag; gives its bit number or NO_FLAG.
    std::uint8_t registerFlag(char const* flagName);
    // Destroys the channel and points the level word back at the zero word.
    void destroy() noexcept;
    bool isCreated() const noexcept { return m_handle != nullptr; }

    std::uint32_t levelWord() const noexcept {
        return m_levelWord->load(std::memory_order_relaxed);
    }
    std::uint32_t level() const noexcept { return levelWord() & TRACE_LEVEL_MASK; }
    // True when a message of level n (1 to 7) would be written.
    bool isLevel(std::uint32_t n) const noexcept {
        return n != 0 && (levelWord() & TRACE_LEVEL_MASK) >= n;
    }
    // True when the flag of this bit number is on (false for NO_FLAG).
    bool isFlag(std::uint8_t bit) const noexcept {
        return bit >= TRACE_FIRST_FLAG_BIT && bit <= TRACE_LAST_FLAG_BIT &&
               ((levelWord() >> bit) & 1u) != 0;
    }
    // True when a message with this level-and-flags word would be written.
    bool isEnabled(std::uint32_t levelAndFlags) const noexcept {
        return traceWordEnables(levelWord(), levelAndFlags);
    }

    // The mask of a flag bit (0 for NO_FLAG).
    static constexpr std::uint32_t flagMask(std::uint8_t bit) noexcept {
        return bit >= TRACE_FIRST_FLAG_BIT && bit <= TRACE_LAST_FLAG_BIT ? (1u << bit) : 0u;
    }
    // The level-and-flags word of a message guarded by the flag; 0 (never
    // written) for NO_FLAG, since a flag the channel lacks is never on.
    static constexpr std::uint32_t flagLevel(std::uint8_t bit) noexcept {
        return flagMask(bit) != 0 ? (flagMask(bit) | TRACE_FLAG_MESSAGE_LEVEL) : 0u;
    }

    // Writes the message when enabled; the check comes first, so a disabled
    // write costs a load of the level word and a test.
    void write(std::uint32_t levelAndFlags, char const* format) const noexcept {
        if (isEnabled(levelAndFlags)) {
            doWrite(levelAndFlags, format, {});
        }
    }
    void write(std::uint32_t levelAndFlags, char const* format,
               std::initializer_list<TraceArg> args) const noexcept {
        if (isEnabled(levelAndFlags)) {
            doWrite(levelAndFlags, format, args);
        }
    }
    // Writes a message guarded by a flag.
    void writeFlag(std::uint8_t bit, char const* format,
                   std::initializer_list<TraceArg> args = {}) const noexcept {
        write(flagLevel(bit), format, args);
    }

    TraceChannel* handle() const noexcept { return m_handle; }
    TraceLevelWord const* levelWordPointer() const noexcept { return m_levelWord; }

private:
    void doWrite(std::uint32_t levelAndFlags, char const* format,
                 std::initializer_list<TraceArg> args) const noexcept;

    TraceLevelWord const* m_levelWord = &traceZeroLevelWord;
    TraceChannel* m_handle = nullptr;
};

// ---------------------------------------------------------------------------
// A text stream for the dump of a call or an object: items of the form
// name, NameValueSeparator, value, separated from each other by ", ";
// an object written into the stream appears as "{...}" around its items.
class TraceParameterStream {
public:
    // The verbosity that asks for every item of a collection.
    static constexpr std::uint32_t ALL_ITEMS = 0xFFFFFFFFu;

    explicit TraceParameterStream(std::uint32_t verbosity = 1);
    ~TraceParameterStream();
    TraceParameterStream(TraceParameterStream const&) = delete;
    TraceParameterStream& operator=(TraceParameterStream const&) = delete;

    std::uint32_t getVerbosity() const noexcept { return m_verbosity; }
    void setVerbosity(std::uint32_t verbosity) noexcept { m_verbosity = verbosity; }

    // Opens an item (writing ", " before every item but the first of its
    // object).
    TraceParameterStream& BeginItem();
    // Opens an item and writes its name and the name/value separator.
    TraceParameterStream& BeginItem(char const* name);
    // Writes " = ".
    TraceParameterStream& NameValueSeparator();
    TraceParameterStream& EndItem();
    // A whole item: name, separator, value.
    template <class V> TraceParameterStream& Item(char const* name, V const& value) {
        BeginItem(name);
        *this << value;
        return EndItem();
    }

    // The text written so far.
    std::string const& getMessage() const noexcept { return m_text; }
    void clear();

    TraceParameterStream& operator<<(char const* text);
    TraceParameterStream& operator<<(std::string const& text);
    TraceParameterStream& operator<<(std::string_view text);
    TraceParameterStream& operator<<(char c);
    TraceParameterStream& operator<<(bool value);
    TraceParameterStream& operator<<(int value);
    TraceParameterStream& operator<<(long value);
    TraceParameterStream& operator<<(long long value);
    TraceParameterStream& operator<<(unsigned value);
    TraceParameterStream& operator<<(unsigned long value);
    TraceParameterStream& operator<<(unsigned long long value);
    TraceParameterStream& operator<<(double value);
    // A pointer value, "0x..." (null is "0x0").
    TraceParameterStream& operator<<(void const* pointer);
    TraceParameterStream& operator<<(CharString const& text);
    // A value writes itself (Variable::traceParameterOut).
    TraceParameterStream& operator<<(Variable const& value);
    // An object writes itself as "{...}" through TraceOut; null is "NULL".
    TraceParameterStream& operator<<(ITraceable* object);
    // An object's dump if it offers ITraceable, otherwise its pointer value;
    // null is "NULL".
    TraceParameterStream& writeObject(IHmiUnknown* object);

private:
    std::string m_text;
    std::uint32_t m_verbosity;
    // Items written so far in each open object (innermost last).
    std::vector<std::uint32_t> m_itemCounts;
};

// ---------------------------------------------------------------------------
// A scope that measures one operation: with the Performance flag on it writes
// "%1 took %2 us" when it ends; with the CallbackCheck flag on it writes
// "%1 took %2 ms (more than %3 ms)" when the scope lasted at least
// thresholdMs milliseconds. Both off costs one load of the level word.
class TracePerformance {
public:
    TracePerformance(TraceEngine const& engine, std::uint8_t performanceBit,
                     std::uint8_t callbackCheckBit, char const* scopeName,
                     std::uint32_t thresholdMs = 1, void const* context = nullptr) noexcept
        : m_engine(engine), m_performanceBit(performanceBit), m_callbackCheckBit(callbackCheckBit),
          m_scopeName(scopeName), m_thresholdMs(thresholdMs), m_context(context) {
        std::uint32_t const mask =
            TraceEngine::flagMask(performanceBit) | TraceEngine::flagMask(callbackCheckBit);
        if ((engine.levelWord() & mask) != 0) {
            m_active = true;
            m_start = std::chrono::steady_clock::now();
        }
    }
    ~TracePerformance() {
        if (m_active) {
            finish();
        }
    }
    TracePerformance(TracePerformance const&) = delete;
    TracePerformance& operator=(TracePerformance const&) = delete;

    char const* scopeName() const noexcept { return m_scopeName; }
    void const* context() const noexcept { return m_context; }

private:
    void finish() noexcept;

    TraceEngine const& m_engine;
    std::uint8_t m_performanceBit;
    std::uint8_t m_callbackCheckBit;
    bool m_active = false;
    char const* m_scopeName;
    std::uint32_t m_thresholdMs;
    void const* m_context;
    std::chrono::steady_clock::time_point m_start{};
};

// ---------------------------------------------------------------------------
// The host's side: configuration of channels by name, and message sinks.

struct TraceMessage {
    std::string component;
    std::string channel;
    std::uint32_t level = 0;         // 1 to 7 (5 for flag-guarded messages)
    std::uint32_t levelAndFlags = 0; // as written
    std::string text;
};

using TraceSink = std::function<void(TraceMessage const&)>;

// A live channel as TraceControl lists it: its component, its name and the
// names of its registered flags, in registration order.
struct TraceChannelInfo {
    std::string component;
    std::string name;
    std::vector<std::string> flags;
};

class TraceControl {
public:
    TraceControl() = delete;

    // Sets the level (0 to 7, larger values are taken as 7) and the flags of
    // every channel of that name, now and when it is created later. Flag
    // names that the channel has not registered take effect when it does.
    // The channel name "*" sets the configuration of every channel that has
    // none of its own.
    static void configure(std::string const& channel, std::uint32_t level,
                          std::vector<std::string> const& flags = {});
    // The same from a text "CHANNEL=LEVEL[,FLAG...]"; false (with a reason
    // in error, if given) when the text is malformed.
    static bool configure(std::string_view setting, std::string* error = nullptr);
    // Forgets every configuration; live channels go back to level 0.
    static void resetConfiguration();
    // The level word of the live channel of that name (the first made), or
    // 0 when none exists.
    static std::uint32_t levelWord(std::string const& channel);
    // The names of the live channels, as "component/channel".
    static std::vector<std::string> channels();
    // The live channels with their flags, in creation order.
    static std::vector<TraceChannelInfo> channelInfo();

    // Routes every written message to sink; an empty sink restores the
    // default (a line on standard error). Gives the previous sink (empty
    // when it was the default).
    static TraceSink setSink(TraceSink sink);
    // "component/channel level: text".
    static std::string formatLine(TraceMessage const& message);
};

// A sink that keeps the messages written while it exists (installed on
// construction, the previous sink restored on destruction).
class TraceCollector {
public:
    TraceCollector();
    ~TraceCollector();
    TraceCollector(TraceCollector const&) = delete;
    TraceCollector& operator=(TraceCollector const&) = delete;

    std::vector<TraceMessage> messages() const;
    // The texts of the messages, optionally only those of one channel.
    std::vector<std::string> texts(std::string const& channel = {}) const;
    // The texts of the messages of exactly this level.
    std::vector<std::string> textsAtLevel(std::uint32_t level) const;
    void clear();

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
    TraceSink m_previous;
};

} // namespace Hmi
