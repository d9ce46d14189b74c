// Stress of the whole data path under concurrent use: a data source thread
// applies thousands of update batches while client threads subscribe, read,
// subscribe again with other queries and deactivate their processors, and
// engine threads evaluate cached and uncached filters while the filter cache
// is resized and cleared. Bounded in batches and in time; at the end every
// subscriber's rebuilt rows must equal a fresh read of its query.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/trace.h"
#include "qftest/client_harness.h"
#include "qftest/traces.h"
#include "query_components/query_engine_component.h"

namespace {

using namespace std::chrono_literals;

constexpr char const* kQueries[] = {
    "SELECT *",
    "SELECT * WHERE a > 3",
    "SELECT a, b WHERE c = 1 OR c IS NULL",
    "SELECT b WHERE a + b > c ORDER BY b DESC",
    "SELECT c, a WHERE b BETWEEN 2 AND 5 ORDER BY a",
    "SELECT * WHERE a % 2 = 0 ORDER BY c, a DESC",
};

using qftest::QuietTraces;

// One client thread's processor and what it is subscribed to.
struct Subscriber {
    std::unique_ptr<qftest::Client> client;
    std::string query; // empty: not subscribed
};

TEST(ReliabilityStress, SubscribersRebuildTheCacheUnderConcurrentUpdates) {
    QuietTraces const quiet;
    constexpr int kBatches = 10000;
    constexpr int kClientThreads = 4;
    constexpr int kSubscribersPerThread = 3;
    constexpr int kEngineThreads = 2;
    auto const deadline = std::chrono::steady_clock::now() + 25s;

    qftest::Cache cache({"a", "b", "c"});
    std::atomic<bool> sourceDone{false};
    std::atomic<int> batches{0};
    std::atomic<int> sourceFailures{0};

    std::thread source([&] {
        std::mt19937 random(7);
        auto cell = [&]() -> std::optional<std::int64_t> {
            if (random() % 8 == 0) {
                return std::nullopt;
            }
            return std::int64_t(random() % 9) - 1;
        };
        for (int b = 0; b < kBatches && std::chrono::steady_clock::now() < deadline; ++b) {
            if (cache.feed->StartUpdate() != 0) {
                ++sourceFailures;
            }
            int const changes = 1 + int(random() % 5);
            for (int i = 0; i < changes; ++i) {
                std::int64_t const key = random() % 48;
                Hmi::Result const r = random() % 4 == 0 ? cache.remove(key)
                                                        : cache.put(key, {cell(), cell(), cell()});
                if (Hmi::failed(r)) {
                    ++sourceFailures;
                }
            }
            if (cache.feed->EndUpdate() != 0) {
                ++sourceFailures;
            }
            ++batches;
        }
        sourceDone = true;
    });

    std::vector<std::vector<Subscriber>> subscribers(kClientThreads);
    std::atomic<int> requestFailures{0};
    std::atomic<int> requests{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kClientThreads; ++t) {
        for (int i = 0; i < kSubscribersPerThread; ++i) {
            // Half the sinks keep every result set, half drop them at once.
            subscribers[t].push_back({std::make_unique<qftest::Client>(3, i % 2 == 0), ""});
        }
        clients.emplace_back([&, t] {
            std::mt19937 random(100 + t);
            auto& mine = subscribers[t];
            while (!sourceDone) {
                Subscriber& s = mine[random() % mine.size()];
                std::string const query = kQueries[random() % std::size(kQueries)];
                switch (random() % 6) {
                case 0:
                case 1:
                case 2: // subscribe, or subscribe again with another query
                    if (s.client->subscribe(cache, query) != 0) {
                        ++requestFailures;
                    }
                    s.query = query;
                    break;
                case 3: // a read on the same processor answers the subscription
                    if (!s.query.empty() && s.client->read(cache, s.query) != 0) {
                        ++requestFailures;
                    }
                    break;
                case 4: { // a one-off read by a processor of its own
                    Hmi::Result r = 0;
                    qftest::freshRead(cache, query, &r);
                    if (r != 0) {
                        ++requestFailures;
                    }
                    break;
                }
                default: // deactivate: the subscription ends until the next Subscribe
                    s.client->component->Deactivate();
                    s.client->component->Activate(
                        static_cast<Hmi::QF::IQueryResultSink*>(s.client->sink.get()));
                    s.query.clear();
                    break;
                }
                ++requests;
                std::this_thread::yield();
            }
        });
    }

    // Engine threads: verdicts of simple filters must stay right while the
    // filter cache changes under them.
    auto* engineImpl = new Hmi::QF::QueryEngineComponent(Hmi::TextVar("engine"));
    Hmi::CHmiQIPtr<Hmi::QF::IQueryEngine> engine(static_cast<Hmi::IHmiComponent*>(engineImpl),
                                                 Hmi::QF::IID_IQueryEngine);
    ASSERT_NE(engine, nullptr);
    engine->InitFilterCache(Hmi::UIntegerVar(4), Hmi::BitVar(false), Hmi::BitVar(true));
    std::atomic<int> wrongVerdicts{0};
    std::atomic<int> evaluations{0};
    std::vector<std::thread> engines;
    for (int t = 0; t < kEngineThreads; ++t) {
        engines.emplace_back([&, t] {
            std::mt19937 random(500 + t);
            while (!sourceDone) {
                int const limit = int(random() % 12);
                std::string const filter = "x > " + std::to_string(limit);
                std::int64_t const x = random() % 12;
                Hmi::MappingVar values;
                values.setAt(Hmi::TextVar("x"), Hmi::LongVar(x));
                Hmi::Result const r = engine->EvaluateFilter(Hmi::TextVar(filter), values);
                Hmi::Result const expected = x > limit ? 0 : 0x803C9066;
                if (r != expected) {
                    ++wrongVerdicts;
                }
                if (random() % 50 == 0) {
                    engine->InitFilterCache(Hmi::UIntegerVar(random() % 6),
                                            Hmi::BitVar(random() % 2 == 0),
                                            Hmi::BitVar(random() % 2 == 0));
                }
                ++evaluations;
            }
        });
    }

    source.join();
    for (auto& c : clients) {
        c.join();
    }
    for (auto& e : engines) {
        e.join();
    }

    EXPECT_EQ(sourceFailures, 0);
    EXPECT_EQ(requestFailures, 0);
    EXPECT_EQ(wrongVerdicts, 0);
    int subscribed = 0;
    int mismatches = 0;
    std::uint64_t replays = 0;
    for (auto& mine : subscribers) {
        for (auto& s : mine) {
            EXPECT_EQ(s.client->sink->anomalies(), 0u)
                << s.query << ": " << s.client->sink->anomalyText();
            if (s.query.empty()) {
                continue;
            }
            ++subscribed;
            qftest::Rows const seen = qftest::project(s.client->sink->rows(), s.client->columns());
            qftest::Rows const fresh = qftest::freshRead(cache, s.query);
            if (seen != fresh) {
                ++mismatches;
                ADD_FAILURE() << "subscriber of \"" << s.query << "\" has " << seen.size()
                              << " rows, a fresh read " << fresh.size();
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    // The figures the run reached, for the log.
    std::printf("stress: %d batches, %d requests, %d evaluations, %d subscribers compared, "
                "%d mismatches, %llu changes of absent rows\n",
                batches.load(), requests.load(), evaluations.load(), subscribed, mismatches,
                static_cast<unsigned long long>(replays));
    EXPECT_GT(batches, 0);
}

// Runs work on another thread at the moment the cache asks for the answer's
// context, which is after it took its snapshot; on the data source's thread a
// blocked update is a deadlock, not a wait.
void onOtherThreadWithoutHang(std::function<void()> const& work) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "the update run during the answer's preparation hangs";
        std::fflush(nullptr);
        std::_Exit(1); // its thread cannot be joined
    }
}

TEST(ReliabilityStress, AnUpdateBetweenSnapshotAndAnswerIsNotLost) {
    QuietTraces const quiet;
    qftest::Cache cache({"a"});
    ASSERT_EQ(cache.feed->StartUpdate(), 0u);
    ASSERT_EQ(cache.put(1, {1}), 0u);
    ASSERT_EQ(cache.feed->EndUpdate(), 0u);
    // An update that falls between the snapshot and the answer is in neither
    // the answer nor, if it were delivered before the answer, in what the
    // client keeps.
    bool updated = false;
    Hmi::CHmiQIPtr<Hmi::QF::IDataCacheAccess> access(
        new qftest::RelayingAccess(cache.access.get(), {},
                                   [&] {
                                       if (!std::exchange(updated, true)) {
                                           onOtherThreadWithoutHang([&] {
                                               cache.feed->StartUpdate();
                                               cache.put(2, {2});
                                               cache.feed->EndUpdate();
                                           });
                                       }
                                   },
                                   {}));
    qftest::Client client(1, false);
    ASSERT_EQ(client.processor->Subscribe(Hmi::TextVar("SELECT *"), access.get(), 0), 0u);
    // Row 2 was added after the snapshot and before the answer: the client
    // must end up with it, from the answer or from an update after it.
    EXPECT_EQ(qftest::project(client.sink->rows(), client.columns()),
              qftest::freshRead(cache, "SELECT *"));
    EXPECT_EQ(client.sink->rows().count(2), 1u);
    client.component->Deactivate();
}

} // namespace
