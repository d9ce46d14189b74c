// Evaluation and delivery of answers and updates: the entry table of
// Evaluate driven through a real cache, empty answers and updates, the sink
// operation per kind, key and ORDER BY order, sets held back behind their
// predecessor, missing sets, and the alarm dump.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "evaluation/query_select.h"
#include "plugin_core/trace_channels.h"
#include "qftest/traces.h"
#include "support/checked_harness.h"

namespace qftest {
namespace {

using Entry = std::pair<std::int64_t, RowChangeReason>;
constexpr RowChangeReason ADD = RowChangeReason::Add;
constexpr RowChangeReason MODIFY = RowChangeReason::Modify;
constexpr RowChangeReason REMOVE = RowChangeReason::Remove;

// One change of row 1 under "SELECT a WHERE b > 0" (a selected, b used by the
// WHERE only, c unused) and the entries its update must hold, with the value
// of a in each delivered row.
struct ChangeCase {
    char const* name;
    // Without it key 1 is left out of the first batch, so the later put is an insert and can only
    // give an ADD.
    std::optional<Cells> before; // none: the row does not exist
    std::optional<Cells> after;  // none: the row is removed
    // Pairs of reason and value of a, in the order they must be delivered. An empty list means
    // that no delivery may arrive at all, not that an update without entries arrives.
    std::vector<std::pair<RowChangeReason, std::int64_t>> expected;
};

// Each case runs on its own cache and client in three steps: a batch builds the state before, the
// subscription's answer is thrown away, and a second batch makes the one change. What the sink
// then holds can only come from that change.
TEST(ProcessorDelivery, EachChangeAppendsTheEntriesOfItsCase) {
    // The cells are a, b, c. Going from {1, 1, 0} to {2, 0, 0} makes b > 0 false while a changes,
    // so a MODIFY with the new a comes first and the REMOVE follows, both showing 2. If b alone
    // drops to 0, only the REMOVE is left. A removed row is delivered with its last stored values,
    // hence REMOVE with 4.
    std::vector<ChangeCase> const cases = {
        {"matching row, selected column changed", Cells{1, 1, 0}, Cells{2, 1, 0}, {{MODIFY, 2}}},
        {"matching row, only the WHERE column changed", Cells{1, 1, 0}, Cells{1, 2, 0}, {}},
        {"matching row, only an unused column changed", Cells{1, 1, 0}, Cells{1, 1, 5}, {}},
        {"replaced by an equal row", Cells{1, 1, 0}, Cells{1, 1, 0}, {}},
        {"leaves the result with a selected change",
         Cells{1, 1, 0},
         Cells{2, 0, 0},
         {{MODIFY, 2}, {REMOVE, 2}}},
        {"leaves the result, selected unchanged", Cells{1, 1, 0}, Cells{1, 0, 0}, {{REMOVE, 1}}},
        {"enters the result", Cells{1, 0, 0}, Cells{3, 1, 0}, {{ADD, 3}}},
        {"stays out of the result", Cells{1, 0, 0}, Cells{2, 0, 0}, {}},
        {"a NULL condition value does not match",
         Cells{1, 1, 0},
         Cells{1, std::nullopt, 0},
         {{REMOVE, 1}}},
        {"matching row removed", Cells{4, 1, 0}, std::nullopt, {{REMOVE, 4}}},
        {"other row removed", Cells{4, 0, 0}, std::nullopt, {}},
        {"matching row added", std::nullopt, Cells{5, 1, 0}, {{ADD, 5}}},
        {"other row added", std::nullopt, Cells{5, 0, 0}, {}},
    };
    for (auto const& cc : cases) {
        SCOPED_TRACE(cc.name);
        TestCache cache;
        cache.batch([&] {
            cache.put(9, {0, 0, 0}); // never matches: the table is not empty
            if (cc.before) {
                cache.put(1, *cc.before);
            }
        });
        TestClient client;
        ASSERT_EQ(client.subscribe(cache, "SELECT a WHERE b > 0"), 0u);
        // Drops the answer to the subscription, so that the count of deliveries below covers the
        // update alone.
        client.sink->clear();

        cache.batch([&] {
            if (cc.after) {
                cache.put(1, *cc.after);
            } else {
                // Both cases without an after have a before, so the key removed here is always a
                // stored one.
                cache.remove(1);
            }
        });
        auto const got = client.sink->deliveries();
        // An empty update still has its context prepared and sent, but the sink must see nothing.
        // The continue is needed because the checks below read got[0].
        if (cc.expected.empty()) {
            EXPECT_TRUE(got.empty()) << "an empty update is not delivered";
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].kind, Kind::Update);
        std::vector<std::pair<RowChangeReason, std::int64_t>> seen;
        for (auto const& p : got[0].pairs) {
            EXPECT_EQ(p.key(), 1);
            // Column 0 is a. A NULL would show up as -1, a value that no case expects, so it fails
            // the comparison instead of passing unnoticed.
            seen.emplace_back(p.reason, cellOf(p.row.get(), 0).value_or(-1));
        }
        EXPECT_EQ(seen, cc.expected);
        // Nothing may stay queued behind a set that has been delivered.
        EXPECT_EQ(client.impl->PendingCount(), 0u);
    }
}

// A replacement counts by its change flags: a flagged column, a flag missing
// (no flags, or fewer than the columns) or one past the first 64 columns all
// count; flags that clear every column the query uses drop the change.
TEST(ProcessorDelivery, ChangeFlagsDecideWhetherAReplacementCounts) {
    // Seventy columns, c0 to c69, so that queries can use indexes on both sides of 64.
    std::vector<std::string> names;
    for (int i = 0; i < 70; ++i) {
        names.push_back("c" + std::to_string(i));
    }
    struct FlagCase {
        char const* name;
        char const* query; // selects one column, filters on another
        // Both indexes must name the same columns as the query text, because the rows are filled
        // by index and not by name.
        std::uint32_t selected;
        std::uint32_t filtered;
        // None is passed to Evaluate as a null pointer, while an empty ChangedColumns is passed as
        // a pointer to a list without flags. Both must count as changed.
        std::optional<ChangedColumns> flags; // none: no flags at all
        bool modified;
    };
    // With ChangedColumns{false} the flag of c1 is missing, so the change is looked at, but the
    // row matches before and after and c0 is flagged as unchanged: no entry. With 66 flags, index
    // 65 is the last one present and 69 is missing, so the selected c69 counts as changed and a
    // MODIFY follows.
    std::vector<FlagCase> const cases = {
        {"no flags", "SELECT c0 WHERE c1 > 0", 0, 1, std::nullopt, true},
        {"empty flags", "SELECT c0 WHERE c1 > 0", 0, 1, ChangedColumns{}, true},
        {"selected column flagged", "SELECT c0 WHERE c1 > 0", 0, 1, ChangedColumns{true}, true},
        {"selected unflagged, filter flag missing", "SELECT c0 WHERE c1 > 0", 0, 1,
         ChangedColumns{false}, false},
        {"only an unused column flagged", "SELECT c0 WHERE c1 > 0", 0, 1,
         ChangedColumns{false, false, true}, false},
        {"past 64, selected column flagged", "SELECT c69 WHERE c65 > 0", 69, 65,
         [] {
             ChangedColumns flags(70, false);
             flags[69] = true;
             return flags;
         }(),
         true},
        {"past 64, only the filter flagged", "SELECT c69 WHERE c65 > 0", 69, 65,
         [] {
             // Only the filter column is flagged. Its value is 1 in both rows, so the row stays in
             // the result, and the selected column is not flagged: nothing is delivered.
             ChangedColumns flags(70, false);
             flags[65] = true;
             return flags;
         }(),
         false},
        {"past 64, selected flag missing", "SELECT c69 WHERE c65 > 0", 69, 65,
         ChangedColumns(66, false), true},
        {"past 64, nothing flagged", "SELECT c69 WHERE c65 > 0", 69, 65, ChangedColumns(70, false),
         false},
    };
    for (auto const& fc : cases) {
        SCOPED_TRACE(fc.name);
        // The table stays empty. The rows below go straight to the callback, so the flags are
        // exactly those of the case and not ones worked out by the cache.
        TestCache cache(names);
        TestClient client;
        ASSERT_EQ(client.subscribe(cache, fc.query), 0u);
        client.sink->clear();
        // Builds a row with key 1 outside any batch. The filter column is set to 1, so the WHERE
        // holds for both rows and no ADD or REMOVE can arise.
        auto rowWith = [&](std::int64_t selectedValue) {
            CHmiQIPtr<IDataRow> row;
            EXPECT_EQ(cache.feed->GetEmptyDataRow(Hmi::LongVar(1), &row), 0u);
            row->SetColumnValue(fc.selected, Hmi::LongVar(selectedValue));
            row->SetColumnValue(fc.filtered, Hmi::LongVar(1));
            return row;
        };
        // The selected value differs, 1 against 2, in every case. The cases that expect no update
        // therefore show that a cleared flag outweighs a difference in the values.
        CHmiQIPtr<IDataRow> const before = rowWith(1);
        CHmiQIPtr<IDataRow> const after = rowWith(2);
        // The three calls must come in this order: PrepareUpdate opens a result set and returns
        // its context number, Evaluate appends to the set of that number, and Send closes and
        // delivers it.
        std::uint32_t const context = client.callback->PrepareUpdate();
        client.callback->Evaluate(before.get(), after.get(), fc.flags ? &*fc.flags : nullptr,
                                  context);
        // Send reports success for an empty set too, so the return value does not tell whether
        // anything was delivered. The count of deliveries does.
        ASSERT_EQ(client.callback->Send(context), 0u);
        auto const got = client.sink->deliveries();
        ASSERT_EQ(got.size(), fc.modified ? 1u : 0u);
        if (fc.modified) {
            EXPECT_EQ(got[0].entries(), (std::vector<Entry>{{1, MODIFY}}));
        }
    }
}

// The query reads no column, so a replacement can never count as a change, yet rows still enter
// and leave the result. Key 2 is added and removed within one batch, and both entries are
// delivered; they do not cancel each other out.
TEST(ProcessorDelivery, QueryWithoutColumnsStillListsEveryRow) {
    TestCache cache;
    cache.batch([&] { cache.put(1, {1, 1, 1}); });
    TestClient client;
    ASSERT_EQ(client.subscribe(cache, "SELECT 1"), 0u);
    cache.batch([&] {
        cache.put(2, {2, 2, 2});
        cache.put(1, {5, 5, 5}); // touches no column the query uses
        cache.remove(2);
    });
    auto const got = client.sink->deliveries();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].entries(), (std::vector<Entry>{{1, ADD}}));
    EXPECT_EQ(got[1].entries(), (std::vector<Entry>{{2, ADD}, {2, REMOVE}}));
}

// The rows are put in the order 3, 1, 2, but without ORDER BY the answers list them by key.
TEST(ProcessorDelivery, AnswersGoToTheOperationOfTheRequest) {
    TestCache cache;
    cache.batch([&] {
        cache.put(3, {3, 1, 0});
        cache.put(1, {1, 1, 0});
        cache.put(2, {2, 1, 0});
    });
    // All four requests must use the same client, because the link made by the subscription is
    // what turns the last read into a subscription answer.
    TestClient client;
    ASSERT_EQ(client.read(cache, "SELECT a"), 0u);
    ASSERT_EQ(client.read(cache, "SELECT a WHERE a > 5"), 0u); // empty, still delivered
    ASSERT_EQ(client.subscribe(cache, "SELECT a WHERE a > 5"), 0u);
    ASSERT_EQ(client.read(cache, "SELECT a"), 0u); // linked: a subscription answer
    auto const got = client.sink->deliveries();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].kind, Kind::Read);
    EXPECT_EQ(got[0].entries(), (std::vector<Entry>{{1, ADD}, {2, ADD}, {3, ADD}}));
    EXPECT_EQ(got[1].kind, Kind::Read);
    EXPECT_TRUE(got[1].pairs.empty());
    EXPECT_EQ(got[2].kind, Kind::Answer);
    EXPECT_TRUE(got[2].pairs.empty());
    EXPECT_EQ(got[3].kind, Kind::Answer);
    EXPECT_EQ(got[3].keys(), (std::vector<std::int64_t>{1, 2, 3}));
}

// Whether the query's ORDER BY comparison of rows is built: it tells two
// rows that differ in the ORDER BY column apart.
bool rowComparisonAvailable() {
    TestCache cache({"a"});
    Hmi::QF::QuerySelect query;
    Hmi::DynVar columns;
    CHmiQIPtr<IDataColumns> header;
    cache.feed->GetDataSetHeader(&header);
    // A result other than 0 means that the query was not accepted, which here counts as no
    // comparison being available.
    if (query.ParseQuery(Hmi::TextVar("SELECT a ORDER BY a"), header.get(), columns) != 0) {
        return false;
    }
    CHmiQIPtr<IDataRow> low;
    CHmiQIPtr<IDataRow> high;
    cache.feed->GetEmptyDataRow(Hmi::LongVar(1), &low);
    cache.feed->GetEmptyDataRow(Hmi::LongVar(2), &high);
    low->SetColumnValue(0, Hmi::LongVar(1));
    high->SetColumnValue(0, Hmi::LongVar(2));
    // Starts at 0 so that a CompareRows that returns 0 without setting a verdict is not taken for
    // a working one. Only a negative verdict, low before high, counts.
    std::int32_t verdict = 0;
    return query.CompareRows(low.get(), high.get(), 0, verdict) == 0 && verdict < 0;
}

TEST(ProcessorDelivery, OrderBySortsStablyAnswersAndUpdates) {
    if (!rowComparisonAvailable()) {
        GTEST_SKIP()
            << "the ORDER BY comparison of rows (QuerySelect::CompareRows) is not built yet";
    }
    // b values by key: ties 1/3 and 2/5, NULL at 4.
    struct OrderCase {
        char const* query;
        std::vector<std::int64_t> answer;
        std::vector<std::int64_t> update;
    };
    // By b the keys are 4 (NULL), 2 and 5 (1), 1 and 3 (2). Ascending puts NULL first and gives 4,
    // 2, 5, 1, 3. DESC turns the groups round but not the ties, so it gives 1, 3, 2, 5, 4 and not
    // the ascending list read backwards.
    std::vector<OrderCase> const cases = {
        {"SELECT a ORDER BY b", {4, 2, 5, 1, 3}, {8, 7, 6}},
        {"SELECT a ORDER BY b DESC", {1, 3, 2, 5, 4}, {6, 7, 8}},
        {"SELECT a ORDER BY c, b", {4, 2, 5, 1, 3}, {8, 7, 6}}, // c all equal: b decides
    };
    for (auto const& oc : cases) {
        SCOPED_TRACE(oc.query);
        TestCache cache;
        cache.batch([&] {
            cache.put(1, {0, 2, 0});
            cache.put(2, {0, 1, 0});
            cache.put(3, {0, 2, 0});
            cache.put(4, {0, std::nullopt, 0});
            cache.put(5, {0, 1, 0});
        });
        TestClient client;
        ASSERT_EQ(client.subscribe(cache, oc.query), 0u);
        // The new b values fall, 30, 20, 10, while the keys rise, so the ascending queries must
        // reorder the update and the DESC one must leave it as it is. An update is sorted by
        // itself and holds only these three rows, with no places relative to the answer.
        cache.batch([&] {
            cache.put(6, {0, 30, 0});
            cache.put(7, {0, 20, 0});
            cache.put(8, {0, 10, 0});
        });
        auto const got = client.sink->deliveries();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].keys(), oc.answer);
        EXPECT_EQ(got[1].keys(), oc.update);
    }
}

TEST(ProcessorDelivery, ChangesOfOneKeyKeepTheirOrderInASortedUpdate) {
    if (!rowComparisonAvailable()) {
        GTEST_SKIP()
            << "the ORDER BY comparison of rows (QuerySelect::CompareRows) is not built yet";
    }
    TestCache cache;
    cache.batch([&] {
        cache.put(1, {5, 0, 0});
        cache.put(2, {6, 0, 0});
    });
    TestClient client;
    ASSERT_EQ(client.subscribe(cache, "SELECT a ORDER BY a"), 0u);
    // Key 1 leaves and comes back with a smaller a; key 2 is replaced twice.
    cache.batch([&] {
        // The entries arise with a = 5 (REMOVE 1), 4 (ADD 3), 9 (MODIFY 2), 1 (ADD 1) and 2
        // (MODIFY 2). Sorting by a alone would put the ADD of key 1 before its REMOVE and the
        // newer value of key 2 before the older one.
        cache.remove(1);
        cache.put(3, {4, 0, 0});
        cache.put(2, {9, 0, 0});
        cache.put(1, {1, 0, 0});
        cache.put(2, {2, 0, 0});
    });
    auto const got = client.sink->deliveries();
    ASSERT_EQ(got.size(), 2u);
    // Sorted stably by each entry's row (ADD 1, MODIFY 2, ADD 3, REMOVE 1,
    // MODIFY 2), then each key's entries go back, in their own order, into
    // the places that key holds.
    EXPECT_EQ(got[1].entries(),
              (std::vector<Entry>{{1, REMOVE}, {2, MODIFY}, {3, ADD}, {1, ADD}, {2, MODIFY}}));
    // This is why each key's entries keep their own order: a client that applied the plain sorted
    // list would delete key 1 last and end with 9 for key 2.
    Rows const expected{{1, Cells{1}}, {2, Cells{2}}, {3, Cells{4}}};
    Rows view;
    applyDeliveries(view, got, client.columns());
    EXPECT_EQ(view, expected);
}

// Keys 10 to 39 added with prio (40 - key) / 2, stably sorted by prio.
std::vector<Entry> manyKeysSorted() {
    std::vector<std::pair<std::int64_t, std::int64_t>> byPrio; // prio, key
    for (std::int64_t k = 10; k < 40; ++k) {
        // Integer division makes pairs: key 39 gets 0, keys 38 and 37 get 1, and so on up to key
        // 10 with 15.
        byPrio.emplace_back((40 - k) / 2, k);
    }
    // Compares prio alone, so equal ones stay in the order they were added. The result starts 39,
    // 37, 38, 35, 36 and ends 11, 12, 10.
    std::stable_sort(byPrio.begin(), byPrio.end(),
                     [](auto const& a, auto const& b) { return a.first < b.first; });
    std::vector<Entry> entries;
    for (auto const& [prio, key] : byPrio) {
        entries.push_back({key, ADD});
    }
    return entries;
}

// Keys 10 to 29 added with prio 30 - key, then key 15 given prio 0: sorted,
// key 15's entries take the first place (its MODIFY's) and that of its ADD,
// in their own order.
std::vector<Entry> manyKeysOneTwiceSorted() {
    std::vector<Entry> entries{{15, ADD}};
    // Falling keys mean rising prio, from 1 for key 29 to 20 for key 10. Key 15 is met again at
    // prio 15, the place of its ADD, and the MODIFY goes there because the ADD already stands at
    // the front. That makes 21 entries for 20 keys.
    for (std::int64_t k = 29; k >= 10; --k) {
        entries.push_back({k, k == 15 ? MODIFY : ADD});
    }
    return entries;
}

// With one entry per key the order is the stable sort's; several entries of
// one key keep their own order and take the places the sort gives that key.
TEST(ProcessorDelivery, ASortedUpdateIsTheStableSortWithEachKeyInItsOwnOrder) {
    if (!rowComparisonAvailable()) {
        GTEST_SKIP()
            << "the ORDER BY comparison of rows (QuerySelect::CompareRows) is not built yet";
    }
    struct OrderCase {
        char const* name;
        // Runs inside a single batch, so all its changes end up in one update.
        std::function<void(TestCache&)> changes; // cells: area, prio
        std::vector<Entry> expected;
    };
    std::vector<OrderCase> const cases = {
        {"added twice, one removed",
         [](TestCache& c) {
             // All three entries have prio 1, the REMOVE included, so the sort leaves them in the
             // order of the changes.
             c.put(6, {1, 1});
             c.put(7, {1, 1});
             c.remove(6);
         },
         {{6, ADD}, {7, ADD}, {6, REMOVE}}},
        {"already in order",
         [](TestCache& c) {
             c.put(6, {1, 1});
             c.put(7, {1, 5});
             c.put(6, {1, 9});
         },
         {{6, ADD}, {7, ADD}, {6, MODIFY}}},
        {"one entry per key",
         [](TestCache& c) {
             c.put(8, {1, 3});
             c.put(6, {1, 2});
             c.put(7, {1, 1});
         },
         {{7, ADD}, {6, ADD}, {8, ADD}}},
        {"a key's later entry sorts first",
         [](TestCache& c) {
             // The sort alone gives MODIFY 6 (1), ADD 7 (5), ADD 6 (9). Key 6 holds the first and
             // third places and fills them with its ADD, then its MODIFY.
             c.put(6, {1, 9});
             c.put(7, {1, 5});
             c.put(6, {1, 1});
         },
         {{6, ADD}, {7, ADD}, {6, MODIFY}}},
        {"ties keep the order of their changes",
         [](TestCache& c) {
             // Prio 1 belongs to keys 6 and 9, prio 2 to keys 8 and 7. Key 8 stays before key 7
             // because it was put first, so the key itself does not break a tie.
             c.put(8, {1, 2});
             c.put(6, {1, 1});
             c.put(7, {1, 2});
             c.put(9, {1, 1});
         },
         {{6, ADD}, {9, ADD}, {8, ADD}, {7, ADD}}},
        {"many keys, pairs of equal prio in falling order",
         [](TestCache& c) {
             for (std::int64_t k = 10; k < 40; ++k) {
                 c.put(k, {1, (40 - k) / 2});
             }
         },
         manyKeysSorted()},
        {"many keys, one of them twice",
         [](TestCache& c) {
             for (std::int64_t k = 10; k < 30; ++k) {
                 c.put(k, {1, 30 - k});
             }
             // Key 15 is already stored by the loop above, so this put is a replacement and gives
             // a MODIFY, not a second ADD.
             c.put(15, {1, 0});
         },
         manyKeysOneTwiceSorted()},
    };
    for (auto const& oc : cases) {
        SCOPED_TRACE(oc.name);
        // The area is 1 in every row, so each put matches the WHERE. As prio is both selected and
        // sorted by, each change of it gives an entry.
        TestCache cache({"area", "prio"});
        TestClient client;
        ASSERT_EQ(client.subscribe(cache, "SELECT prio WHERE area = 1 ORDER BY prio"), 0u);
        cache.batch([&] { oc.changes(cache); });
        auto const got = client.sink->deliveries();
        // The first delivery is the answer for the table while it was still empty; the second is
        // the update under test.
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1].entries(), oc.expected);
    }
}

TEST(ProcessorDelivery, ASinkThatKeepsASetKeepsItAlive) {
    TestCache cache;
    cache.batch([&] { cache.put(1, {1, 1, 1}); });
    TestClient client;
    // Has to be switched on before the requests, so that the sink holds on to the set of the read
    // and that of the subscription.
    client.sink->keepSets(true);
    ASSERT_EQ(client.read(cache, "SELECT a"), 0u);
    ASSERT_EQ(client.subscribe(cache, "SELECT a"), 0u);
    auto const kept = client.sink->keptSets();
    ASSERT_EQ(kept.size(), 2u);
    // By now both requests have returned, so only the references that were kept can hold the sets.
    // Their count and the row's key must still be readable.
    for (auto const& set : kept) {
        EXPECT_EQ(set->GetCount(), 1u);
        EXPECT_EQ(keyOf(set->Begin().Current()->first.get()), 1);
    }
}

// A subscribed processor whose contexts are driven directly, each filled
// with one matching row whose key is the context number.
class HeldBackSets : public ::testing::Test {
protected:
    // The subscription links the client and delivers its answer first, so the contexts prepared
    // later belong to updates. A failed assertion here keeps the test body from running.
    void SetUp() override { ASSERT_EQ(client.subscribe(cache, "SELECT a"), 0u); }

    // Leaves the set filled but not sent; the test decides when to call Send. As the key equals
    // the context number, the keys that reach the sink show the order in which the sets were
    // delivered.
    std::uint32_t prepareFilled() {
        std::uint32_t const context = client.callback->PrepareUpdate();
        CHmiQIPtr<IDataRow> row;
        EXPECT_EQ(cache.feed->GetEmptyDataRow(Hmi::LongVar(std::int64_t(context)), &row), 0u);
        row->SetColumnValue(0, Hmi::LongVar(1));
        ChangedColumns const changed(3, true);
        // No row before and a matching row after make this an ADD, so the set is not empty and
        // must be delivered.
        client.callback->Evaluate(nullptr, row.get(), &changed, context);
        return context;
    }
    // Leaves out the answer from SetUp. Each update holds one row, so its first key stands for the
    // whole set.
    std::vector<std::int64_t> updateOrder() {
        std::vector<std::int64_t> out;
        for (auto const& d : client.sink->deliveries()) {
            if (d.kind == Kind::Update) {
                out.push_back(d.keys().at(0));
            }
        }
        return out;
    }

    // Declared before the client and so destroyed after it, which keeps the table alive for as
    // long as the subscribed client exists.
    TestCache cache;
    TestClient client;
};

TEST_F(HeldBackSets, ASetWaitsForItsPredecessor) {
    // The names five and six only tell the sets apart; the checks use the numbers that
    // PrepareUpdate returned. What matters is that five is prepared before six.
    std::uint32_t const five = prepareFilled();
    std::uint32_t const six = prepareFilled();
    ScopedTraces traces("QueryProcessor", 5);
    // The set is accepted with 0 although it cannot go out yet: a caller does not learn from Send
    // that its set was held back.
    EXPECT_EQ(client.callback->Send(six), 0u);
    EXPECT_TRUE(updateOrder().empty());
    // One call delivers two sets: five itself, then the waiting six.
    EXPECT_EQ(client.callback->Send(five), 0u);
    EXPECT_EQ(updateOrder(), (std::vector<std::int64_t>{five, six}));
    std::vector<std::pair<std::string, std::uint32_t>> written;
    for (auto const& m : traces.messages()) {
        // Other channels may write as well; only the messages of this one are compared.
        if (m.channel == "QueryProcessor") {
            written.emplace_back(m.text, m.levelAndFlags);
        }
    }
    EXPECT_EQ(
        written,
        (std::vector<std::pair<std::string, std::uint32_t>>{
            {"Send - ResultSet for Context " + std::to_string(six) + " is waiting for previous one",
             5u},
            {"Send - Handle ready ResultSet that are waiting for Context " + std::to_string(five),
             5u}}));
}

TEST_F(HeldBackSets, WaitingSetsFollowInTheOrderTheyWereQueued) {
    std::uint32_t const four = prepareFilled();
    std::uint32_t const five = prepareFilled();
    std::uint32_t const six = prepareFilled();
    // Six is queued before five, and both wait because four has not been sent.
    EXPECT_EQ(client.callback->Send(six), 0u);
    EXPECT_EQ(client.callback->Send(five), 0u);
    EXPECT_TRUE(updateOrder().empty());
    EXPECT_EQ(client.callback->Send(four), 0u);
    // Sending four empties the whole queue in the order of the Send calls. Six therefore comes
    // before five, although five was prepared earlier.
    EXPECT_EQ(updateOrder(), (std::vector<std::int64_t>{four, six, five}));
    EXPECT_EQ(client.impl->PendingCount(), 0u);
}

TEST_F(HeldBackSets, MissingSetsAreTracedAndReported) {
    ScopedTraces traces("QueryProcessor", 2);
    ChangedColumns const changed(3, true);
    CHmiQIPtr<IDataRow> row;
    ASSERT_EQ(cache.feed->GetEmptyDataRow(Hmi::LongVar(1), &row), 0u);
    // No set was ever prepared for context 99. Evaluate returns 0 all the same and only the trace
    // tells of it, while Send hands an error code back to its caller.
    EXPECT_EQ(client.callback->Evaluate(nullptr, row.get(), &changed, 99), 0);
    EXPECT_EQ(client.callback->Send(99), 0x8000E00Au);
    EXPECT_EQ(traces.texts(),
              (std::vector<std::string>{"Evaluate - ResultSet not found - Context: 99",
                                        "Send - ResultSet not found - Context: 99"}));
}

TEST(ProcessorDelivery, AlarmDumpListsTheUsedColumnsOfEachPair) {
    // Context 1 is the answer; the used columns in binding order are b, a, c.
    std::vector<std::string> const both = {
        "Send 1 - Alarm Dump - Reason ADD \r\n       b: 10\r\n       a: 1\r\n"
        "       c: 7\r\n",
        "Send 1 - Alarm Dump - Reason ADD \r\n       b: [NULL]\r\n       a: 2\r\n"
        "       c: 7\r\n"};
    struct DumpCase {
        char const* name;
        std::uint32_t level;
        std::vector<std::string> flags;
        bool subscribe; // a Read is not linked: no dump
        std::vector<std::string> expected;
    };
    // The level and the flag are both needed: level 4 with CallbackFull writes no dump, and
    // neither does level 7 without it. The last case meets both conditions, so it is the missing
    // link alone that stops the dump.
    std::vector<DumpCase> const cases = {
        {"level 5 and CallbackFull", 5, {"CallbackFull"}, true, both},
        {"level 4", 4, {"CallbackFull"}, true, {}},
        {"no CallbackFull", 7, {"CallFull"}, true, {}},
        {"read while not linked", 7, {"CallbackFull"}, false, {}},
    };
    for (auto const& dc : cases) {
        SCOPED_TRACE(dc.name);
        TestCache cache;
        cache.batch([&] {
            cache.put(1, {1, 10, 7});
            cache.put(2, {2, std::nullopt, 7});
        });
        TestClient client;
        // Must be in place before the request, because the dump is written while the answer is
        // being sent.
        ScopedTraces traces("QueryProcessor", dc.level, dc.flags);
        // The WHERE column c is not selected but is still dumped, and b comes before a as in the
        // query, not as in the table.
        char const* const query = "SELECT b, a WHERE c = 7";
        ASSERT_EQ(dc.subscribe ? client.subscribe(cache, query) : client.read(cache, query), 0u);
        std::vector<std::string> dumps;
        for (auto const& m : traces.messages()) {
            // At these levels the channel may carry other messages too, so the dumps are picked
            // out by their text.
            if (m.channel == "QueryProcessor" && m.text.find("Alarm Dump") != std::string::npos) {
                dumps.push_back(m.text);
                // A dump is written under its flag, so its value is the flag's encoded level and
                // not the plain number 5 that the waiting messages carry.
                EXPECT_EQ(m.levelAndFlags,
                          Hmi::TraceEngine::flagLevel(
                              Hmi::QF::TraceChannels::queryProcessor().flags.callbackFull));
            }
        }
        // Compares the number and order of the dumps as well: one for each row of the answer, in
        // key order.
        EXPECT_EQ(dumps, dc.expected);
    }
}

} // namespace
} // namespace qftest
