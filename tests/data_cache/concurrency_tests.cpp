// The data cache under concurrent use: the data source pushes updates on its
// own thread while consumers link, read and unlink on theirs. Every consumer
// must see each update whole and once, in the source's order, and every
// update that starts after its Link returned.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "cache_fixture.h"

namespace cachetest {
namespace {

// One change of an update, as the source made it and a consumer must see it.
struct Change {
    std::int64_t key;
    bool removed;
    std::int64_t stamp; // column 0 of the new row: the update's number
    bool operator==(Change const&) const = default;
};

TEST_F(CacheTest, ConsumersLinkingDuringUpdatesSeeEachUpdateWholeAndInOrder) {
    // The source goes on until every consumer thread has made its visits.
    constexpr int MIN_UPDATES = 200;
    constexpr int MAX_UPDATES = 1000000;
    constexpr int VISITS = 25;
    constexpr int KEYS = 40;
    constexpr int CONSUMER_THREADS = 4;
    createHeader(2);

    std::vector<std::vector<Change>> made(MAX_UPDATES + 1);
    std::atomic<int> threadsDone{0}; // consumer threads that made their visits
    std::atomic<bool> pushed{false};
    std::atomic<int> begun{0};     // raised before each StartUpdate
    std::atomic<int> completed{0}; // raised after each EndUpdate
    std::atomic<bool> failed{false};

    // The source's thread: each update replaces or adds two rows and removes one.
    std::future<Result> pushing = source->Post([&](IDataCacheCallback& cb) -> Result {
        for (int u = 1; u <= MAX_UPDATES; ++u) {
            if (failed.load() || (u > MIN_UPDATES && threadsDone.load() == CONSUMER_THREADS)) {
                break;
            }
            begun.store(u);
            if (Hmi::failed(cb.StartUpdate())) {
                failed = true;
                return Hmi::RESULT_FAIL;
            }
            for (int k : {(u * 7) % KEYS, (u * 13 + 1) % KEYS}) {
                Hmi::LongVar const stamp(u);
                Hmi::LongVar const key(k);
                Hmi::CHmiQIPtr<IDataRow> row;
                if (cb.HasRow(key)) {
                    cb.GetDataRowClone(key, &row);
                    row->SetColumnValue(0, stamp);
                } else {
                    row = makeRow(cb, k, {&stamp, &key});
                }
                cb.AddRow(row.get());
                made[u].push_back({k, false, u});
            }
            std::int64_t const gone = (u * 5 + 3) % KEYS;
            if (cb.HasRow(Hmi::LongVar(gone))) {
                made[u].push_back({gone, true, 0});
            }
            cb.RemoveRow(Hmi::LongVar(gone));
            if (Hmi::failed(cb.EndUpdate())) {
                failed = true;
                return Hmi::RESULT_FAIL;
            }
            completed.store(u);
        }
        pushed = true;
        return Hmi::RESULT_OK;
    });

    struct Visit {
        Hmi::CHmiQIPtr<RecordingConsumer> consumer;
        int firstOwed; // every update from here ...
        int lastOwed;  // ... to here must have reached the consumer
    };
    std::vector<std::vector<Visit>> visits(CONSUMER_THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < CONSUMER_THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int visit = 0; !pushed.load(); ++visit) {
                if (visit == VISITS) {
                    ++threadsDone;
                }
                Hmi::CHmiQIPtr<RecordingConsumer> consumer(new RecordingConsumer(1));
                if (cache->Link(consumer.get()) != 0) {
                    failed = true;
                    return;
                }
                int const firstOwed = begun.load() + 1;
                cache->InitialRead(consumer.get());
                std::this_thread::yield();
                int const lastOwed = completed.load();
                cache->Unlink(consumer.get());
                visits[t].push_back({consumer, firstOwed, lastOwed});
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_EQ(pushing.get(), 0u);
    ASSERT_FALSE(failed.load());

    int checked = 0;
    for (auto const& perThread : visits) {
        for (Visit const& visit : perThread) {
            // Group the update calls by context; updates must not interleave.
            std::map<std::uint32_t, std::vector<Change>> byContext;
            std::vector<std::uint32_t> order;
            std::vector<std::uint32_t> sent;
            std::uint32_t open = 0;
            std::uint32_t answer = 0;
            for (Call const& call : visit.consumer->Calls()) {
                switch (call.kind) {
                case Call::PrepareAnswer:
                    answer = call.context;
                    break;
                case Call::PrepareUpdate:
                    ASSERT_EQ(open, 0u) << "an update began before the previous one was sent";
                    open = call.context;
                    order.push_back(open);
                    byContext[open];
                    break;
                case Call::Evaluate:
                    if (call.context == answer) {
                        continue;
                    }
                    ASSERT_NE(open, 0u) << "a change outside any update";
                    ASSERT_EQ(call.context, open) << "a change outside its update";
                    if (call.newRow != nullptr) {
                        byContext[open].push_back(
                            {keyOf(call.newRow.get()), false, longAt(call.newRow.get(), 0)});
                    } else {
                        byContext[open].push_back({keyOf(call.oldRow.get()), true, 0});
                    }
                    break;
                case Call::Send:
                    if (call.context == answer) {
                        continue;
                    }
                    ASSERT_EQ(call.context, open);
                    sent.push_back(open);
                    open = 0;
                    break;
                case Call::RequestDetach:
                    break;
                }
            }
            // An Unlink during an update cuts the consumer's last update short.
            if (open != 0) {
                ASSERT_EQ(order.back(), open);
                order.pop_back();
            }
            EXPECT_EQ(order, sent);
            // The updates seen are consecutive updates of the source, whole.
            std::vector<int> seen;
            for (std::uint32_t context : order) {
                std::vector<Change> const& changes = byContext[context];
                ASSERT_FALSE(changes.empty());
                int const u = static_cast<int>(changes.front().stamp);
                ASSERT_GE(u, 1);
                ASSERT_LE(u, completed.load());
                EXPECT_EQ(changes, made[u]) << "update " << u;
                if (!seen.empty()) {
                    EXPECT_EQ(u, seen.back() + 1) << "updates missing or out of order";
                }
                seen.push_back(u);
            }
            for (int u = visit.firstOwed; u <= visit.lastOwed; ++u) {
                EXPECT_NE(std::find(seen.begin(), seen.end(), u), seen.end())
                    << "update " << u << " started after Link but was not seen";
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
    EXPECT_EQ(cache->ConsumerCount(), 0u);
}

// Readers copy rows out of records while the source replaces them, keeping a
// text, changing one, moving texts between columns and putting a copied value
// where a text was: every row read is one whole version of its row (a text
// whose use went too early would read as another text, or as freed memory).
TEST_F(CacheTest, InitialReadsWhileRowsAreRewrittenSeeWholeVersions) {
    constexpr int KEYS = 8;
    constexpr int READS = 200;
    createHeader(3);
    Hmi::TextVar const alpha("alpha"), beta("beta"), gamma("gamma");
    Hmi::DynVar list;
    list.append(Hmi::TextVar("in a list"));
    // Column 1 and 2 of version v of a row, by v % 4.
    std::vector<std::pair<Hmi::Variable const*, Hmi::Variable const*>> const versions = {
        {&alpha, &beta}, {&alpha, &gamma}, {&gamma, &alpha}, {&list, &alpha}};
    auto const putVersion = [&](IDataCacheCallback& cb, int key, int v) {
        Hmi::LongVar const stamp(v);
        auto const [one, two] = versions[std::size_t(v % 4)];
        Hmi::CHmiQIPtr<IDataRow> const row = makeRow(cb, key, {&stamp, one, two});
        return cb.AddRow(row.get());
    };
    update([&](IDataCacheCallback& cb) {
        for (int k = 0; k < KEYS; ++k) {
            putVersion(cb, k, 0);
        }
    });
    std::atomic<bool> done{false};
    std::future<Result> writing = source->Post([&](IDataCacheCallback& cb) -> Result {
        for (int v = 1; !done.load(); ++v) {
            if (Hmi::failed(cb.StartUpdate())) {
                return Hmi::RESULT_FAIL;
            }
            for (int k = 0; k < KEYS; ++k) {
                if (Hmi::failed(putVersion(cb, k, v + k))) {
                    return Hmi::RESULT_FAIL;
                }
            }
            if (Hmi::failed(cb.EndUpdate())) {
                return Hmi::RESULT_FAIL;
            }
        }
        return Hmi::RESULT_OK;
    });
    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 2; ++t) {
        readers.emplace_back([&] {
            for (int read = 0; read < READS; ++read) {
                Hmi::CHmiQIPtr<RecordingConsumer> const consumer(new RecordingConsumer(1));
                if (Hmi::failed(cache->InitialRead(consumer.get()))) {
                    ++wrong;
                }
                int rows = 0;
                for (Call const& call : consumer->Calls()) {
                    if (call.kind != Call::Evaluate || call.newRow == nullptr) {
                        continue;
                    }
                    ++rows;
                    IDataRow* const row = call.newRow.get();
                    auto const [one, two] = versions[std::size_t(longAt(row, 0) % 4)];
                    Hmi::Variable const* const seenOne = row->GetColumnValue(1);
                    Hmi::Variable const* const seenTwo = row->GetColumnValue(2);
                    if (seenOne == nullptr || seenTwo == nullptr || !(*seenOne == *one) ||
                        !(*seenTwo == *two)) {
                        ++wrong;
                    }
                }
                if (rows != KEYS) {
                    ++wrong; // every row is in every read
                }
            }
        });
    }
    for (auto& reader : readers) {
        reader.join();
    }
    done = true;
    ASSERT_EQ(writing.get(), 0u);
    EXPECT_EQ(wrong.load(), 0) << "reads that missed rows or saw another version's values";
}

} // namespace
} // namespace cachetest
