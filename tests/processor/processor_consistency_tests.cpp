// Nothing is lost: a client that applies a subscription's answer and every
// update to its own map of rows ends with exactly the rows and values of a
// fresh Read of the final table. Checked for random batches of adds,
// replacements and removals on the test's thread, on the data source's
// thread while clients subscribe and re-subscribe, for an update that
// straddles the snapshot of an answer, and for one that the answer already
// holds whole.
#include <chrono>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "qftest/traces.h"
#include "support/checked_harness.h"

namespace qftest {
namespace {

// b is used by WHERE and ORDER BY without being selected where it matters;
// c is unused by some queries.
std::vector<char const*> const QUERIES = {
    "SELECT a WHERE b > 2",
    "SELECT * WHERE a < 3 OR c IS NULL",
    "SELECT c, a WHERE b >= 1 ORDER BY b DESC",
    "SELECT b ORDER BY a",
};

// Random batches over keys 0..39 and values 0..5 or NULL. Replacements change
// a random subset of the columns of the stored row, so they touch used,
// selected and unused columns alike.
class ChangeGenerator {
public:
    explicit ChangeGenerator(unsigned seed) : m_random(seed) {}

    Cell value() {
        if (pick(7) == 0) {
            return std::nullopt;
        }
        return Cell(pick(6));
    }

    void batch(TestCache& cache) {
        cache.start();
        int const ops = 1 + pick(6);
        for (int i = 0; i < ops; ++i) {
            std::int64_t const key = pick(40);
            auto const stored = m_rows.find(key);
            if (pick(4) == 0) {
                cache.remove(key);
                m_rows.erase(key);
            } else if (stored == m_rows.end()) {
                Cells cells{value(), value(), value()};
                cache.put(key, cells);
                m_rows[key] = cells;
            } else {
                Cells cells = stored->second;
                for (auto& cell : cells) {
                    if (pick(2) == 0) {
                        cell = value();
                    }
                }
                cache.put(key, cells);
                stored->second = cells;
            }
        }
        cache.end();
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    std::mt19937 m_random;
    std::map<std::int64_t, Cells> m_rows;
};

// What a client holds after applying its deliveries.
Rows clientView(TestClient& client) {
    Rows rows;
    applyDeliveries(rows, client.sink->deliveries(), client.columns());
    return rows;
}

// The result of a fresh Read of the final table.
Rows checkedRead(TestCache& cache, char const* query) {
    TestClient reader;
    EXPECT_EQ(reader.read(cache, query), 0u);
    auto const got = reader.sink->deliveries();
    EXPECT_EQ(got.size(), 1u);
    Rows rows;
    applyDeliveries(rows, got, reader.columns());
    return rows;
}

// One Read's answer as delivered: key, reason and selected cells, in order.
using Answer = std::vector<std::tuple<std::int64_t, RowChangeReason, Cells>>;
Answer answerOf(TestCache& cache, char const* query) {
    TestClient reader;
    EXPECT_EQ(reader.read(cache, query), 0u);
    auto const got = reader.sink->deliveries();
    EXPECT_EQ(got.size(), 1u);
    Answer out;
    for (auto const& d : got) {
        for (auto const& p : d.pairs) {
            out.emplace_back(p.key(), p.reason, selectedCells(p.row.get(), reader.columns()));
        }
    }
    return out;
}

// The processor reads a snapshot of the library's own cache in one pass; with
// performance tracing on it takes every row through Evaluate. Both give the
// same answer, entry for entry.
TEST(ProcessorConsistency, AnInitialReadInOnePassAnswersAsRowByRow) {
    std::size_t entries = 0;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TestCache cache;
        ChangeGenerator changes(seed);
        for (int i = 0; i < 40; ++i) {
            changes.batch(cache);
        }
        for (char const* query : QUERIES) {
            SCOPED_TRACE(query);
            Answer const onePass = answerOf(cache, query);
            ScopedTraces const rowByRow("QueryProcessor", 0, {"Performance"});
            EXPECT_EQ(answerOf(cache, query), onePass);
            entries += onePass.size();
        }
    }
    EXPECT_GT(entries, 0u);
}

TEST(ProcessorConsistency, RandomBatchesOnTheClientsView) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TestCache cache;
        ChangeGenerator changes(seed);
        for (int i = 0; i < 3; ++i) {
            changes.batch(cache);
        }
        std::vector<std::unique_ptr<TestClient>> clients;
        for (char const* query : QUERIES) {
            clients.push_back(std::make_unique<TestClient>());
            ASSERT_EQ(clients.back()->subscribe(cache, query), 0u);
        }
        for (int i = 0; i < 150; ++i) {
            changes.batch(cache);
        }
        for (std::size_t q = 0; q < QUERIES.size(); ++q) {
            SCOPED_TRACE(QUERIES[q]);
            EXPECT_EQ(clientView(*clients[q]), checkedRead(cache, QUERIES[q]));
            EXPECT_EQ(clients[q]->impl->PendingCount(), 0u);
        }
    }
}

TEST(ProcessorConsistency, ClientsSubscribeWhileTheSourceUpdates) {
    for (unsigned seed = 11; seed <= 16; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TestCache cache;
        ChangeGenerator changes(seed);
        SourceThread source;
        source.run([&] {
            for (int i = 0; i < 5; ++i) {
                changes.batch(cache);
            }
        });
        for (int i = 0; i < 400; ++i) {
            source.post([&] { changes.batch(cache); });
        }

        // Each client subscribes while batches run; the last one also
        // replaces its query twice on the running subscription.
        std::vector<std::unique_ptr<TestClient>> clients;
        std::vector<char const*> finalQuery;
        for (char const* query : QUERIES) {
            clients.push_back(std::make_unique<TestClient>());
            ASSERT_EQ(clients.back()->subscribe(cache, query), 0u);
            finalQuery.push_back(query);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        TestClient& switching = *clients.back();
        ASSERT_EQ(switching.subscribe(cache, QUERIES[0]), 0u);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        ASSERT_EQ(switching.subscribe(cache, QUERIES[2]), 0u);
        finalQuery.back() = QUERIES[2];

        source.drain();
        for (std::size_t q = 0; q < clients.size(); ++q) {
            SCOPED_TRACE(finalQuery[q]);
            EXPECT_EQ(clientView(*clients[q]), checkedRead(cache, finalQuery[q]));
            EXPECT_EQ(clients[q]->impl->PendingCount(), 0u);
        }
    }
}

TEST(ProcessorConsistency, AnUpdateAroundTheSnapshotFollowsTheAnswer) {
    TestCache cache;
    cache.batch([&] {
        cache.put(1, {1, 5, 0});
        cache.put(2, {2, 5, 0});
    });
    SourceThread source;
    // The update starts after Link with one change that the snapshot sees,
    // and ends, with changes the snapshot misses, before the answer is sent.
    CHmiQIPtr<IDataCacheAccess> access(new RelayingAccess(
        cache.access.get(),
        [&] {
            source.run([&] {
                cache.start();
                cache.put(1, {10, 5, 0});
            });
        },
        {},
        [&] {
            source.run([&] {
                cache.put(2, {20, 5, 0});
                cache.put(3, {30, 5, 0});
                cache.remove(1);
                cache.end();
            });
        }));
    TestClient client;
    ASSERT_EQ(client.processor->Subscribe(Hmi::TextVar("SELECT a WHERE b > 0"), access.get(), 0),
              0u);

    EXPECT_EQ(client.sink->kinds(), (std::vector<Kind>{Kind::Answer, Kind::Update}));
    Rows const expected{{2, Cells{20}}, {3, Cells{30}}};
    EXPECT_EQ(checkedRead(cache, "SELECT a WHERE b > 0"), expected);
    EXPECT_EQ(clientView(client), expected);
}

TEST(ProcessorConsistency, AHeldBackUpdateMayReplayChangesTheAnswerHolds) {
    TestCache cache;
    cache.batch([&] {
        cache.put(1, {1, 5, 0});
        cache.put(2, {2, 5, 0});
    });
    SourceThread source;
    // A whole update between Link and the snapshot: it is held back behind
    // the answer, which already reflects it, so the client is told to remove
    // a row that it never got. Applied as a delete, that changes nothing.
    CHmiQIPtr<IDataCacheAccess> access(new RelayingAccess(cache.access.get(),
                                                          [&] {
                                                              source.run([&] {
                                                                  cache.batch([&] {
                                                                      cache.remove(1);
                                                                      cache.put(2, {20, 5, 0});
                                                                  });
                                                              });
                                                          },
                                                          {}, {}));
    TestClient client;
    ASSERT_EQ(client.processor->Subscribe(Hmi::TextVar("SELECT a WHERE b > 0"), access.get(), 0),
              0u);

    auto const got = client.sink->deliveries();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind, Kind::Answer);
    EXPECT_EQ(got[0].keys(), std::vector<std::int64_t>{2});
    EXPECT_EQ(got[1].kind, Kind::Update);
    EXPECT_EQ(got[1].entries(), (std::vector<std::pair<std::int64_t, RowChangeReason>>{
                                    {1, RowChangeReason::Remove}, {2, RowChangeReason::Modify}}));
    Rows const expected{{2, Cells{20}}};
    EXPECT_EQ(clientView(client), expected);
    EXPECT_EQ(checkedRead(cache, "SELECT a WHERE b > 0"), expected);
}

TEST(ProcessorConsistency, AReplacedQueryDropsChangesEvaluatedWithTheOldOne) {
    TestCache cache;
    cache.batch([&] { cache.put(1, {1, 1, 0}); });
    TestClient client;
    ASSERT_EQ(client.subscribe(cache, "SELECT a WHERE b = 1"), 0u);

    // An update open across the replacement: its first changes are
    // evaluated with the old query and are already in the new answer.
    SourceThread source;
    source.run([&] {
        cache.start();
        cache.put(2, {2, 1, 0});
        cache.remove(1);
    });
    ASSERT_EQ(client.subscribe(cache, "SELECT a WHERE b = 2"), 0u);
    source.run([&] {
        cache.put(3, {3, 2, 0});
        cache.end();
    });

    Rows const expected{{3, Cells{3}}};
    EXPECT_EQ(checkedRead(cache, "SELECT a WHERE b = 2"), expected);
    EXPECT_EQ(clientView(client), expected);
}

} // namespace
} // namespace qftest
