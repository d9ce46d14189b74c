// The query engine under many threads: evaluators of the same and of
// different cached filters, and of filters that come and go, run while
// another thread parses new filters and changes the capacity and the
// eviction mode. Every verdict must be the filter's own, whatever the cache
// holds at that moment. Meant to run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "query_components/cache_lock.h"
#include "query_components/components_support.h"
#include "query_components/query_engine_component.h"

namespace {

using Hmi::QF::QueryEngineComponent;
using qftest::hex;

constexpr Hmi::Result kNoMatch = 0x803C9066u;

// Filter number k holds for v = k + 1 and fails for v = k; the forms vary
// so that comparisons, arithmetic, lists, conversions and LIKE all run on
// several threads at once.
std::string filterText(int k) {
    std::string const n = std::to_string(k);
    switch (k % 4) {
    case 0:
        return "v > " + n;
    case 1:
        return "(v - 1) * 2 >= " + n + " * 2 AND 'abc' LIKE 'a%'";
    case 2:
        return "v IN (" + std::to_string(k + 1) + ", -1) OR v IS NULL";
    default:
        return "TO_LREAL(v) > " + n + ".5";
    }
}

TEST(EngineConcurrency, VerdictsStayRightWhileTheCacheChanges) {
    QueryEngineComponent engine{Hmi::TextVar("engine")};
    engine.InitFilterCache(Hmi::UIntegerVar(8), Hmi::BitVar(false), Hmi::BitVar(false));
    constexpr int kShared = 4;    // evaluated by every thread
    constexpr int kChurning = 64; // more than the cache holds
    constexpr int kEvaluators = 8;
    constexpr int kRounds = 1500;

    std::vector<Hmi::TextVar> texts;
    for (int k = 0; k < kChurning; ++k) {
        texts.emplace_back(filterText(k));
    }
    for (int k = 0; k < kShared; ++k) {
        ASSERT_EQ(engine.ParseFilter(texts[k]), 0u);
    }

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kEvaluators; ++t) {
        threads.emplace_back([&, t] {
            Hmi::MappingVar values;
            std::uint32_t const slot = values.setAt(Hmi::TextVar("v"), Hmi::LongVar(0));
            for (int round = 0; round < kRounds; ++round) {
                // Mostly the shared filters, now and then one of the churning ones.
                int const k =
                    (round % 5 == 4) ? (round * 7 + t) % kChurning : (round + t) % kShared;
                bool const pass = ((round + t) & 1) != 0;
                Hmi::LongVar const v(pass ? k + 1 : k);
                values.setValueAt(slot, &v);
                Hmi::Result const r = engine.EvaluateFilter(texts[k], values);
                if (r != (pass ? 0u : kNoMatch)) {
                    ++wrong;
                    ADD_FAILURE() << texts[k].view() << " v=" << v.value() << ": " << hex(r);
                }
                if (round % 50 == 0) {
                    // A whole row list through one lookup.
                    Hmi::DynVar names;
                    names.append(Hmi::TextVar("v"));
                    Hmi::DynVar rows;
                    for (int x : {k, k + 1}) {
                        Hmi::DynVar tuple;
                        tuple.append(Hmi::LongVar(x));
                        rows.append(tuple);
                    }
                    Hmi::DynVar results;
                    Hmi::Result const a = engine.ApplyFilter(texts[k], names, rows, results);
                    if (a != 0u || qftest::toStrings(results) !=
                                       std::vector<std::string>{std::to_string(kNoMatch), "0"}) {
                        ++wrong;
                        ADD_FAILURE() << "ApplyFilter " << texts[k].view() << ": " << hex(a);
                    }
                }
            }
        });
    }
    // The changer: new filters, other capacities, both modes, clears.
    threads.emplace_back([&] {
        int step = 0;
        while (!stop.load()) {
            engine.ParseFilter(texts[kShared + step % (kChurning - kShared)]);
            if (step % 16 == 0) {
                std::uint32_t const capacity = (step / 16) % 4 == 3 ? 0u : 2u + step % 9;
                bool const byLastUse = (step / 32) % 2 == 1;
                engine.InitFilterCache(Hmi::UIntegerVar(capacity), Hmi::BitVar(step % 96 == 0),
                                       Hmi::BitVar(byLastUse));
            }
            if (step % 40 == 0) {
                Hmi::DynVar names;
                engine.GetVarNames(texts[step % kChurning], names);
                Hmi::TextVar out;
                engine.ReplaceVarNames(texts[step % kChurning], nullptr, out);
            }
            ++step;
            // Leave the readers room to overlap between changes.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    for (int t = 0; t < kEvaluators; ++t) {
        threads[t].join();
    }
    stop = true;
    threads.back().join();
    EXPECT_EQ(wrong.load(), 0);
}

// The cache lock on its own: readers spread over the processors, each
// reading a pair that a writer changes one half at a time, must never see
// it half changed. A writer that missed the stripe of any processor, or a
// reader that released another stripe than it took, shows up here (and as
// a race under ThreadSanitizer).
TEST(CacheLockConcurrency, AWriterExcludesTheReadersOfEveryStripe) {
    Hmi::QF::CacheLock lock;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<int> readersStarted{0};
    std::vector<std::thread> readers;
    unsigned const count = std::max(4u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < count; ++t) {
        readers.emplace_back([&] {
            ++readersStarted;
            while (!stop.load(std::memory_order_relaxed)) {
                Hmi::QF::CacheLock::ReadGuard const read(lock);
                if (first != second) {
                    ++torn;
                }
            }
        });
    }
    while (readersStarted.load() < int(count)) {
        std::this_thread::yield();
    }
    for (int i = 0; i < 200; ++i) {
        Hmi::QF::CacheLock::WriteGuard const write(lock);
        ++first;
        std::this_thread::yield(); // a reader let in now would see the pair torn
        ++second;
    }
    stop = true;
    for (auto& r : readers) {
        r.join();
    }
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(first, 200u);
    EXPECT_EQ(second, 200u);
}

// Answers every name with 1, but first waits until all its callers are
// inside it at once (more of them than the engine keeps quick marks for),
// and then calls back into its engine, once per thread.
class CrowdedCallingBackProvider final : public qftest::RecordingProvider {
public:
    explicit CrowdedCallingBackProvider(int callers)
        : RecordingProvider("crowd"), m_callers(callers) {}
    Hmi::Result GetValue(Hmi::TextVar const&, Hmi::TextVar const&,
                         Hmi::AnyTypeVar& value) override {
        thread_local int depth = 0; // an accepted call back would ask again
        if (depth == 0) {
            ++depth;
            ++m_inside;
            auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (m_inside.load() < m_callers && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            if (engine->EvaluateFilter(Hmi::TextVar("y = 1"), Hmi::MappingVar()) !=
                Hmi::RESULT_FAIL) {
                ++accepted;
            }
            --depth;
        }
        value.assign(Hmi::LongVar(1));
        return 0;
    }
    QueryEngineComponent* engine = nullptr;
    std::atomic<int> accepted{0};

private:
    int const m_callers;
    std::atomic<int> m_inside{0};
};

// Every thread inside a provider call is refused when it calls back, also
// those whose marks no longer fit the quick table and go to the list.
TEST(EngineConcurrency, CallsBackFromManyProviderCallsAtOnceAreAllRefused) {
    constexpr int kCallers = 40;
    CrowdedCallingBackProvider provider(kCallers); // outlives the engine
    QueryEngineComponent engine{Hmi::TextVar("engine")};
    provider.engine = &engine;
    ASSERT_EQ(engine.SetValueProvider(&provider), 0u);
    // Both cached first, so that every caller evaluates under the shared
    // lock, and a call back let through ends (and is counted) instead of
    // waiting for the exclusive lock.
    engine.InitFilterCache(Hmi::UIntegerVar(4), Hmi::BitVar(false), Hmi::BitVar(false));
    Hmi::TextVar const filter("x = 1");
    ASSERT_EQ(engine.ParseFilter(filter), 0u);
    ASSERT_EQ(engine.ParseFilter(Hmi::TextVar("y = 1")), 0u);
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t) {
        callers.emplace_back([&] {
            if (engine.EvaluateFilter(filter, Hmi::MappingVar()) != 0u) {
                ++wrong;
            }
        });
    }
    for (auto& c : callers) {
        c.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(provider.accepted.load(), 0);
    EXPECT_EQ(engine.SetValueProvider(nullptr), 0u);
}

// Many threads that all miss the cache at once: each filter must still be
// made only once and enter the cache once, however the misses interleave.
TEST(EngineConcurrency, SimultaneousMissesInsertEachFilterOnce) {
    QueryEngineComponent engine{Hmi::TextVar("engine")};
    engine.InitFilterCache(Hmi::UIntegerVar(100), Hmi::BitVar(false), Hmi::BitVar(false));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Half the threads parse first: a parse runs outside the lock and
        // only then offers its filter, so two parses of one text may race.
        bool const parsesFirst = t % 2 == 0;
        threads.emplace_back([&, parsesFirst] {
            for (int k = 0; k < 40; ++k) {
                Hmi::TextVar const text(filterText(k));
                if (parsesFirst && engine.ParseFilter(text) != 0u) {
                    ++wrong;
                }
                Hmi::MappingVar values;
                values.setAt(Hmi::TextVar("v"), Hmi::LongVar(k + 1));
                if (engine.EvaluateFilter(text, values) != 0u) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(engine.cachedCount(), 40u);
    // Oldest-inserted order holds exactly the cached filters: shrinking
    // to 0 must find and destroy each of them once.
    engine.InitFilterCache(Hmi::UIntegerVar(0), Hmi::BitVar(false), Hmi::BitVar(false));
    EXPECT_EQ(engine.cachedCount(), 0u);
}

} // namespace
