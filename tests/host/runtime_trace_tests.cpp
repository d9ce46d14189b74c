// Tracing: channel level words and flags, configuration by name before and
// after a channel exists, message formatting, sinks, parameter streams and
// performance scopes.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "host/trace.h"

namespace {

using Hmi::TraceChannelInfo;
using Hmi::TraceCollector;
using Hmi::TraceControl;
using Hmi::TraceEngine;

// Every test starts from an unconfigured trace library.
class Trace : public ::testing::Test {
protected:
    // The configuration is static and kept by channel name, so a setting left by another test
    // would reach channels created here.
    void SetUp() override { TraceControl::resetConfiguration(); }
    void TearDown() override { TraceControl::resetConfiguration(); }
};

TEST_F(Trace, LevelWordReadsZeroBeforeCreationAndAfterDestruction) {
    TraceControl::configure("Lifecycle", 7, {"Work"});
    TraceEngine engine;
    // The configuration for this name already exists, but an engine without a channel reads zero,
    // so a level check before create is allowed and comes out false.
    EXPECT_EQ(engine.levelWord(), 0u);
    EXPECT_FALSE(engine.isLevel(1));

    ASSERT_EQ(engine.create("Comp", "Lifecycle"), 0u);
    std::uint8_t const work = engine.registerFlag("Work");
    // Level and flags share one word: the level sits in the low bits and each flag is a single bit
    // above them. Work is the first flag and takes bit 4, so the word is 7 + 16 = 23.
    EXPECT_EQ(engine.levelWord(), 7u | (1u << work));

    Hmi::TraceLevelWord const* live = engine.levelWordPointer();
    engine.destroy();
    EXPECT_EQ(engine.levelWord(), 0u);
    // The engine has to let go of the channel's word, or a later level check would go on reading
    // the word of a destroyed channel.
    EXPECT_NE(engine.levelWordPointer(), live);
    EXPECT_FALSE(engine.isFlag(work));
    EXPECT_EQ(TraceControl::levelWord("Lifecycle"), 0u);

    // A write after destruction goes nowhere.
    TraceCollector collector;
    engine.write(1, "late");
    EXPECT_TRUE(collector.messages().empty());
}

TEST_F(Trace, FlagsTakeBitsFromFourInRegistrationOrder) {
    TraceEngine engine;
    ASSERT_EQ(engine.create("Comp", "Flags"), 0u);
    // Flags start at bit 4 because the bits below it are left to the level in the same word.
    EXPECT_EQ(engine.registerFlag("CallFull"), 4);
    EXPECT_EQ(engine.registerFlag("CallShort"), 5);
    EXPECT_EQ(engine.registerFlag("Work"), 6);
    // Registering a name again gives its bit again.
    EXPECT_EQ(engine.registerFlag("CallShort"), 5);
    // An empty name takes no bit. NO_FLAG is also the answer of an engine without a channel and of
    // one whose bits are used up, and checking it always gives false, so callers need no special
    // case.
    EXPECT_EQ(engine.registerFlag(""), TraceEngine::NO_FLAG);

    TraceEngine uncreated;
    EXPECT_EQ(uncreated.registerFlag("Work"), TraceEngine::NO_FLAG);
    EXPECT_FALSE(uncreated.isFlag(TraceEngine::NO_FLAG));
}

TEST_F(Trace, ListsLiveChannelsWithTheirFlagsUntilDestroyed) {
    auto listed = [](std::string const& name) -> TraceChannelInfo const* {
        // Static because the returned pointer points into this vector. The pointer is good only
        // until the next call of listed, which replaces the contents.
        static std::vector<TraceChannelInfo> info;
        info = TraceControl::channelInfo();
        for (auto const& c : info)
            if (c.name == name)
                return &c;
        return nullptr;
    };
    {
        TraceEngine engine;
        ASSERT_EQ(engine.create("Comp", "Listed"), 0u);
        engine.registerFlag("Work");
        engine.registerFlag("CallShort");
        engine.registerFlag("Work");
        auto const* info = listed("Listed");
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->component, "Comp");
        // The second registration of Work adds no entry, and the order is that of registration,
        // not of the alphabet.
        EXPECT_EQ(info->flags, (std::vector<std::string>{"Work", "CallShort"}));
    }
    // The engine's destructor at the end of the block has taken the channel off the list.
    EXPECT_EQ(listed("Listed"), nullptr);
}

TEST_F(Trace, RunsOutOfFlagBitsAtBit31) {
    TraceEngine engine;
    ASSERT_EQ(engine.create("Comp", "ManyFlags"), 0u);
    // Bits 4 to 31 make room for 28 flags. Each name carries the bit it must get, so a gap or a
    // repeated bit shows at the step where it happens; a 32-bit word has no place for a
    // twenty-ninth flag.
    for (int bit = 4; bit <= 31; ++bit) {
        EXPECT_EQ(engine.registerFlag(("F" + std::to_string(bit)).c_str()), bit);
    }
    EXPECT_EQ(engine.registerFlag("OneTooMany"), TraceEngine::NO_FLAG);
}

TEST_F(Trace, ConfigurationByNameAppliesBeforeAndAfterCreation) {
    // Before: the level and a flag that the channel registers later.
    TraceControl::configure("Early", 3, {"Work", "Unknown"});
    TraceEngine early;
    ASSERT_EQ(early.create("Comp", "Early"), 0u);
    EXPECT_EQ(early.level(), 3u);
    std::uint8_t const perf = early.registerFlag("Performance");
    std::uint8_t const work = early.registerFlag("Work");
    // Performance was registered but not configured, so its bit stays off. Unknown was configured
    // but never registered, which does no harm.
    EXPECT_FALSE(early.isFlag(perf));
    EXPECT_TRUE(early.isFlag(work));

    // After: a live channel changes at once; other channels stay as they are.
    TraceEngine late;
    ASSERT_EQ(late.create("Comp", "Late"), 0u);
    std::uint8_t const lateWork = late.registerFlag("Work");
    EXPECT_EQ(late.levelWord(), 0u);
    TraceControl::configure("Late", 9, {"Work"});
    EXPECT_EQ(late.level(), 7u) << "levels above 7 are taken as 7";
    EXPECT_TRUE(late.isFlag(lateWork));
    EXPECT_EQ(early.level(), 3u);

    // Reconfiguring replaces the flags; resetting clears everything.
    TraceControl::configure("Late", 2, {});
    // The whole word is 2, so the Work bit went away together with the old level; flags are not
    // added to those of an earlier call.
    EXPECT_EQ(late.levelWord(), 2u);
    TraceControl::resetConfiguration();
    EXPECT_EQ(early.levelWord(), 0u);
}

TEST_F(Trace, WildcardConfiguresChannelsWithoutTheirOwn) {
    TraceControl::configure("*", 2);
    TraceControl::configure("Own", 5);
    TraceEngine other, own;
    ASSERT_EQ(other.create("Comp", "Other"), 0u);
    ASSERT_EQ(own.create("Comp", "Own"), 0u);
    // A channel with a setting of its own takes that one, here 5, and the wildcard's level 2
    // reaches only the channel without one.
    EXPECT_EQ(other.level(), 2u);
    EXPECT_EQ(own.level(), 5u);
}

TEST_F(Trace, ConfigurationText) {
    struct Case {
        char const* text;
        bool ok;
    };
    // A valid text is a name, an equals sign, a level from 0 to 7 and then any number of flags,
    // each after a comma and none of them empty. Levels 8 and 12 are refused here, whereas the
    // call that takes a number lowers 9 to 7.
    Case const cases[] = {
        {"Text=5,Work", true},   {"Text=0", true},   {"Text=5,Work,CallFull", true},
        {"Text", false},         {"=5", false},      {"Text=", false},
        {"Text=8", false},       {"Text=x", false},  {"Text=5,", false},
        {"Text=5,,Work", false}, {"Text=12", false},
    };
    for (Case const& c : cases) {
        std::string error;
        EXPECT_EQ(TraceControl::configure(std::string_view(c.text), &error), c.ok) << c.text;
        // An error text is given exactly when the setting is refused.
        EXPECT_EQ(error.empty(), c.ok) << c.text;
    }
    TraceEngine engine;
    ASSERT_EQ(engine.create("Comp", "Text"), 0u);
    // The last valid setting was "Text=0".
    EXPECT_TRUE(TraceControl::configure(std::string_view("Text=5,Work,CallFull")));
    std::uint8_t const work = engine.registerFlag("Work");
    std::uint8_t const full = engine.registerFlag("CallFull");
    // Work gets bit 4 and CallFull bit 5, so the word is 5 + 16 + 32 = 53.
    EXPECT_EQ(engine.levelWord(), 5u | (1u << work) | (1u << full));
}

TEST_F(Trace, LevelAndFlagChecksDecideWhatIsWritten) {
    TraceEngine engine;
    ASSERT_EQ(engine.create("Comp", "Checks"), 0u);
    std::uint8_t const work = engine.registerFlag("Work");
    std::uint8_t const perf = engine.registerFlag("Performance");
    TraceControl::configure("Checks", 3, {"Work"});

    TraceCollector collector;
    // With level 3 the messages at 2 and 3 pass, while 4 is above the limit and 0 is never
    // written. Of the flag messages only Work is configured, so three of the seven calls arrive.
    engine.write(2, "error");
    engine.write(3, "warning");
    engine.write(4, "lifecycle");
    engine.write(0, "level zero is never written");
    engine.writeFlag(work, "work");
    engine.writeFlag(perf, "performance");
    engine.writeFlag(TraceEngine::NO_FLAG, "a flag the channel lacks is never on");

    auto const messages = collector.messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].text, "error");
    EXPECT_EQ(messages[0].level, 2u);
    EXPECT_EQ(messages[1].text, "warning");
    EXPECT_EQ(messages[2].text, "work");
    // A flag message reports level 5 although the channel stands at 3, because its flag alone
    // decides whether it is written.
    EXPECT_EQ(messages[2].level, 5u);
    // The full value still names the flag, so a sink can tell a flag message from an ordinary one
    // at level 5.
    EXPECT_EQ(messages[2].levelAndFlags, TraceEngine::flagLevel(work));
    EXPECT_EQ(messages[2].component, "Comp");
    EXPECT_EQ(messages[2].channel, "Checks");
    EXPECT_EQ(TraceControl::formatLine(messages[0]), "Comp/Checks 2: error");

    // Even at the highest level a message guarded by a missing flag stays out.
    TraceControl::configure("Checks", 7, {"Work", "Performance"});
    collector.clear();
    engine.writeFlag(TraceEngine::NO_FLAG, "never");
    // Here the missing flag is already encoded in the level argument, so write has to refuse it
    // just as writeFlag does.
    engine.write(TraceEngine::flagLevel(TraceEngine::NO_FLAG), "never either");
    engine.write(7, "level 7");
    EXPECT_EQ(collector.texts(), std::vector<std::string>{"level 7"});
}

TEST_F(Trace, ParametersReplaceNumberedPlaceholders) {
    TraceEngine engine;
    ASSERT_EQ(engine.create("Comp", "Format"), 0u);
    TraceControl::configure("Format", 2);
    TraceCollector collector;

    std::string const text = "query";
    // Numbers are written in decimal, result codes included: 0x8000E00A becomes 2147541002.
    engine.write(2, "%1 - Error: %2 - %3", {"Failed", 0x8000E00Au, text});
    engine.write(2, "%2%1 %1", {"a", "b"});
    engine.write(2, "flag %1, %2", {true, false});
    // A placeholder is a percent sign and one digit from 1 to 9. So %12 is %1 followed by a 2 and
    // gives x2, while %0, a lone percent sign and %3, which has no parameter, stay as they are.
    engine.write(2, "100% sure, %0, %3 and %12", {"x"});
    engine.write(2, "no parameters %1");
    // The ninth of ten parameters is the last one that a single digit can reach.
    engine.write(2, "%9", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"});
    // Integers are taken as 32-bit unsigned values, so -1 turns into 4294967295.
    engine.write(2, "negative %1", {-1});

    std::vector<std::string> const expected = {
        "Failed - Error: 2147541002 - query",
        "ba a",
        "flag true, false",
        "100% sure, %0, %3 and x2",
        "no parameters %1",
        "9",
        "negative 4294967295",
    };
    EXPECT_EQ(collector.texts(), expected);
}

TEST_F(Trace, FormatAndRawParameterFunctions) {
    Hmi::trace_param params[3];
    std::uint32_t const number = 42;
    bool const flag = true;
    EXPECT_EQ(Hmi::trace_param_init(&params[0], Hmi::TRACE_PARAM_TEXT, "t"), 0u);
    EXPECT_EQ(Hmi::trace_param_init(&params[1], Hmi::TRACE_PARAM_UINT32, &number), 0u);
    EXPECT_EQ(Hmi::trace_param_init(&params[2], Hmi::TRACE_PARAM_BOOL, &flag), 0u);
    // The kind 3 is refused, and the slot loses the text it held before and becomes empty. That is
    // why it is filled again before the format call below.
    EXPECT_EQ(Hmi::trace_param_init(&params[0], 3, "bad kind"), Hmi::RESULT_TRACE_BAD_ARGUMENT);
    EXPECT_EQ(params[0].kind, Hmi::TRACE_PARAM_NONE);
    EXPECT_EQ(Hmi::trace_param_init(nullptr, Hmi::TRACE_PARAM_TEXT, "x"),
              Hmi::RESULT_TRACE_BAD_ARGUMENT);
    Hmi::trace_param_init(&params[0], Hmi::TRACE_PARAM_TEXT, "t");

    char* formatted = Hmi::trace_format("%1/%2/%3", 3, params);
    ASSERT_NE(formatted, nullptr);
    EXPECT_STREQ(formatted, "t/42/true");
    // The text was allocated by the trace library and has to go back through its own function.
    Hmi::trace_free(formatted);
    EXPECT_EQ(Hmi::trace_format(nullptr, 0, nullptr), nullptr);

    Hmi::trace_param_clear(&params[1]);
    EXPECT_EQ(params[1].kind, Hmi::TRACE_PARAM_NONE);
    EXPECT_EQ(params[1].value, nullptr);

    EXPECT_EQ(Hmi::trace_engine_write(nullptr, 0, 0, 2, "x", 0, 0, nullptr),
              Hmi::RESULT_TRACE_NO_CHANNEL);
    Hmi::TraceChannel* handle = nullptr;
    Hmi::TraceLevelWord const* word = nullptr;
    EXPECT_EQ(Hmi::trace_engine_create(nullptr, "x", 100, 0, true, &handle, &word),
              Hmi::RESULT_TRACE_BAD_ARGUMENT);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(word, nullptr);
    // There is no result to check: the call only has to accept a null handle and return.
    Hmi::trace_engine_destroy(nullptr);
}

TEST_F(Trace, DisabledChannelNeverTraces) {
    Hmi::TraceChannel* handle = nullptr;
    Hmi::TraceLevelWord const* word = nullptr;
    TraceControl::configure("Disabled", 7, {"Work"});
    // The argument false creates the channel switched off. Flags still get their bits, here 4, but
    // the level word stays 0 although the configuration asks for level 7 and Work.
    ASSERT_EQ(Hmi::trace_engine_create("Comp", "Disabled", 100, 0, false, &handle, &word), 0u);
    EXPECT_EQ(Hmi::trace_engine_register_flag_checked(handle, "Work", 0), 4);
    EXPECT_EQ(word->load(), 0u);
    // The channel was created through the raw function, so no engine destroys it at the end of the
    // scope.
    Hmi::trace_engine_destroy(handle);
}

TEST_F(Trace, SinkCanBeReplacedAndRestored) {
    TraceEngine engine;
    ASSERT_EQ(engine.create("Comp", "Sinks"), 0u);
    TraceControl::configure("Sinks", 2);
    std::vector<std::string> outer;
    // setSink returns the sink it replaces, which the test keeps to put it back later. The
    // collector in the block takes over from this sink and has to restore it when it ends.
    Hmi::TraceSink previous = TraceControl::setSink(
        [&outer](Hmi::TraceMessage const& m) { outer.push_back(TraceControl::formatLine(m)); });
    {
        TraceCollector inner;
        engine.write(2, "to the collector");
        EXPECT_EQ(inner.texts(), std::vector<std::string>{"to the collector"});
        EXPECT_EQ(inner.textsAtLevel(2).size(), 1u);
        EXPECT_TRUE(inner.textsAtLevel(3).empty());
    }
    engine.write(2, "to the outer sink");
    // The installed function refers to the local vector outer, so it must be taken out before the
    // test returns.
    TraceControl::setSink(previous);
    // The message written inside the block is missing here, since only one sink receives messages
    // at a time.
    EXPECT_EQ(outer, std::vector<std::string>{"Comp/Sinks 2: to the outer sink"});
}

TEST_F(Trace, DefaultSinkWritesOneLineOnStandardError) {
    TraceEngine engine;
    ASSERT_EQ(engine.create("Query_Filter", "Stderr"), 0u);
    // No collector or sink is installed in this test, so the message takes the default way to
    // standard error.
    TraceControl::configure("Stderr", 4);
    ::testing::internal::CaptureStderr();
    engine.write(4, "Called %1", {"OnCreate"});
    std::string const err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Query_Filter/Stderr 4: Called OnCreate\n");
}

TEST_F(Trace, PerformanceScopeWritesOnlyWithItsFlags) {
    TraceEngine engine;
    ASSERT_EQ(engine.create("Comp", "Perf"), 0u);
    std::uint8_t const check = engine.registerFlag("CallbackCheck");
    std::uint8_t const perf = engine.registerFlag("Performance");
    TraceCollector collector;
    { Hmi::TracePerformance scope(engine, perf, check, "Hmi::QF::DataCache::AddRow", 1, nullptr); }
    // Both flags are registered, but nothing has configured the channel yet, so they are off and
    // the scope ends without a message.
    EXPECT_TRUE(collector.messages().empty());

    // Level 0 shuts out the ordinary messages and leaves the flag as the only way for the scope to
    // write.
    TraceControl::configure("Perf", 0, {"Performance"});
    { Hmi::TracePerformance scope(engine, perf, check, "Hmi::QF::DataCache::AddRow", 1, nullptr); }
    auto const messages = collector.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].levelAndFlags, TraceEngine::flagLevel(perf));
    // The measured time differs from run to run, so the pattern fixes only the wording and the
    // unit, which is microseconds here and milliseconds for the threshold check.
    EXPECT_TRUE(
        std::regex_match(messages[0].text, std::regex("Hmi::QF::DataCache::AddRow took [0-9]+ us")))
        << messages[0].text;

    // CallbackCheck writes only for a scope at least as long as its threshold.
    collector.clear();
    // This replaces the flags, so Performance is off again and the slow scope gives one message,
    // not two. The threshold counts in milliseconds: an empty scope stays below 60000, a full
    // minute, but any scope reaches 0.
    TraceControl::configure("Perf", 0, {"CallbackCheck"});
    { Hmi::TracePerformance quick(engine, perf, check, "Quick", 60000, nullptr); }
    EXPECT_TRUE(collector.messages().empty());
    { Hmi::TracePerformance slow(engine, perf, check, "Slow", 0, nullptr); }
    ASSERT_EQ(collector.messages().size(), 1u);
    EXPECT_TRUE(std::regex_match(collector.messages()[0].text,
                                 std::regex("Slow took [0-9]+ ms \\(more than 0 ms\\)")))
        << collector.messages()[0].text;
    EXPECT_EQ(collector.messages()[0].levelAndFlags, TraceEngine::flagLevel(check));
}

} // namespace
