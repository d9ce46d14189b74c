// Out of memory at every allocation in turn: each operation runs with its
// first, second, ... allocation failing until it runs through without a
// failure. A failure must come back as an error code (never an exception
// across an interface, never a crash), leak nothing (the address sanitizer
// build checks after every operation) and change nothing: a failed cache call
// leaves the table as it was, and every subscriber again equals a fresh read
// after the next update. The number of allocation points failed is printed
// per operation at the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data_rows/data_row.h"
#include "data_rows/data_set_header.h"
#include "evaluation/query_select.h"
#include "interfaces/query_engine.h"
#include "qftest/client_harness.h"
#include "qftest/failing_new.h"
#include "qftest/oom_control.h"
#include "qftest/traces.h"
#include "query_components/query_engine_component.h"
#include "query_language/squl_parser.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using Hmi::CHmiQIPtr;
using Hmi::Result;
using qftest::oom::sweepFailures;

constexpr Result kNotMatched = 0x803C9066;

// Allocation points failed per operation, printed once at the end.
std::map<std::string, long>& pointsFailed() {
    static std::map<std::string, long> points;
    return points;
}
struct PrintPoints : ::testing::Environment {
    void TearDown() override {
        for (auto const& [name, points] : pointsFailed()) {
            std::printf("oom: %-28s %5ld allocation points failed\n", name.c_str(), points);
        }
    }
};
::testing::Environment* const kPrint = ::testing::AddGlobalTestEnvironment(new PrintPoints);

struct OutOfMemory : ::testing::Test {
    void SetUp() override { qftest::silenceTraces(); }
    // Records the sweep of one operation; unless it may run without
    // allocating, it must have met at least one allocation.
    static void record(std::string const& name, long points, bool allocates = true) {
        EXPECT_GE(points, allocates ? 1 : 0)
            << name << ": no allocation failed, or the sweep did not end";
        pointsFailed()[name] += points;
#if defined(__SANITIZE_ADDRESS__)
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << name << " leaks";
#endif
    }
};

// Runs an interface call armed (a template: wrapping it would allocate); an
// exception out of it is a failure of the test.
template <class Call> Result guarded(char const* what, Call&& call) {
    try {
        return call();
    } catch (...) {
        ADD_FAILURE() << what << ": an exception crossed the interface";
        return Hmi::RESULT_FAIL;
    }
}

TEST_F(OutOfMemory, ParsingAFilterAndAStatement) {
    for (std::string const text :
         {"SELECT a AS x, b + 1 FROM t WHERE a IN (1, 2, 3) AND b LIKE 'x%' ORDER BY a DESC",
          "SELECT * WHERE NOT (a BETWEEN 1 AND 9) OR COALESCE(b, c, 7) = 3 OR f(a, 'long text "
          "literal value')",
          "SELECT a FROM (SELECT a, b FROM t) AS s INNER JOIN u ON s.a = u.a GROUP BY a HAVING "
          "COUNT(a) > 1; SELECT b"}) {
        squlp::SQLParsingData data;
        long const points =
            sweepFailures([&] { data.clear(); }, [&] { squlp::SQULParser::parse(data, text); },
                          [&](long n, bool injected) {
                              if (!injected) {
                                  EXPECT_TRUE(data.isValid) << text;
                              } else if (data.isValid) {
                                  ADD_FAILURE() << "failure " << n << " was not reported: " << text;
                              }
                          });
        record("parse", points);
    }
}

// The engine with a fresh filter cache per allocation point.
CHmiQIPtr<Hmi::QF::IQueryEngine> newEngine() {
    CHmiQIPtr<Hmi::QF::IQueryEngine> engine(
        static_cast<Hmi::IHmiComponent*>(new Hmi::QF::QueryEngineComponent(Hmi::TextVar("e"))),
        Hmi::QF::IID_IQueryEngine);
    EXPECT_EQ(engine->InitFilterCache(Hmi::UIntegerVar(8), Hmi::BitVar(true), Hmi::BitVar(false)),
              0u);
    return engine;
}

TEST_F(OutOfMemory, CachingAndEvaluatingAFilterAndApplyingIt) {
    Hmi::TextVar const filter("a > 2 AND s LIKE 'ab%' OR a IN (10, 20, 30)");
    Hmi::MappingVar values;
    values.setAt(Hmi::TextVar("a"), Hmi::LongVar(20));
    values.setAt(Hmi::TextVar("s"), Hmi::TextVar("zz"));
    Hmi::DynVar names;
    names.append(Hmi::TextVar("a"));
    names.append(Hmi::TextVar("s"));
    Hmi::DynVar rows;
    for (auto const& [a, s] : {std::pair{3, "abc"}, std::pair{20, "x"}, std::pair{1, "abz"}}) {
        Hmi::DynVar row;
        row.append(Hmi::LongVar(a));
        row.append(Hmi::TextVar(s));
        rows.append(row);
    }
    CHmiQIPtr<Hmi::QF::IQueryEngine> engine;
    Hmi::DynVar expected;
    ASSERT_EQ(newEngine()->ApplyFilter(filter, names, rows, expected), 0u);

    Result r = 0;
    auto const checkVerdict = [&](long n, bool injected) {
        EXPECT_TRUE(r == 0 || (injected && Hmi::failed(r) && r != kNotMatched))
            << "failure " << n << ": " << std::hex << r;
        // A failure must not leave a broken filter in the cache.
        EXPECT_EQ(engine->EvaluateFilter(filter, values), 0u) << "after failure " << n;
    };
    record("ParseFilter",
           sweepFailures(
               [&] { engine = newEngine(); },
               [&] { r = guarded("ParseFilter", [&] { return engine->ParseFilter(filter); }); },
               checkVerdict));
    record("EvaluateFilter", sweepFailures([&] { engine = newEngine(); },
                                           [&] {
                                               r = guarded("EvaluateFilter", [&] {
                                                   return engine->EvaluateFilter(filter, values);
                                               });
                                           },
                                           checkVerdict));
    // With the filter cached already only the evaluation runs, which may
    // need no allocation at all.
    record("EvaluateFilter cached",
           sweepFailures([&] { engine = newEngine(), engine->ParseFilter(filter); },
                         [&] {
                             r = guarded("EvaluateFilter",
                                         [&] { return engine->EvaluateFilter(filter, values); });
                         },
                         checkVerdict),
           false);

    Hmi::DynVar results;
    record("ApplyFilter",
           sweepFailures([&] { engine = newEngine(), results = Hmi::DynVar(); },
                         [&] {
                             r = guarded("ApplyFilter", [&] {
                                 return engine->ApplyFilter(filter, names, rows, results);
                             });
                         },
                         [&](long n, bool injected) {
                             if (r == 0) {
                                 EXPECT_EQ(results, expected) << "failure " << n;
                             } else {
                                 EXPECT_TRUE(injected && Hmi::failed(r)) << "failure " << n;
                             }
                         }));
}

TEST_F(OutOfMemory, BindingAQueryToAHeader) {
    char const* const columns[] = {"a", "b", "s"};
    Hmi::QF::DataSetHeader header(3);
    for (std::uint32_t i = 0; i < 3; ++i) {
        header.SetColumnValue(i, Hmi::TextVar(columns[i]), i + 1, 0);
    }
    CHmiQIPtr<Hmi::QF::IDataRow> row(new Hmi::QF::DataRow(Hmi::LongVar(1), 3));
    row->SetColumnValue(0, Hmi::LongVar(6));
    row->SetColumnValue(1, Hmi::LongVar(2));
    row->SetColumnValue(2, Hmi::TextVar("abc"));
    Hmi::TextVar const query("SELECT a, s AS t, a + b WHERE s LIKE 'a%' AND a * b = 12 "
                             "ORDER BY b DESC, a");
    std::unique_ptr<Hmi::QF::QuerySelect> select;
    Hmi::DynVar indexes;
    Result r = 0;
    long const points = sweepFailures(
        [&] { select = std::make_unique<Hmi::QF::QuerySelect>(), indexes = Hmi::DynVar(); },
        [&] {
            r = guarded("ParseQuery", [&] { return select->ParseQuery(query, &header, indexes); });
        },
        [&](long n, bool injected) {
            EXPECT_TRUE(r == 0 || (injected && Hmi::failed(r))) << "failure " << n;
            if (r == 0) {
                EXPECT_EQ(select->EvaluateRow(row.get(), 0), 0u) << "failure " << n;
            }
            // A failed binding leaves a select that binds afresh.
            Hmi::DynVar again;
            EXPECT_EQ(select->ParseQuery(query, &header, again), 0u) << "failure " << n;
            EXPECT_EQ(select->EvaluateRow(row.get(), 0), 0u) << "failure " << n;
        });
    record("ParseQuery", points);
}

// A cache of five rows with two subscribers, one of them ordered.
struct Subscribed {
    static constexpr char const* kAll = "SELECT a, b, c";
    static constexpr char const* kQueries[] = {"SELECT a, b WHERE a > 2",
                                               "SELECT a, b, c ORDER BY b DESC, a"};

    Subscribed() {
        EXPECT_EQ(cache.feed->StartUpdate(), 0u);
        for (std::int64_t k = 0; k < 5; ++k) {
            EXPECT_EQ(cache.put(k, {k, 10 - k, k % 2}), 0u);
        }
        EXPECT_EQ(cache.feed->EndUpdate(), 0u);
        for (char const* query : kQueries) {
            auto client = std::make_unique<qftest::Client>(3, false);
            EXPECT_EQ(client->subscribe(cache, query), 0u);
            add(std::move(client), query);
        }
    }
    void add(std::unique_ptr<qftest::Client> client, std::string query) {
        clients.push_back(std::move(client));
        queries.push_back(std::move(query));
    }
    qftest::Rows dump() { return qftest::freshRead(cache, kAll); }
    // One more update, disarmed, then every subscriber must equal a fresh read.
    void expectInStep(long n) {
        EXPECT_EQ(cache.feed->StartUpdate(), 0u);
        EXPECT_EQ(cache.put(50 + n, {n, n, n}), 0u);
        EXPECT_EQ(cache.feed->EndUpdate(), 0u);
        for (std::size_t i = 0; i < clients.size(); ++i) {
            qftest::Rows const seen =
                qftest::project(clients[i]->sink->rows(), clients[i]->columns());
            EXPECT_EQ(seen, qftest::freshRead(cache, queries[i]))
                << queries[i] << " after failure " << n;
        }
    }

    qftest::Cache cache;
    std::vector<std::unique_ptr<qftest::Client>> clients;
    std::vector<std::string> queries;
};

// One call of an update batch, over the state the calls before it left.
struct BatchStep {
    char const* name;
    std::function<Result(Subscribed&, CHmiQIPtr<Hmi::QF::IDataRow>&)> call;
    bool allocates = true; // an integer stored in a row may need no allocation
};

// An armed call either succeeded or failed on the injected failure, leaving
// the table as it was; the data source then tries it again, which succeeds.
template <class Call>
void expectFailedCleanly(Subscribed& s, Result r, bool injected, qftest::Rows const& before,
                         std::string const& where, Call&& again) {
    EXPECT_TRUE(r == 0 || (injected && Hmi::failed(r))) << where;
    if (Hmi::failed(r)) {
        EXPECT_EQ(s.dump(), before) << where << " changed the table";
        ASSERT_EQ(again(), 0u) << where << ", again";
    }
}

TEST_F(OutOfMemory, EachCacheCallOfAnUpdateBatch) {
    using Row = CHmiQIPtr<Hmi::QF::IDataRow>;
    std::vector<BatchStep> const steps = {
        {"StartUpdate", [](Subscribed& s, Row&) { return s.cache.feed->StartUpdate(); }},
        {"GetEmptyDataRow",
         [](Subscribed& s, Row& row) {
             row = nullptr;
             return s.cache.feed->GetEmptyDataRow(Hmi::LongVar(7), &row);
         }},
        {"SetColumnValue",
         [](Subscribed&, Row& row) {
             static Hmi::TextVar const text("a text longer than any short string");
             return row->SetColumnValue(0, text);
         }},
        {"AddRow", [](Subscribed& s, Row& row) { return s.cache.feed->AddRow(row.get()); }},
        {"GetDataRowClone",
         [](Subscribed& s, Row& row) {
             row = nullptr;
             return s.cache.feed->GetDataRowClone(Hmi::LongVar(3), &row);
         }},
        {"SetColumnValue",
         [](Subscribed&, Row& row) { return row->SetColumnValue(1, Hmi::LongVar(99)); }, false},
        {"AddRow", [](Subscribed& s, Row& row) { return s.cache.feed->AddRow(row.get()); }},
        {"RemoveRow", [](Subscribed& s, Row&) { return s.cache.feed->RemoveRow(Hmi::LongVar(4)); }},
        // Key 7 added and removed in one batch: the ordered update lists it
        // twice, which its ordering must keep in step.
        {"RemoveRow", [](Subscribed& s, Row&) { return s.cache.feed->RemoveRow(Hmi::LongVar(7)); }},
        // The few entries of each update are ordered without allocating.
        {"EndUpdate", [](Subscribed& s, Row&) { return s.cache.feed->EndUpdate(); }, false},
    };
    for (std::size_t armed = 0; armed < steps.size(); ++armed) {
        std::unique_ptr<Subscribed> s;
        Row row;
        qftest::Rows before;
        Result r = 0;
        long const points = sweepFailures(
            [&] {
                s.reset();
                s = std::make_unique<Subscribed>();
                for (std::size_t i = 0; i < armed; ++i) {
                    ASSERT_EQ(steps[i].call(*s, row), 0u) << steps[i].name;
                }
                before = s->dump();
            },
            [&] { r = guarded(steps[armed].name, [&] { return steps[armed].call(*s, row); }); },
            [&](long n, bool injected) {
                std::string const where =
                    std::string(steps[armed].name) + " failure " + std::to_string(n);
                expectFailedCleanly(*s, r, injected, before, where,
                                    [&] { return steps[armed].call(*s, row); });
                for (std::size_t i = armed + 1; i < steps.size(); ++i) {
                    ASSERT_EQ(steps[i].call(*s, row), 0u) << steps[i].name << " after " << where;
                }
                s->expectInStep(n);
            });
        record(steps[armed].name, points, steps[armed].allocates);
    }
}

// An update of more entries than are ordered in place takes the general sort,
// which allocates: each of its allocations fails cleanly, and the batch is
// delivered when the data source ends it again.
TEST_F(OutOfMemory, EndUpdateOfALargeBatch) {
    std::unique_ptr<Subscribed> s;
    qftest::Rows before;
    Result r = 0;
    long const points = sweepFailures(
        [&] {
            s.reset();
            s = std::make_unique<Subscribed>();
            ASSERT_EQ(s->cache.feed->StartUpdate(), 0u);
            for (std::int64_t k = 10; k < 30; ++k) {
                ASSERT_EQ(s->cache.put(k, {k, 30 - k, k % 2}), 0u);
            }
            ASSERT_EQ(s->cache.feed->RemoveRow(Hmi::LongVar(12)), 0u); // a key listed twice
            before = s->dump();
        },
        [&] { r = guarded("EndUpdate", [&] { return s->cache.feed->EndUpdate(); }); },
        [&](long n, bool injected) {
            std::string const where = "EndUpdate of a large batch, failure " + std::to_string(n);
            expectFailedCleanly(*s, r, injected, before, where,
                                [&] { return s->cache.feed->EndUpdate(); });
            s->expectInStep(n);
        });
    record("EndUpdate of a large batch", points);
}

TEST_F(OutOfMemory, ReadAndSubscribe) {
    for (bool const subscribe : {false, true}) {
        for (char const* query : Subscribed::kQueries) {
            std::unique_ptr<Subscribed> s;
            std::unique_ptr<qftest::Client> client;
            Hmi::TextVar const text(query);
            Result r = 0;
            long const points = sweepFailures(
                [&] {
                    client.reset();
                    s.reset();
                    s = std::make_unique<Subscribed>();
                    client = std::make_unique<qftest::Client>(3, false);
                },
                [&] {
                    r = guarded("request", [&] {
                        auto* const cache = s->cache.unknown.get();
                        return subscribe ? client->processor->Subscribe(text, cache, 0)
                                         : client->processor->Read(text, cache, 0);
                    });
                },
                [&](long n, bool injected) {
                    EXPECT_TRUE(r == 0 || (injected && Hmi::failed(r))) << query << " " << n;
                    if (r == 0) {
                        // What succeeds has delivered the whole answer.
                        EXPECT_EQ(qftest::project(client->sink->rows(), client->columns()),
                                  qftest::freshRead(s->cache, query))
                            << query << " failure " << n;
                    } else if (subscribe) {
                        EXPECT_EQ(client->subscribe(s->cache, query), 0u) << query << " " << n;
                    }
                    if (subscribe) {
                        s->add(std::move(client), query);
                        s->expectInStep(n);
                    }
                });
            record(subscribe ? "Subscribe" : "Read", points);
        }
    }
}

// Only the answer's filling and delivery fail: the sweep's failure is held
// back until the client has prepared the answer, and the update's delivery
// is the sweep of EndUpdate.
TEST_F(OutOfMemory, DeliveringAnAnswer) {
    for (char const* query : Subscribed::kQueries) {
        std::unique_ptr<Subscribed> s;
        std::unique_ptr<qftest::Client> client;
        CHmiQIPtr<qftest::RelayingAccess> relay;
        Hmi::TextVar const text(query);
        long held = 0;
        Result r = 0;
        long const points = sweepFailures(
            [&] {
                relay = nullptr;
                client.reset();
                s.reset();
                s = std::make_unique<Subscribed>();
                client = std::make_unique<qftest::Client>(3, false);
                relay = CHmiQIPtr<qftest::RelayingAccess>(
                    new qftest::RelayingAccess(s->cache.access.get(), {}, {}, [&held] {
                        if (held != 0) {
                            qftest::oom::arm(std::exchange(held, 0));
                        }
                    }));
            },
            [&] {
                held = qftest::oom::armedAt();
                qftest::oom::disarm();
                r = guarded("Subscribe", [&] {
                    return client->processor->Subscribe(
                        text, static_cast<Hmi::QF::IDataCacheAccess*>(relay.get()), 0);
                });
            },
            [&](long n, bool injected) {
                EXPECT_TRUE(r == 0 || (injected && Hmi::failed(r))) << query << " " << n;
                if (r == 0) {
                    EXPECT_EQ(qftest::project(client->sink->rows(), client->columns()),
                              qftest::freshRead(s->cache, query))
                        << query << " failure " << n;
                }
                s->add(std::move(client), query);
                s->expectInStep(n); // a lost answer is made good by the next update
            });
        record("answer delivery", points);
    }
}

} // namespace
