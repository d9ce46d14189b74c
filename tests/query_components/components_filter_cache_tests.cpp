// The filter cache on its own, with a stand-in filter whose last-use time the
// test sets, so that least-recently-used eviction and its ties are exact
// rather than bound to the clock's whole seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "query_components/filter_cache.h"

namespace {

// Records its destruction in a shared log.
class FakeFilter {
public:
    // The text is stored behind "SELECT * WHERE ", which is 15 characters long, so substr(15) in
    // the destructor and in order() gives back the bare text used as the key.
    FakeFilter(std::string text, std::int64_t use, std::vector<std::string>* destroyed)
        : m_text("SELECT * WHERE " + std::move(text)), m_use(use), m_destroyed(destroyed) {}
    // The log must outlive the filter, because the destructor writes to it through a plain
    // pointer.
    ~FakeFilter() { m_destroyed->push_back(m_text.substr(15)); }

    std::int64_t lastUse() const { return m_use; }
    std::string const& queryText() const { return m_text; }
    // Lets a test change the last use of a filter that the cache already holds.
    void setUse(std::int64_t use) { m_use = use; }

private:
    std::string m_text;
    std::int64_t m_use;
    std::vector<std::string>* m_destroyed;
};

using Cache = Hmi::QF::FilterCache<FakeFilter>;

class FilterCacheTest : public ::testing::Test {
protected:
    // Inserts a filter for text with the given last use; true when taken.
    bool put(std::string const& text, std::int64_t use = 0) {
        // insert hands back a filter it does not take, so a null result means the cache now owns
        // it. A refused filter dies when this function returns and is then logged in destroyed as
        // well.
        auto refused = cache.insert(text, std::make_unique<FakeFilter>(text, use, &destroyed));
        return refused == nullptr;
    }
    // Answers in the order of the candidates, not of the cache, so expected lists follow the
    // argument.
    std::vector<std::string> held(std::vector<std::string> const& candidates) const {
        std::vector<std::string> out;
        for (auto const& c : candidates) {
            if (cache.find(c) != nullptr) {
                out.push_back(c);
            }
        }
        return out;
    }
    // The cache's own record of insertions, oldest first, as bare texts.
    std::vector<std::string> order() const {
        std::vector<std::string> out;
        for (FakeFilter const* f : cache.insertionOrder()) {
            out.push_back(f->queryText().substr(15));
        }
        return out;
    }

    // Declared before the cache and therefore destroyed after it: filters still cached at the end
    // of a test log their destruction here.
    std::vector<std::string> destroyed;
    Cache cache;
};

TEST_F(FilterCacheTest, CapacityZeroRefusesAndFindsNothing) {
    // init has not been called, so this is the state of a newly made cache, which has no room.
    auto filter = std::make_unique<FakeFilter>("a > 1", 0, &destroyed);
    FakeFilter* raw = filter.get();
    auto back = cache.insert("a > 1", std::move(filter));
    EXPECT_EQ(back.get(), raw); // the caller keeps it
    EXPECT_EQ(cache.size(), 0u);
    // Checked while back still holds the filter; once back goes out of scope the log gets its
    // entry.
    EXPECT_TRUE(destroyed.empty());
}

TEST_F(FilterCacheTest, KeysAreTheExactText) {
    cache.init(4, false, false);
    ASSERT_TRUE(put("a > 1"));
    EXPECT_NE(cache.find("a > 1"), nullptr);
    // The misses differ from the key in case, in a trailing blank and in inner blanks, so no
    // normalising of the text may creep into the lookup.
    EXPECT_EQ(cache.find("A > 1"), nullptr);
    EXPECT_EQ(cache.find("a > 1 "), nullptr);
    EXPECT_EQ(cache.find("a>1"), nullptr);
}

TEST_F(FilterCacheTest, OldestInsertedLeavesFirst) {
    cache.init(2, false, false);
    put("f1");
    put("f2");
    // Capacity is 2, so the third insertion pushes out f1.
    put("f3");
    EXPECT_EQ(destroyed, (std::vector<std::string>{"f1"}));
    EXPECT_EQ(held({"f1", "f2", "f3"}), (std::vector<std::string>{"f2", "f3"}));
    EXPECT_EQ(order(), (std::vector<std::string>{"f2", "f3"}));
    // Use does not matter in this mode.
    cache.find("f2")->setUse(100);
    // f2 has the latest use, 100 against 0 for f3, and still leaves because it is now the oldest
    // inserted.
    put("f4");
    EXPECT_EQ(held({"f2", "f3", "f4"}), (std::vector<std::string>{"f3", "f4"}));
}

TEST_F(FilterCacheTest, LeastRecentlyUsedLeavesFirstAndTiesGoToTheOldest) {
    cache.init(3, false, true);
    put("f1", 10);
    put("f2", 5);
    put("f3", 7);
    EXPECT_TRUE(cache.insertionOrder().empty()); // kept only in the other mode
    // The uses held are 10, 5 and 7, so f2 with 5 makes room. That leaves 10, 7 and 7 for the tie
    // below.
    put("f4", 7);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"f2"}));
    // f3 and f4 share the smallest time: the one inserted first goes.
    put("f5", 20);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"f2", "f3"}));
    EXPECT_EQ(held({"f1", "f4", "f5"}), (std::vector<std::string>{"f1", "f4", "f5"}));
}

// InitFilterCache on a cache of f1, f2, f3 (inserted in that order, f2 used
// last, f1 longest ago).
struct InitCase {
    char const* name;
    // Mode of the first init; where it differs from byLastUse, the second init is a mode change,
    // which empties the cache even when the capacity grows.
    bool startByLastUse;
    std::uint32_t capacity;
    bool clearCache;
    bool byLastUse;
    // Listed in insertion order, because it is compared with order() as well as with held().
    std::vector<std::string> kept;
};

class FilterCacheInit : public FilterCacheTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(FilterCacheInit, ShrinksOrClears) {
    InitCase const& c = GetParam();
    cache.init(3, false, c.startByLastUse);
    // The newest insertion is f3 and the latest use is f2's, so shrinking to one filter leaves a
    // different survivor in each mode.
    put("f1", 1);
    put("f2", 9);
    put("f3", 5);
    cache.init(c.capacity, c.clearCache, c.byLastUse);
    EXPECT_EQ(held({"f1", "f2", "f3"}), c.kept);
    EXPECT_EQ(cache.size(), c.kept.size());
    EXPECT_EQ(destroyed.size(), 3 - c.kept.size()); // nothing left behind or leaked
    EXPECT_EQ(cache.evictByLastUse(), c.byLastUse);
    // In last-use mode the insertion order is not kept, so there is nothing to compare.
    if (!c.byLastUse) {
        EXPECT_EQ(order(), c.kept);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterCacheInit,
    ::testing::Values(InitCase{"OldestModeShrinksToTheNewest", false, 1, false, false, {"f3"}},
                      InitCase{"LastUseModeShrinksToTheMostRecent", true, 1, false, true, {"f2"}},
                      InitCase{"GrowingKeepsAll", false, 10, false, false, {"f1", "f2", "f3"}},
                      InitCase{"ClearEmpties", false, 10, true, false, {}},
                      InitCase{"ModeChangeToLastUseEmpties", false, 10, false, true, {}},
                      InitCase{"ModeChangeToOldestEmpties", true, 10, false, false, {}},
                      InitCase{"CapacityZeroDestroysAll", false, 0, false, false, {}},
                      InitCase{"CapacityZeroInLastUseMode", true, 0, false, true, {}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(FilterCacheTest, ModeChangeLeavesAWorkingOrder) {
    cache.init(2, false, true);
    put("f1");
    put("f2");
    // The change of mode drops f1 and f2. The order must start afresh: with room for two, f3 is
    // the one that f5 pushes out.
    cache.init(2, false, false);
    put("f3");
    put("f4");
    put("f5");
    EXPECT_EQ(order(), (std::vector<std::string>{"f4", "f5"}));
    EXPECT_EQ(held({"f1", "f2", "f3", "f4", "f5"}), (std::vector<std::string>{"f4", "f5"}));
}

TEST_F(FilterCacheTest, EraseKeepsTheOrderInStep) {
    cache.init(2, false, false);
    put("f1");
    put("f2");
    // If f1 stayed in the order after leaving the cache, a later eviction would pick a filter that
    // is gone. Here f3 fits beside f2, and f4 then evicts f2.
    cache.erase("f1");
    EXPECT_EQ(order(), (std::vector<std::string>{"f2"}));
    put("f3");
    put("f4");
    EXPECT_EQ(held({"f1", "f2", "f3", "f4"}), (std::vector<std::string>{"f3", "f4"}));
}

TEST_F(FilterCacheTest, DestructionDestroysEveryFilter) {
    {
        Cache local;
        local.init(5, false, false);
        local.insert("x", std::make_unique<FakeFilter>("x", 0, &destroyed));
        local.insert("y", std::make_unique<FakeFilter>("y", 0, &destroyed));
    }
    // The order in which the cache destroys its filters is not part of the test, so the log is
    // sorted first.
    std::sort(destroyed.begin(), destroyed.end());
    EXPECT_EQ(destroyed, (std::vector<std::string>{"x", "y"}));
}

} // namespace
