// The cases, each side as a benchmark of its own over the same data and the
// same query. Every library side checks its answers against the generated
// records before it counts, so a fast wrong answer cannot pass.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "alloc_counter.h"
#include "bench_state.h"
#include "interfaces/ids.h"

namespace bench {

namespace {

// Not owned. benchState() dereferences it without a check, so setBenchState must have been called
// before a case runs.
BenchState* g_state = nullptr;

// Makes an engine through the host and reaches it by two interfaces: one to activate it, one to
// evaluate with. The filter cache is set up before the engine is returned; CompileLibrary passes a
// capacity of 0, the evaluation cases 16.
Hmi::CHmiQIPtr<Hmi::QF::IQueryEngine> makeEngine(std::uint32_t capacity) {
    BenchState& s = benchState();
    Hmi::CHmiQIPtr<Hmi::IHmiUnknown> const made =
        s.host.create(Hmi::QF::CLSID_QueryEngineComponent, "engine");
    Hmi::CHmiQIPtr<Hmi::IHmiComponent> const component(made.get(), Hmi::IID_IHmiComponent);
    component->Activate(nullptr);
    Hmi::CHmiQIPtr<Hmi::QF::IQueryEngine> engine(made.get(), Hmi::QF::IID_IQueryEngine);
    engine->InitFilterCache(Hmi::UIntegerVar(capacity), Hmi::BitVar(true), Hmi::BitVar(false));
    return engine;
}

// The value sets an evaluation case cycles through: the first records.
constexpr std::size_t kValueSets = 64;

// Takes the total of a run; the counter divides it by the iterations, so 3000 allocations in 1000
// iterations show as 3.
void reportAllocations(benchmark::State& st, std::uint64_t allocations) {
    st.counters["allocs/op"] =
        benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}

// Runs a case body and turns an exception into an error on that case alone. Setup code and checks
// can therefore throw, and the remaining cases still run.
template <class Body> void guarded(benchmark::State& st, Body&& body) {
    try {
        body();
    } catch (std::exception const& e) {
        st.SkipWithError(e.what());
    }
}

// ---------------------------------------------------------------------------
// compile a filter

void CompileLibrary(benchmark::State& st) {
    guarded(st, [&] {
        auto const engine = makeEngine(0);
        Hmi::TextVar const filter(libraryFilter());
        // Read after the engine and the filter text exist, so their allocations stay out of the
        // figure. The counter is per thread, so only work done on this thread is seen.
        std::uint64_t const before = threadAllocations();
        for (auto _ : st) {
            Hmi::Result const r = engine->ParseFilter(filter);
            if (r != 0) {
                st.SkipWithError(("ParseFilter gave " + std::to_string(r)).c_str());
                // SkipWithError does not leave the loop by itself, hence the explicit break here
                // and in the other timed loops.
                break;
            }
        }
        reportAllocations(st, threadAllocations() - before);
    });
}

void CompileSqlite(benchmark::State& st) {
    guarded(st, [&] {
        sqlite3* db = benchState().db->get();
        // The filter is compiled inside a SELECT because SQLite has no call for a bare expression.
        // The table must exist, since preparing the statement resolves the column names.
        std::string const text = "SELECT 1 FROM alarms WHERE " + sqlFilter();
        for (auto _ : st) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, text.c_str(), int(text.size()), &stmt, nullptr) !=
                SQLITE_OK) {
                st.SkipWithError(sqlite3_errmsg(db));
                break;
            }
            // Part of the timed work: each iteration makes a new statement, which has to be
            // released again.
            sqlite3_finalize(stmt);
        }
    });
}

// ---------------------------------------------------------------------------
// evaluate a filter

std::vector<Hmi::MappingVar> makeValueSets() {
    // Copies the first 64 records into value sets before timing starts. The table must hold at
    // least that many records, as the index is not checked.
    std::vector<Hmi::MappingVar> sets;
    for (std::size_t i = 0; i < kValueSets; ++i) {
        sets.push_back(valueSet(benchState().alarms[i]));
    }
    return sets;
}

// Sets the six values of one record in the value set evaluated, as SQLite's
// side binds its six parameters per evaluation.
void refill(Hmi::MappingVar& values, Hmi::MappingVar const& record) {
    // Copies by position, without looking up names. This holds because valueSet builds both sets
    // with the same names in the same order.
    for (std::uint32_t i = 0; i < record.getNumberOfItems(); ++i) {
        values.setValueAt(i, record.getValueAt(i));
    }
}

// Checks every record's verdict, evaluated on the refilled value set, against
// the reference evaluation.
void checkVerdicts(Hmi::QF::IQueryEngine& engine, Hmi::TextVar const& filter,
                   std::vector<Hmi::MappingVar> const& sets, Hmi::MappingVar& values) {
    for (std::size_t i = 0; i < sets.size(); ++i) {
        refill(values, sets[i]);
        Hmi::Result const r = engine.EvaluateFilter(filter, values);
        bool const expected = matches(benchState().alarms[i]);
        // A match must give 0 and a rejected record exactly this other code. Any third result,
        // such as an evaluation error, throws and does not pass for a rejection.
        if (r != (expected ? 0u : 0x803C9066u)) {
            throw std::runtime_error("EvaluateFilter gave " + std::to_string(r) + " for record " +
                                     std::to_string(i + 1));
        }
    }
}

void EvaluateLibrary(benchmark::State& st) {
    guarded(st, [&] {
        auto const engine = makeEngine(16);
        Hmi::TextVar const filter(libraryFilter());
        // The filter is parsed once before the checks and the loop, so a text that the engine
        // refuses ends the case here.
        if (engine->ParseFilter(filter) != 0) {
            throw std::runtime_error("the filter does not parse");
        }
        auto const sets = makeValueSets();
        // Only the names and slots of this set matter; refill overwrites its six values before
        // each evaluation.
        Hmi::MappingVar values = sets.back();
        checkVerdicts(*engine, filter, sets, values);
        std::size_t i = 0;
        std::uint64_t const before = threadAllocations();
        for (auto _ : st) {
            // Cycles through the sets: i = 63 uses the last one and i = 64 the first again. The
            // refill is timed on purpose, as the SQLite side binds its parameters within its loop
            // too.
            refill(values, sets[i++ % kValueSets]);
            benchmark::DoNotOptimize(engine->EvaluateFilter(filter, values));
        }
        reportAllocations(st, threadAllocations() - before);
    });
}

void EvaluateSqlite(benchmark::State& st) {
    guarded(st, [&] {
        BenchState& s = benchState();
        // A SELECT without a table gives one row with one column, the verdict. The statement is
        // prepared once and reused, so only binding, stepping and resetting are timed.
        SqlStatement stmt(s.db->get(), "SELECT " + sqlParameterFilter());
        sqlite3_stmt* q = stmt.get();
        int const iState = sqlite3_bind_parameter_index(q, ":state");
        int const iPriority = sqlite3_bind_parameter_index(q, ":priority");
        int const iArea = sqlite3_bind_parameter_index(q, ":area");
        int const iMessage = sqlite3_bind_parameter_index(q, ":message");
        int const iAcked = sqlite3_bind_parameter_index(q, ":acked");
        int const iRaised = sqlite3_bind_parameter_index(q, ":raised");
        auto const& areas = areaNames();
        auto evaluate = [&](Alarm const& a) {
            sqlite3_bind_int64(q, iState, a.state);
            sqlite3_bind_int64(q, iPriority, a.priority);
            std::string const& area = areas[std::size_t(a.area)];
            // SQLITE_STATIC makes SQLite keep the pointer instead of copying. The area text lives
            // in a static table and the message in the shared records, so both outlast the step.
            sqlite3_bind_text(q, iArea, area.c_str(), int(area.size()), SQLITE_STATIC);
            sqlite3_bind_text(q, iMessage, a.message.c_str(), int(a.message.size()), SQLITE_STATIC);
            sqlite3_bind_int(q, iAcked, a.acked ? 1 : 0);
            sqlite3_bind_int64(q, iRaised, a.raised);
            sqlite3_step(q);
            int const verdict = sqlite3_column_int(q, 0);
            // The verdict is read before the reset, which ends the row. The reset itself is
            // required, because SQLite refuses new bindings on a statement that has been stepped
            // and not reset.
            sqlite3_reset(q);
            return verdict;
        };
        // The same cross-check as on the library side: a verdict that differs from matches throws
        // before anything is timed.
        for (std::size_t i = 0; i < kValueSets; ++i) {
            if ((evaluate(s.alarms[i]) != 0) != matches(s.alarms[i])) {
                throw std::runtime_error("SQLite verdict differs for record " +
                                         std::to_string(i + 1));
            }
        }
        std::size_t i = 0;
        for (auto _ : st) {
            benchmark::DoNotOptimize(evaluate(s.alarms[i++ % kValueSets]));
        }
    });
}

// ---------------------------------------------------------------------------
// initial read

void ReadLibrary(benchmark::State& st) {
    guarded(st, [&] {
        BenchState& s = benchState();
        Client client(s.host, "reader");
        std::string const query = libraryQuery(0);
        std::uint64_t allocations = 0;
        for (auto _ : st) {
            std::uint64_t const before = threadAllocations();
            Hmi::Result const r = client.read(query, *s.cache);
            // Summed around the read alone, so the checks below and the text of an error message
            // are not counted.
            allocations += threadAllocations() - before;
            if (r != 0) {
                st.SkipWithError(("Read gave " + std::to_string(r)).c_str());
                break;
            }
            // The comparison with the expected count is kept out of the time. The sink's own walk
            // over the rows happens in OnReadResult and is not covered by this pause.
            st.PauseTiming();
            bool const right =
                client.sink().lastCount() == s.expectedMatches && client.sink().lastOrdered();
            st.ResumeTiming();
            if (!right) {
                st.SkipWithError(("the answer holds " + std::to_string(client.sink().lastCount()) +
                                  " rows (expected " + std::to_string(s.expectedMatches) +
                                  ") or is out of order")
                                     .c_str());
                break;
            }
        }
        reportAllocations(st, allocations);
    });
}

void ReadSqlite(benchmark::State& st) {
    guarded(st, [&] {
        BenchState& s = benchState();
        SqlStatement stmt(s.db->get(), sqlQuery(0));
        for (auto _ : st) {
            // Steps through the whole result, so the time covers producing the rows. The count is
            // compared in each iteration.
            std::size_t const rows = stmt.stepAll();
            if (rows != s.expectedMatches) {
                st.SkipWithError("SQLite's answer has the wrong number of rows");
                break;
            }
        }
    });
}

// ---------------------------------------------------------------------------
// subscription update and update scaling

// The ten subscriptions on a cache; made on first use, each checked against
// the reference count of its answer.
std::vector<std::unique_ptr<Client>>& subscriptionsOn(AlarmCache& cache,
                                                      std::vector<Alarm> const& alarms,
                                                      std::vector<std::unique_ptr<Client>>& list,
                                                      std::string const& prefix) {
    // The list lives in BenchState, so repeated runs reuse the same live subscriptions and pay for
    // them once.
    if (!list.empty()) {
        return list;
    }
    for (int v = 0; v < kSubscriptions; ++v) {
        auto client = std::make_unique<Client>(benchState().host, prefix + std::to_string(v));
        // Must come before Subscribe, because the answer already marks its keys as held.
        client->sink().reserveKeys(alarms.size());
        if (client->subscribe(libraryQuery(v), cache) != 0) {
            throw std::runtime_error("Subscribe failed");
        }
        // Counted from the records as they are now, which must be what the cache holds at this
        // moment. Each variant has its own priority bound and so its own count.
        std::size_t expected = 0;
        for (Alarm const& a : alarms) {
            expected += matches(a, v) ? 1 : 0;
        }
        // Exactly one delivery is expected as soon as Subscribe has returned, so the answer has to
        // arrive within the call.
        if (client->sink().deliveries() != 1 || client->sink().lastCount() != expected) {
            throw std::runtime_error("a subscription's answer is wrong");
        }
        list.push_back(std::move(client));
    }
    return list;
}

void updateLibrary(benchmark::State& st, AlarmCache& cache, std::vector<Alarm>& alarms,
                   std::vector<std::unique_ptr<Client>>& list, std::string const& prefix) {
    guarded(st, [&] {
        auto& clients = subscriptionsOn(cache, alarms, list, prefix);
        // The sinks go on counting from run to run, so the case reports the difference between
        // this sum and the one taken after the loop.
        std::uint64_t deliveriesBefore = 0;
        for (auto const& c : clients) {
            deliveriesBefore += c->sink().deliveries();
        }
        // Each run starts from the same value, as sqlBatches does. Over tables of equal size, both
        // sides therefore pick the same records and give them the same new values.
        std::uint64_t rng = kSeed;
        std::uint64_t allocations = 0;
        for (auto _ : st) {
            // Picking and changing the records lies outside both the clock and the allocation
            // count; only cache.replace is measured.
            auto const changed = nextChanges(alarms, rng);
            std::uint64_t const before = threadAllocations();
            auto const t0 = std::chrono::steady_clock::now();
            cache.replace(changed);
            auto const t1 = std::chrono::steady_clock::now();
            allocations += threadAllocations() - before;
            // The case is registered with UseManualTime, so this duration is the time reported for
            // the iteration.
            st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        }
        std::uint64_t deliveries = 0;
        for (auto const& c : clients) {
            deliveries += c->sink().deliveries();
        }
        // Counts calls of the sinks, not rows: one update that brings three rows adds 1.
        st.counters["updates delivered"] = double(deliveries - deliveriesBefore);
        // Every subscriber must now hold exactly the rows its query selects.
        for (int v = 0; v < kSubscriptions; ++v) {
            // Client v was subscribed with variant v, so its held keys are compared with that
            // variant's filter. The check follows the loop and covers the outcome of all batches
            // together.
            if (!clients[std::size_t(v)]->sink().holdsExactly(alarms, v)) {
                st.SkipWithError("a subscriber's rows differ from its query's result");
                break;
            }
        }
        reportAllocations(st, allocations);
    });
}

void UpdateLibrary(benchmark::State& st) {
    BenchState& s = benchState();
    updateLibrary(st, *s.cache, s.alarms, s.subscriptions, "subscriber");
}

void UpdateSmallLibrary(benchmark::State& st) {
    BenchState& s = benchState();
    updateLibrary(st, *s.smallCache, s.smallAlarms, s.smallSubscriptions, "small subscriber");
}

// The timed loop of an SQLite update case: each batch's rows are written to
// the table, then the subscribers do their work on the changed records.
template <class Work> void sqlBatches(benchmark::State& st, Work&& work) {
    BenchState& s = benchState();
    std::uint64_t rng = kSeed;
    for (auto _ : st) {
        auto const changed = nextChanges(s.sqlAlarms, rng);
        // The clock covers both writing the rows and the subscribers' work, since the library side
        // likewise takes in the change and informs its subscribers within one call.
        auto const t0 = std::chrono::steady_clock::now();
        for (Alarm const* a : changed) {
            s.db->update(*a);
        }
        work(changed);
        auto const t1 = std::chrono::steady_clock::now();
        st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

// The same ten subscriptions kept by a user of SQLite: the changed rows are
// written, then each subscription reads only the changed keys through its
// filter and compares what it reads with the keys it holds.
class SqlSubscriber {
public:
    SqlSubscriber(sqlite3* db, int variant)
        : m_variant(variant), m_byKeys(db, byKeysQuery(variant)) {
        // The full query runs once to learn which keys are held at the start, like the answer to a
        // subscription. Later batches use only the prepared query by keys.
        SqlStatement all(db, sqlQuery(variant));
        while (sqlite3_step(all.get()) == SQLITE_ROW) {
            hold(sqlite3_column_int64(all.get(), 0), true);
        }
    }

    // The changes of one batch: how many the subscriber passes on.
    std::size_t update(std::vector<Alarm const*> const& changed) {
        sqlite3_stmt* q = m_byKeys.get();
        for (std::size_t i = 0; i < changed.size(); ++i) {
            // SQLite numbers parameters from 1, so record i goes to parameter i + 1. The batch
            // must have kReplacedRows entries, one for each placeholder in byKeysQuery.
            sqlite3_bind_int64(q, int(i + 1), changed[i]->key);
        }
        std::size_t delivered = 0;
        // Ten slots are enough: IN returns a table row once, even when the same key has been bound
        // to two parameters.
        std::int64_t found[kReplacedRows];
        std::size_t foundCount = 0;
        while (sqlite3_step(q) == SQLITE_ROW) {
            std::int64_t const key = sqlite3_column_int64(q, 0);
            // Column 0 is the key, already read above; 1 to 6 are the record's six values.
            // Fetching them by type stands for the client reading the row, and DoNotOptimize keeps
            // the fetches from being dropped.
            for (int c = 1; c < 7; ++c) { // the client takes the row's values
                benchmark::DoNotOptimize(
                    sqlite3_column_type(q, c) == SQLITE_TEXT
                        ? (void const*)sqlite3_column_text(q, c)
                        : (void const*)(std::intptr_t)sqlite3_column_int64(q, c));
            }
            found[foundCount++] = key;
            hold(key, true); // an add, or a modify of a row held already
            ++delivered;
        }
        sqlite3_reset(q);
        for (Alarm const* a : changed) {
            bool const stillMatches =
                std::find(found, found + foundCount, a->key) != found + foundCount;
            // A changed key that the query did not return either left the result or was never in
            // it; only the first is a change to pass on. If a key occurs twice in the batch, the
            // first pass clears it, so the removal is counted once.
            if (!stillMatches && held(a->key)) {
                hold(a->key, false); // a remove
                ++delivered;
            }
        }
        return delivered;
    }

    bool holdsExactly(std::vector<Alarm> const& alarms) const {
        for (Alarm const& a : alarms) {
            if (held(a.key) != matches(a, m_variant)) {
                return false;
            }
        }
        return true;
    }

private:
    static std::string byKeysQuery(int variant) {
        std::string keys;
        for (std::size_t i = 1; i <= kReplacedRows; ++i) {
            // Builds "?1, ?2" and so on up to "?10". The numbers must match the binding order in
            // update.
            keys += (i > 1 ? ", ?" : "?") + std::to_string(i);
        }
        return "SELECT * FROM alarms WHERE id IN (" + keys + ") AND " + sqlFilter(variant) +
               " ORDER BY priority DESC, raised";
    }
    bool held(std::int64_t key) const {
        // A key past the end of the vector was never marked, so it is reported as not held.
        return std::size_t(key) < m_held.size() && m_held[std::size_t(key)];
    }
    void hold(std::int64_t key, bool on) {
        if (std::size_t(key) >= m_held.size()) {
            m_held.resize(std::size_t(key) + 1);
        }
        m_held[std::size_t(key)] = on;
    }

    int m_variant;
    SqlStatement m_byKeys;
    std::vector<bool> m_held; // by key
};

void UpdateSqlite(benchmark::State& st) {
    guarded(st, [&] {
        BenchState& s = benchState();
        std::vector<std::unique_ptr<SqlSubscriber>> subscribers;
        for (int v = 0; v < kSubscriptions; ++v) {
            // Made anew for each run, because earlier runs have changed the table. The
            // constructor's query picks up its present contents before the clock starts.
            subscribers.push_back(std::make_unique<SqlSubscriber>(s.db->get(), v));
        }
        std::size_t delivered = 0;
        sqlBatches(st, [&](std::vector<Alarm const*> const& changed) {
            for (auto const& subscriber : subscribers) {
                // Adds up changed rows over all ten subscribers, adds, modifies and removes alike.
                delivered += subscriber->update(changed);
            }
        });
        st.counters["updates delivered"] = double(delivered);
        for (auto const& subscriber : subscribers) {
            // Compared with sqlAlarms, the copy that the SQLite batches change, and not with the
            // records of the library side.
            if (!subscriber->holdsExactly(s.sqlAlarms)) {
                st.SkipWithError("an SQLite subscriber's rows differ from its query's result");
                break;
            }
        }
    });
}

void UpdateRequerySqlite(benchmark::State& st) {
    guarded(st, [&] {
        BenchState& s = benchState();
        std::vector<std::unique_ptr<SqlStatement>> queries;
        for (int v = 0; v < kSubscriptions; ++v) {
            // Prepared once per run, so the loop times ten full executions per batch and no
            // compilation.
            queries.push_back(std::make_unique<SqlStatement>(s.db->get(), sqlQuery(v)));
        }
        // The changed records are ignored: each query is run again over the whole table, whatever
        // the batch touched.
        sqlBatches(st, [&](std::vector<Alarm const*> const&) {
            for (auto const& q : queries) {
                benchmark::DoNotOptimize(q->stepAll());
            }
        });
    });
}

// ---------------------------------------------------------------------------
// parallel evaluation

Hmi::QF::IQueryEngine* sharedEngine() {
    // Initialised once, by the first thread to get here, while the others wait. Should the setup
    // throw, the next call tries again. The filter is parsed inside, so no thread evaluates before
    // that is done.
    static Hmi::CHmiQIPtr<Hmi::QF::IQueryEngine> const engine = [] {
        auto e = makeEngine(16);
        if (e->ParseFilter(Hmi::TextVar(libraryFilter())) != 0) {
            throw std::runtime_error("the filter does not parse");
        }
        return e;
    }();
    return engine.get();
}

void ParallelLibrary(benchmark::State& st) {
    guarded(st, [&] {
        Hmi::QF::IQueryEngine* engine = sharedEngine();
        Hmi::TextVar const filter(libraryFilter());
        auto const sets = makeValueSets(); // each thread its own
        Hmi::MappingVar values = sets.back();
        // Spreads the threads over the value sets: thread 0 starts at record 0, thread 3 at 21 and
        // thread 7 at 49.
        std::size_t i = std::size_t(st.thread_index()) * 7;
        std::uint64_t const before = threadAllocations();
        for (auto _ : st) {
            refill(values, sets[i++ % kValueSets]);
            benchmark::DoNotOptimize(engine->EvaluateFilter(filter, values));
        }
        // Each thread reports its own iterations, and the benchmark library adds them up into the
        // total rate.
        st.SetItemsProcessed(std::int64_t(st.iterations()));
        reportAllocations(st, threadAllocations() - before);
    });
}

// A diagnostic beside the case: one engine per thread, so that no lock word
// or filter is shared. The gap to the shared engine is the cost of sharing.
void ParallelPrivateLibrary(benchmark::State& st) {
    guarded(st, [&] {
        // Eight engines, one for each thread of the largest registered run. They are built once
        // and kept for later runs; raising the thread count above eight would make threads share
        // an engine.
        static std::vector<Hmi::CHmiQIPtr<Hmi::QF::IQueryEngine>> const engines = [] {
            std::vector<Hmi::CHmiQIPtr<Hmi::QF::IQueryEngine>> made;
            for (int t = 0; t < 8; ++t) {
                made.push_back(makeEngine(16));
                made.back()->ParseFilter(Hmi::TextVar(libraryFilter()));
            }
            return made;
        }();
        Hmi::QF::IQueryEngine* engine = engines[std::size_t(st.thread_index()) % 8].get();
        Hmi::TextVar const filter(libraryFilter());
        auto const sets = makeValueSets();
        Hmi::MappingVar values = sets.back();
        std::size_t i = std::size_t(st.thread_index()) * 7;
        for (auto _ : st) {
            refill(values, sets[i++ % kValueSets]);
            benchmark::DoNotOptimize(engine->EvaluateFilter(filter, values));
        }
        st.SetItemsProcessed(std::int64_t(st.iterations()));
    });
}

} // namespace

// Returns pointers into alarms, so the vector must not be resized while they are in use, and it
// must not be empty because of the remainder. A record can be picked twice in one batch; both
// pointers then see its last values.
std::vector<Alarm const*> nextChanges(std::vector<Alarm>& alarms, std::uint64_t& rng) {
    std::vector<Alarm const*> changed;
    for (std::size_t i = 0; i < kReplacedRows; ++i) {
        rng = rng * 6364136223846793005ull + 1442695040888963407ull;
        // Takes the upper 31 bits, because the low bits of a generator of this kind repeat after
        // short periods.
        Alarm& a = alarms[std::size_t(rng >> 33) % alarms.size()];
        // Advances the same rng for the new values, so the next pick depends on these draws.
        // Adding or dropping a draw in changeAlarm alters the whole sequence.
        changeAlarm(a, rng);
        changed.push_back(&a);
    }
    return changed;
}

BenchState& benchState() {
    return *g_state;
}

void setBenchState(BenchState* state) {
    g_state = state;
}

std::string libraryQuery(int variant) {
    // The ORDER BY must be the same as in sqlQuery and is what the sink's order check verifies:
    // highest priority first, then earliest raised.
    return "SELECT * WHERE " + libraryFilter(variant) + " ORDER BY priority DESC, raised";
}

std::string sqlQuery(int variant) {
    return "SELECT * FROM alarms WHERE " + sqlFilter(variant) + " ORDER BY priority DESC, raised";
}

std::map<std::string, Measure>& measures() {
    static std::map<std::string, Measure> all;
    return all;
}

BenchState::BenchState(std::size_t rowCount) : rows(rowCount) {
    alarms = generateAlarms(rows, kSeed);
    smallAlarms = generateAlarms(kSmallRows, kSeed + 1);
    for (Alarm const& a : alarms) {
        // Variant 0, the filter of the read cases. The count is taken once, from the records as
        // generated, and is not adjusted when update cases change them.
        expectedMatches += matches(a) ? 1 : 0;
    }

    // A separate copy, so that changes made by the library's cases do not alter the reference for
    // the SQLite table.
    sqlAlarms = alarms;

    // Heap in use added by filling each side, measured the same way on both in
    // this one process; the last filling of each is the one the cases use.
    for (int run = 0; run < kRuns; ++run) {
        // The previous cache must be gone before the baseline is read. Otherwise its release would
        // be subtracted from the new filling: replacing one 50 MB cache by another would show
        // about 0.
        cache.reset();
        std::int64_t const before = heapInUse();
        cache = std::make_unique<AlarmCache>(host, "alarms");
        cache->load(alarms);
        libraryBytes.push_back(double(heapInUse() - before));
    }
    for (int run = 0; run < kRuns; ++run) {
        db.reset();
        std::int64_t const before = heapInUse();
        db = std::make_unique<SqlDatabase>();
        db->load(sqlAlarms);
        sqliteBytes.push_back(double(heapInUse() - before));
    }

    // Filled after both series of measurements, so its memory appears in neither.
    smallCache = std::make_unique<AlarmCache>(host, "small alarms");
    smallCache->load(smallAlarms);
}

void registerCases() {
    using benchmark::kMicrosecond;
    using benchmark::kMillisecond;
    // Gives each case kRuns repetitions and returns the registration, so that unit, iterations and
    // threads can be chained per case.
    auto add = [](char const* name, void (*body)(benchmark::State&)) {
        return benchmark::RegisterBenchmark(name, body)->Repetitions(kRuns);
    };
    add("compile:library", CompileLibrary)->Unit(kMicrosecond);
    add("compile:sqlite", CompileSqlite)->Unit(kMicrosecond);
    add("evaluate:library", EvaluateLibrary);
    add("evaluate:sqlite", EvaluateSqlite);
    // The read cases have to run before the update cases, because they compare with
    // expectedMatches, which holds for the unchanged records. Keep this order of registration.
    add("read:library", ReadLibrary)->Unit(kMillisecond)->Iterations(10);
    add("read:sqlite", ReadSqlite)->Unit(kMillisecond)->Iterations(10);
    // The fixed 2000 iterations make both sides go through the same batches: 20000 record changes
    // per run.
    add("update:library", UpdateLibrary)->Unit(kMicrosecond)->UseManualTime()->Iterations(2000);
    add("update:sqlite", UpdateSqlite)->Unit(kMicrosecond)->UseManualTime()->Iterations(2000);
    // Each iteration runs ten full queries, so a run of five executes fifty.
    add("update-requery:sqlite", UpdateRequerySqlite)
        ->Unit(kMillisecond)
        ->UseManualTime()
        ->Iterations(5);
    add("update-small:library", UpdateSmallLibrary)
        ->Unit(kMicrosecond)
        ->UseManualTime()
        ->Iterations(2000);
    // Registers two variants, with one and with eight threads. UseRealTime bases the rates on
    // elapsed time, which is what shows whether more threads bring more throughput.
    add("parallel:library", ParallelLibrary)->Threads(1)->Threads(8)->UseRealTime();
    add("parallel-private:library", ParallelPrivateLibrary)->Threads(1)->Threads(8)->UseRealTime();
}

} // namespace bench
