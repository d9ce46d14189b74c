// The query engine component: the filter cache seen through its operations
// (capacity, both eviction modes, re-applied name maps, parse failures), the
// verdicts of EvaluateFilter and ApplyFilter, variable names and their
// rewriting, and the entry traces.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/trace.h"
#include "query_components/components_support.h"
#include "query_components/query_engine_component.h"

namespace {

using Hmi::QF::QueryEngineComponent;
using qftest::hex;
using qftest::longs;
using qftest::RecordingProvider;
using qftest::textList;
using qftest::texts;
using qftest::toStrings;

// The tests compare whole codes because parts of them repeat: kNoMatch and kBadTuple share their
// low sixteen bits, 9066, and differ only above them. kNameNotMapped is the one code here with the
// top bit clear. It comes back from a parse that worked and whose filter was cached.
constexpr Hmi::Result kParseFailed = 0x801C9065u;
constexpr Hmi::Result kNoMatch = 0x803C9066u;
constexpr Hmi::Result kValueNotFound = 0x802C9068u;
constexpr Hmi::Result kNameNotMapped = 0x1C9070u;
constexpr Hmi::Result kBadTuple = 0x800C9066u;
constexpr Hmi::Result kBadTupleSize = 0x800C9067u;

// GoogleTest builds a new fixture object for each test and each parameter, so every test starts
// with an engine that has had no InitFilterCache call and no provider. Settings and cached filters
// never carry over from one test to the next.
class EngineTest : public ::testing::Test {
protected:
    // The defaults mean eviction by oldest insertion and no explicit clearing. The result is
    // passed on so that a test can check the call itself.
    Hmi::Result init(std::uint32_t capacity, bool clear = false, bool byLastUse = false) {
        return engine.InitFilterCache(Hmi::UIntegerVar(capacity), Hmi::BitVar(clear),
                                      Hmi::BitVar(byLastUse));
    }
    Hmi::Result parse(char const* filter) { return engine.ParseFilter(Hmi::TextVar(filter)); }
    Hmi::Result evaluate(char const* filter, Hmi::MappingVar const& values) {
        return engine.EvaluateFilter(Hmi::TextVar(filter), values);
    }
    // The result follows the order of the candidates, not the order inside the cache. It shows
    // which filters are held but says nothing about which one would be evicted next.
    std::vector<std::string> cached(std::vector<char const*> const& candidates) const {
        std::vector<std::string> out;
        for (char const* c : candidates) {
            if (engine.isCached(c)) {
                out.push_back(c);
            }
        }
        return out;
    }

    QueryEngineComponent engine{Hmi::TextVar("engine")};
};

TEST_F(EngineTest, NothingIsCachedBeforeInitFilterCache) {
    EXPECT_EQ(parse("a > 1"), 0u);
    EXPECT_EQ(engine.cachedCount(), 0u);
    // Evaluation must work without a cache, so the same text is tried with a value that holds and
    // one that fails. The count is read again afterwards because EvaluateFilter, too, can put a
    // filter into the cache.
    EXPECT_EQ(evaluate("a > 1", longs({{"a", 2}})), 0u);
    EXPECT_EQ(evaluate("a > 1", longs({{"a", 1}})), kNoMatch);
    EXPECT_EQ(engine.cachedCount(), 0u);
}

// A cached filter keeps the provider it was made with; a filter made afresh
// gets the current one. So the provider that is asked tells whether the
// operation found the filter in the cache.
TEST_F(EngineTest, CachedFiltersKeepTheirProviderOthersAreMadeAfresh) {
    for (std::uint32_t capacity : {0u, 4u}) {
        SCOPED_TRACE(capacity);
        QueryEngineComponent e{Hmi::TextVar("e")};
        // Both providers are declared after e and so are destroyed before it. The engine and its
        // cached filters must therefore let go of them by the end of the loop body, which the last
        // SetValueProvider and InitFilterCache calls bring about.
        RecordingProvider first("first");
        RecordingProvider second("second");
        e.InitFilterCache(Hmi::UIntegerVar(capacity), Hmi::BitVar(false), Hmi::BitVar(false));
        e.SetValueProvider(&first);
        ASSERT_EQ(e.ParseFilter(Hmi::TextVar("x = 1")), 0u);
        // The switch has to come between the parse of x and its evaluation. Only then does a
        // cached x still ask first while an x made afresh asks second.
        e.SetValueProvider(&second);
        // The verdict is the same whichever provider is asked, so it cannot tell the two cases
        // apart. Only the asked lists can.
        EXPECT_EQ(e.EvaluateFilter(Hmi::TextVar("x = 1"), Hmi::MappingVar()), kValueNotFound);
        EXPECT_EQ(e.EvaluateFilter(Hmi::TextVar("y = 1"), Hmi::MappingVar()), kValueNotFound);
        // The lists are joined provider by provider, not in the order of the calls. The expected
        // vectors therefore name what first was asked before what second was asked.
        std::vector<std::string> const all = [&] {
            std::vector<std::string> v = first.asked;
            v.insert(v.end(), second.asked.begin(), second.asked.end());
            return v;
        }();
        if (capacity == 0) {
            EXPECT_EQ(all, (std::vector<std::string>{"second:x", "second:y"}));
        } else {
            EXPECT_EQ(all, (std::vector<std::string>{"first:x", "second:y"}));
        }
        e.SetValueProvider(nullptr);
        // The engine has just dropped its own reference, so what is left belongs to cached
        // filters. With capacity 4 the evaluation of y put its filter into the cache, which leaves
        // 1. With capacity 0 nothing was kept, which leaves 0.
        EXPECT_EQ(second.RefCount(), capacity == 0 ? 0u : 1u); // held by the cached y filter
        // Emptying the cache destroys the filters, and with them go the last references: the one
        // the x filter had on first and the one the y filter had on second.
        e.InitFilterCache(Hmi::UIntegerVar(0), Hmi::BitVar(true), Hmi::BitVar(false));
        EXPECT_EQ(first.RefCount(), 0u);
        EXPECT_EQ(second.RefCount(), 0u);
    }
}

TEST_F(EngineTest, DestructionReleasesProviderAndFilters) {
    // The provider stands outside the inner block so that it is still alive when the engine's
    // destructor releases it and when the count is read afterwards.
    RecordingProvider provider("p");
    {
        QueryEngineComponent e{Hmi::TextVar("e")};
        e.SetValueProvider(&provider);
        e.SetValueProvider(&provider); // the same one again takes no second reference
        EXPECT_EQ(provider.RefCount(), 1u);
        e.InitFilterCache(Hmi::UIntegerVar(3), Hmi::BitVar(false), Hmi::BitVar(false));
        e.ParseFilter(Hmi::TextVar("a = 1"));
        e.ParseFilter(Hmi::TextVar("b = 1"));
        // One reference is the engine's own and one belongs to each of the two cached filters, 1 +
        // 2 = 3. The capacity of 3 has room for both, so no eviction disturbs the count.
        EXPECT_EQ(provider.RefCount(), 3u);
    }
    EXPECT_EQ(provider.RefCount(), 0u);
}

TEST_F(EngineTest, OldestInsertedIsEvicted) {
    init(2);
    parse("f = 1");
    parse("f = 2");
    evaluate("f = 1", longs({{"f", 1}})); // use does not count in this mode
    // The cache is full with two filters, so this parse must evict one. By insertion that is f =
    // 1, although it was used last. If use counted, f = 2 would go instead.
    parse("f = 3");
    EXPECT_EQ(cached({"f = 1", "f = 2", "f = 3"}), (std::vector<std::string>{"f = 2", "f = 3"}));
}

TEST_F(EngineTest, LeastRecentlyUsedIsEvicted) {
    init(2, false, true);
    parse("f = 1");
    parse("f = 2");
    // Last use is kept in whole seconds: wait for the next one.
    std::time_t const start = std::time(nullptr);
    // The start time is read after both parses, so neither filter can carry a later second than
    // it. Without the wait, the use of f = 1 could fall into the same second as the parse of f =
    // 2, and last use would not tell them apart.
    while (std::time(nullptr) == start) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(evaluate("f = 1", longs({{"f", 1}})), 0u);
    // f = 2 now has the older last use and is evicted, while f = 1 stays although it was inserted
    // first. This is the opposite outcome to the oldest-inserted mode.
    parse("f = 3");
    EXPECT_EQ(cached({"f = 1", "f = 2", "f = 3"}), (std::vector<std::string>{"f = 1", "f = 3"}));
}

// startByLastUse is the mode the cache is filled in. The next three settings go to the second
// InitFilterCache call, and kept lists the survivors in the order g = 1, g = 2, g = 3. The name
// becomes part of the test name, so it must be unique and made of letters, digits and underscores.
struct InitCase {
    char const* name;
    bool startByLastUse;
    std::uint32_t capacity;
    bool clearCache;
    bool byLastUse;
    std::vector<std::string> kept;
};

class EngineInit : public EngineTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(EngineInit, ShrinksOrClearsTheCache) {
    InitCase const& c = GetParam();
    // Capacity 3 holds all three filters, so whatever is missing later was removed by the second
    // init and not by an eviction while filling.
    init(3, false, c.startByLastUse);
    parse("g = 1");
    parse("g = 2");
    parse("g = 3");
    EXPECT_EQ(init(c.capacity, c.clearCache, c.byLastUse), 0u);
    EXPECT_EQ(cached({"g = 1", "g = 2", "g = 3"}), c.kept);
    // The cache goes on by its new settings.
    parse("g = 4");
    // A cache that is already full must still take the new filter. After shrinking to 1, for
    // example, g = 4 has to push out g = 3. Only capacity 0 keeps it out.
    EXPECT_EQ(engine.isCached("g = 4"), c.capacity > 0);
}

// A change of mode empties the cache even when the capacity stays 3 and no clearing is asked for,
// in either direction. Shrinking from 3 to 1 in the same mode removes g = 1 and g = 2 and keeps
// the newest. Growing in the same mode removes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineInit,
    ::testing::Values(
        InitCase{"ShrinkKeepsTheNewest", false, 1, false, false, {"g = 3"}},
        InitCase{"ClearEmpties", false, 3, true, false, {}},
        InitCase{"ToLastUseEmpties", false, 3, false, true, {}},
        InitCase{"ToOldestEmpties", true, 3, false, false, {}},
        InitCase{"SameModeLargerKeepsAll", true, 5, false, true, {"g = 1", "g = 2", "g = 3"}},
        InitCase{"CapacityZeroTurnsCachingOff", false, 0, false, false, {}}),
    [](auto const& info) { return std::string(info.param.name); });

// A text that does not parse fails every operation with the parse code and
// never enters the cache.
TEST_F(EngineTest, ParseFailuresAreReturnedByEveryOperationAndNeverCached) {
    // The capacity is larger than the number of bad texts, so a count of 0 at the end cannot be
    // the work of evictions.
    init(8);
    for (char const* bad : {"a >", "", "a", "a = 1; b = 2", "a = = 1"}) {
        SCOPED_TRACE(bad);
        Hmi::TextVar const text(bad);
        Hmi::MappingVar const map = texts({{"a", "x"}});
        Hmi::DynVar names;
        Hmi::DynVar results;
        // The leftover entry shows that ApplyFilter empties the results even when the filter does
        // not parse. ReplaceVarNames does the opposite: on failure it leaves its output text as it
        // was.
        results.append(Hmi::LongVar(99));
        Hmi::TextVar out("untouched");
        EXPECT_EQ(hex(engine.ParseFilter(text)), hex(kParseFailed));
        // The type of the second argument picks the overload: a MappingVar pointer renames
        // variables, a DynVar pointer receives their names. Both have to report the parse failure.
        EXPECT_EQ(hex(engine.ParseFilter(text, &map)), hex(kParseFailed));
        EXPECT_EQ(hex(engine.ParseFilter(text, &names)), hex(kParseFailed));
        EXPECT_EQ(hex(engine.GetVarNames(text, names)), hex(kParseFailed));
        EXPECT_EQ(hex(engine.ReplaceVarNames(text, &map, out)), hex(kParseFailed));
        EXPECT_EQ(out.view(), "untouched");
        EXPECT_EQ(hex(engine.EvaluateFilter(text, longs({{"a", 1}}))), hex(kParseFailed));
        EXPECT_EQ(hex(engine.ApplyFilter(text, textList({"a"}), Hmi::DynVar(), results)),
                  hex(kParseFailed));
        EXPECT_EQ(results.getNumberOfItems(), 0u);
        EXPECT_FALSE(engine.isCached(bad));
    }
    EXPECT_EQ(engine.cachedCount(), 0u);
}

TEST_F(EngineTest, NameMapIsReappliedToACachedFilter) {
    init(4);
    Hmi::TextVar const filter("a = 1 AND b = 2");
    Hmi::MappingVar const partial = texts({{"a", "x"}});
    // The map says nothing about b, which gives the remark, yet the filter is made and cached. A
    // caller must not take this code for a failed parse.
    EXPECT_EQ(hex(engine.ParseFilter(filter, &partial)), hex(kNameNotMapped));
    ASSERT_TRUE(engine.isCached("a = 1 AND b = 2"));
    // Cached now: the map is applied again, with the same remark.
    EXPECT_EQ(hex(engine.ParseFilter(filter, &partial)), hex(kNameNotMapped));
    // The value a = 5 is a decoy. The filter holds only if the first comparison reads x, which is
    // 1, while the unmapped b still reads its own name.
    EXPECT_EQ(evaluate("a = 1 AND b = 2", longs({{"x", 1}, {"a", 5}, {"b", 2}})), 0u);

    // The keys are again the names written in the filter text, although a was already renamed to x
    // by the partial map. Each map is applied to the original names, not on top of the previous
    // renaming.
    Hmi::MappingVar const full = texts({{"a", "y"}, {"b", "z"}});
    EXPECT_EQ(engine.ParseFilter(filter, &full), 0u);
    EXPECT_EQ(evaluate("a = 1 AND b = 2", longs({{"y", 1}, {"z", 2}, {"a", 5}, {"b", 5}})), 0u);
    // Without a map a cached filter is left as it is.
    EXPECT_EQ(engine.ParseFilter(filter, static_cast<Hmi::MappingVar const*>(nullptr)), 0u);
    EXPECT_EQ(evaluate("a = 1 AND b = 2", longs({{"y", 1}, {"z", 2}})), 0u);
    // Renaming changes the cached filter in place. It stays under its original text, so three
    // different name settings still make one entry.
    EXPECT_EQ(engine.cachedCount(), 1u);
}

TEST_F(EngineTest, ParseFilterWithNamesListsTheVariables) {
    for (std::uint32_t capacity : {0u, 4u}) {
        init(capacity);
        Hmi::DynVar names;
        names.append(Hmi::TextVar("stale"));
        // Names come in the order of their first appearance and each only once, so the second b
        // adds nothing. TRUE and LINT are not variables and are left out.
        Hmi::TextVar const filter("b > 1 OR a IN (TRUE, c) OR b < LINT");
        EXPECT_EQ(engine.ParseFilter(filter, &names), 0u);
        EXPECT_EQ(toStrings(names), (std::vector<std::string>{"b", "a", "c"}));
        // Again: from the cached filter where there is a cache.
        names.append(Hmi::TextVar("stale"));
        EXPECT_EQ(engine.ParseFilter(filter, &names), 0u);
        EXPECT_EQ(toStrings(names), (std::vector<std::string>{"b", "a", "c"}));
        EXPECT_EQ(engine.ParseFilter(filter, static_cast<Hmi::DynVar*>(nullptr)), 0u);
    }
}

TEST_F(EngineTest, GetVarNamesNeverUsesTheCache) {
    init(4);
    Hmi::DynVar names;
    // The dotted p.q counts as one name, and the quoted name is returned without its quotes. The
    // string 'x' is a value and is not listed.
    EXPECT_EQ(engine.GetVarNames(Hmi::TextVar("p.q > 1 AND \"r s\" = 'x'"), names), 0u);
    EXPECT_EQ(toStrings(names), (std::vector<std::string>{"p.q", "r s"}));
    EXPECT_EQ(engine.cachedCount(), 0u);
}

TEST_F(EngineTest, EvaluateFilterVerdicts) {
    struct Case {
        char const* filter;
        Hmi::Result expected;
    };
    // The zero in b serves two cases: it makes b <> 0 fail, and it is the divisor in a / b, which
    // must give an error code of its own and not count as a mere mismatch.
    Hmi::MappingVar const values = longs({{"a", 3}, {"b", 0}});
    for (std::uint32_t capacity : {0u, 4u}) {
        // Clearing here makes each capacity start with an empty cache, whatever the pass before
        // left behind.
        init(capacity, true);
        for (int round = 0; round < 2; ++round) { // the second round finds them cached
            for (Case const& c :
                 {Case{"a > 2", 0u}, Case{"a > 3", kNoMatch}, Case{"a = 3 AND b <> 0", kNoMatch},
                  Case{"missing = 1", kValueNotFound}, Case{"a / b = 1", 0x802C906Bu}}) {
                SCOPED_TRACE(std::string(c.filter) + " capacity " + std::to_string(capacity));
                EXPECT_EQ(hex(evaluate(c.filter, values)), hex(c.expected));
            }
        }
    }
}

TEST_F(EngineTest, ApplyFilterGivesOneCodePerRow) {
    Hmi::DynVar rows;
    Hmi::DynVar pair;
    pair.append(Hmi::LongVar(1));
    pair.append(Hmi::LongVar(2));
    rows.append(pair);
    Hmi::DynVar single;
    single.append(Hmi::LongVar(1));
    rows.append(single);
    rows.append(Hmi::LongVar(5));
    Hmi::RecVar record;
    record.appendField(Hmi::LongVar(1));
    record.appendField(Hmi::LongVar(3));
    rows.append(record);
    Hmi::RecVar shortRecord;
    shortRecord.appendField(Hmi::LongVar(1));
    rows.append(shortRecord);
    rows.append(Hmi::TextVar("1,2"));
    // The codes stand in row order. The pair (1, 2) matches, and the record (1, 3) is a valid
    // tuple whose b fails. The list and the record with one value each have the wrong size for two
    // names. The number 5 and the text "1,2" are no tuples at all, so the text is not split at its
    // comma.
    std::vector<std::string> const expected = {"0",
                                               std::to_string(kBadTupleSize),
                                               std::to_string(kBadTuple),
                                               std::to_string(kNoMatch),
                                               std::to_string(kBadTupleSize),
                                               std::to_string(kBadTuple)};
    for (std::uint32_t capacity : {0u, 4u}) {
        init(capacity, true);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(capacity * 10 + round);
            Hmi::DynVar results;
            results.append(Hmi::LongVar(99)); // emptied first
            // The call itself succeeds even though most rows do not. Trouble with a row is
            // reported only in that row's entry and does not stop the rows after it.
            EXPECT_EQ(engine.ApplyFilter(Hmi::TextVar("a = 1 AND b = 2"), textList({"a", "b"}),
                                         rows, results),
                      0u);
            EXPECT_EQ(toStrings(results), expected);
            // The comparison of strings above cannot see the type of an entry, since a text with
            // the same digits would look alike. The type is therefore checked separately.
            for (Hmi::Variable const& r : results) {
                EXPECT_TRUE(r.is<Hmi::UIntegerVar>());
            }
        }
    }
}

TEST_F(EngineTest, ApplyFilterWithoutNamesOrRows) {
    Hmi::DynVar results;
    Hmi::DynVar rows;
    // An empty tuple is a valid row when there are no names: the sizes agree at 0, and 1 = 1 needs
    // no variable. No rows at all is valid too and gives an empty list, which also removes the "0"
    // left by the first call.
    rows.append(Hmi::DynVar());
    EXPECT_EQ(engine.ApplyFilter(Hmi::TextVar("1 = 1"), Hmi::DynVar(), rows, results), 0u);
    EXPECT_EQ(toStrings(results), (std::vector<std::string>{"0"}));
    EXPECT_EQ(engine.ApplyFilter(Hmi::TextVar("1 = 1"), Hmi::DynVar(), Hmi::DynVar(), results), 0u);
    EXPECT_EQ(results.getNumberOfItems(), 0u);
}

// Renaming writes every mapped name so that it reads back as that one name:
// names that lex as one name token stay bare, all others are quoted.
TEST_F(EngineTest, ReplaceVarNamesAlwaysReadsBackAsTheMappedName) {
    struct Case {
        char const* mapped;
        char const* rendered; // the rendering of the mapped variable
    };
    // Dotted parts and an index such as [2] may stay bare, but a[01], a[1]b and a trailing dot may
    // not. Keywords are quoted in any letter case, while TRUEISH, which only begins with one, is
    // not. A quote inside a name is doubled, so say "hi" becomes "say ""hi""".
    for (Case const& c : {
             Case{"x", "x"},
             Case{"Tag_1", "Tag_1"},
             Case{"t.col", "t.col"},
             Case{"a.b[2].c", "a.b[2].c"},
             Case{"arr[0]", "arr[0]"},
             Case{"TRUEISH", "TRUEISH"},
             Case{"my var", "\"my var\""},
             Case{"a-b", "\"a-b\""},
             Case{"a+1", "\"a+1\""},
             Case{"say \"hi\"", "\"say \"\"hi\"\"\""},
             Case{"\"q\"", "\"\"\"q\"\"\""},
             Case{"it's", "\"it's\""},
             Case{"AND", "\"AND\""},
             Case{"select", "\"select\""},
             Case{"Desc", "\"Desc\""},
             Case{"1abc", "\"1abc\""},
             Case{"_x", "\"_x\""},
             Case{"a.", "\"a.\""},
             Case{"a[01]", "\"a[01]\""},
             Case{"a[1]b", "\"a[1]b\""},
             Case{"x--y", "\"x--y\""},
             Case{"caf\xC3\xA9", "\"caf\xC3\xA9\""},
             Case{"line\nbreak", "\"line\nbreak\""},
         }) {
        SCOPED_TRACE(c.mapped);
        Hmi::MappingVar map;
        map.setAt(Hmi::TextVar("a"), Hmi::TextVar(c.mapped));
        Hmi::TextVar out;
        ASSERT_EQ(engine.ReplaceVarNames(Hmi::TextVar("a > 1 AND b = 'q'"), &map, out), 0u);
        EXPECT_EQ(out.view(), std::string(c.rendered) + " > 1 AND b = 'q'");
        // Parsed again it holds the same structure, over the mapped name.
        Hmi::DynVar names;
        ASSERT_EQ(engine.GetVarNames(out, names), 0u);
        // This is the check that the quoting is sufficient. Without quotes, a-b would read back as
        // a subtraction of two variables instead of as one name.
        EXPECT_EQ(toStrings(names), (std::vector<std::string>{c.mapped, "b"}));
        Hmi::MappingVar values;
        values.setAt(Hmi::TextVar(c.mapped), Hmi::LongVar(2));
        values.setAt(Hmi::TextVar("b"), Hmi::TextVar("q"));
        EXPECT_EQ(engine.EvaluateFilter(out, values), 0u);
    }
}

TEST_F(EngineTest, ReplaceVarNamesKeepsWhatTheMapDoesNotRename) {
    Hmi::MappingVar map;
    map.setAt(Hmi::TextVar("a"), Hmi::TextVar("alpha"));
    map.setAt(Hmi::TextVar("b"), Hmi::LongVar(5));  // not a name: ignored
    map.setAt(Hmi::TextVar("c"), Hmi::TextVar("")); // empty: no rename
    // A name inside an AnyTypeVar counts as a name just as a plain TextVar does, and it is quoted
    // because of its space.
    map.setAt(Hmi::TextVar("d"), Hmi::AnyTypeVar(Hmi::TextVar("de lta")));
    Hmi::TextVar out;
    EXPECT_EQ(engine.ReplaceVarNames(
                  Hmi::TextVar("(a=1 OR b<>2) AND c IS NOT NULL AND d IN (1,2) AND \"e f\" = 0"),
                  &map, out),
              0u);
    // The output is written from the parsed filter and not by editing the text. Spacing is
    // therefore made uniform and <> comes out as !=, also in parts where nothing was renamed.
    EXPECT_EQ(out.view(),
              "(alpha = 1 OR b != 2) AND c IS NOT NULL AND \"de lta\" IN(1, 2) AND \"e f\" = 0");
    EXPECT_EQ(engine.ReplaceVarNames(Hmi::TextVar("a>1"), nullptr, out), 0u);
    EXPECT_EQ(out.view(), "a > 1");
    EXPECT_EQ(engine.cachedCount(), 0u);
}

// A name held in holders of any depth is quoted as the bare name is.
TEST_F(EngineTest, ReplaceVarNamesQuotesANameHeldAtAnyDepth) {
    Hmi::AnyTypeVar const once(Hmi::TextVar("b c"));
    // The cast to the base class keeps the copy constructor from being chosen, which would give
    // another holder of the same depth. The assertion below makes sure that the nesting really
    // took place.
    Hmi::AnyTypeVar const twice(static_cast<Hmi::Variable const&>(once));
    Hmi::AnyTypeVar const thrice(static_cast<Hmi::Variable const&>(twice));
    ASSERT_TRUE(thrice.get()->is<Hmi::AnyTypeVar>()); // holders nest, not copy
    for (Hmi::AnyTypeVar const* held : {&once, &twice, &thrice}) {
        Hmi::MappingVar map;
        map.setAt(Hmi::TextVar("a"), *held);
        Hmi::TextVar out;
        ASSERT_EQ(engine.ReplaceVarNames(Hmi::TextVar("a > 1"), &map, out), 0u);
        EXPECT_EQ(out.view(), "\"b c\" > 1");
    }
}

// A provider that calls back into its engine, with every operation, from
// within GetValue, and then answers 1.
class CallingBackProvider final : public RecordingProvider {
public:
    CallingBackProvider() : RecordingProvider("back") {}
    Hmi::Result GetValue(Hmi::TextVar const&, Hmi::TextVar const&,
                         Hmi::AnyTypeVar& value) override {
        Hmi::TextVar const filter("y = 1");
        Hmi::DynVar list;
        Hmi::TextVar text;
        // The elements of a braced list are evaluated from left to right, so EvaluateFilter is the
        // first operation refused. The test relies on this when it looks at the first trace line.
        inner = {
            engine->EvaluateFilter(filter, Hmi::MappingVar()),
            engine->ParseFilter(filter),
            engine->ParseFilter(filter, static_cast<Hmi::MappingVar const*>(nullptr)),
            engine->ParseFilter(filter, &list),
            engine->GetVarNames(filter, list),
            engine->ReplaceVarNames(filter, nullptr, text),
            engine->ApplyFilter(filter, Hmi::DynVar(), Hmi::DynVar(), list),
            engine->InitFilterCache(Hmi::UIntegerVar(1), Hmi::BitVar(true), Hmi::BitVar(false)),
            engine->SetValueProvider(nullptr),
        };
        value.assign(Hmi::LongVar(1));
        return 0;
    }
    // The owner must set this before the first evaluation, because GetValue uses it without a
    // check.
    QueryEngineComponent* engine = nullptr;
    std::vector<Hmi::Result> inner;
};

// Runs work on a thread of its own and gives false when it does not end in
// time: a deadlocked thread can never be joined, so the test program stops.
bool endsInTime(std::function<void()> work) {
    // The promise is shared with the thread, which is detached, so it stays alive until set_value
    // has finished, even if this function has already returned.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread([work = std::move(work), done] {
        work();
        done->set_value();
    }).detach();
    if (ended.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
        return true;
    }
    ADD_FAILURE() << "the call did not return: deadlocked";
    // _Exit neither flushes streams nor runs destructors, so the failure message is flushed by
    // hand. Returning is no option here, since the stuck work may still refer to local variables
    // of the caller.
    std::fflush(nullptr);
    std::_Exit(1);
}

TEST_F(EngineTest, AProviderCallingBackIntoItsEngineIsRefused) {
    for (std::uint32_t capacity : {0u, 4u}) {
        SCOPED_TRACE(capacity);
        CallingBackProvider provider; // outlives the engine, which holds it
        QueryEngineComponent e{Hmi::TextVar("e")};
        provider.engine = &e;
        ASSERT_EQ(e.SetValueProvider(&provider), 0u);
        e.InitFilterCache(Hmi::UIntegerVar(capacity), Hmi::BitVar(false), Hmi::BitVar(false));
        // This drops the lines of earlier work, so that the count below covers only the refused
        // calls.
        qftest::TraceLog::instance().take();
        Hmi::TraceControl::configure("QueryEngine", 2u);
        // The start value differs from success, so the 0 expected below can only come from the
        // evaluation.
        Hmi::Result outer = 1;
        ASSERT_TRUE(endsInTime(
            [&] { outer = e.EvaluateFilter(Hmi::TextVar("x = 1"), Hmi::MappingVar()); }));
        Hmi::TraceControl::configure("QueryEngine", 0u);
        EXPECT_EQ(outer, 0u); // the provider's value still counts
        // All nine operations must be refused, also those that only read. A refused
        // InitFilterCache or SetValueProvider changes nothing under the evaluation that is still
        // running.
        EXPECT_EQ(provider.inner, std::vector<Hmi::Result>(9, 0x80000000u));
        std::vector<std::string> const lines = qftest::TraceLog::instance().take();
        ASSERT_EQ(lines.size(), 9u);
        EXPECT_EQ(lines.front(),
                  "QueryEngine 2: EvaluateFilter refused: a value provider of this engine called "
                  "it back on the same thread, which would wait for the engine's own lock");
        // Outside the provider's call the engine serves the same thread again.
        EXPECT_EQ(e.ParseFilter(Hmi::TextVar("y = 1")), 0u);
        EXPECT_EQ(e.SetValueProvider(nullptr), 0u);
    }
}

TEST_F(EngineTest, EntryTracesAtLevelFive) {
    qftest::TraceLog::instance().take();
    Hmi::TraceControl::configure("QueryEngine", 5u);
    // Here the clear flag is true and the mode flag false, so the trace line would show it if the
    // two were swapped.
    init(3, true, false);
    parse("a > 1");
    evaluate("a > 1", longs({{"a", 2}}));
    Hmi::DynVar names;
    engine.GetVarNames(Hmi::TextVar("a > 1"), names);
    Hmi::TextVar out;
    engine.ReplaceVarNames(Hmi::TextVar("a > 1"), nullptr, out);
    Hmi::DynVar results;
    engine.ApplyFilter(Hmi::TextVar("a > 1"), Hmi::DynVar(), Hmi::DynVar(), results);
    engine.SetValueProvider(nullptr);
    // At level 4 the parse of b > 1 must leave no line. SetValueProvider, called just before at
    // level 5, writes no entry trace either, so six lines remain.
    Hmi::TraceControl::configure("QueryEngine", 4u);
    parse("b > 1");
    // The trace level is set through a static call and outlasts the fixture, so it is put back
    // before other tests run.
    Hmi::TraceControl::configure("QueryEngine", 0u);
    std::vector<std::string> const lines = qftest::TraceLog::instance().take();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "QueryEngine 5: Called InitFilterCache(3, true, false)",
                         "QueryEngine 5: Called ParseFilter(\"a > 1\")",
                         "QueryEngine 5: Called EvaluateFilter(\"a > 1\")",
                         "QueryEngine 5: Called GetVarNames(\"a > 1\")",
                         "QueryEngine 5: Called ReplaceVarNames(\"a > 1\")",
                         "QueryEngine 5: Called ApplyFilter(\"a > 1\")",
                     }));
}

} // namespace
