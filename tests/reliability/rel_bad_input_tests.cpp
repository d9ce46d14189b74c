// Bad input on every interface: null pointers, unknown ids, out-of-range
// indexes, huge and binary texts, nesting at and past the parser's limit, a
// data source that breaks the update protocol, a client without a sink, a
// consumer that never unlinks, and value providers that fail, know nothing or
// throw. Each call must give its code or a clear failure, and nothing may
// crash, leak (the address sanitizer build) or hang.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "evaluation/query_filter.h"
#include "evaluation/query_select.h"
#include "host/trace.h"
#include "interfaces/query_engine.h"
#include "interfaces/query_expression.h"
#include "interfaces/query_select.h"
#include "interfaces/value_provider.h"
#include "qftest/client_harness.h"
#include "qftest/counted.h"
#include "qftest/traces.h"
#include "query_components/query_engine_component.h"
#include "query_components/query_select_component.h"

namespace {

using Hmi::CHmiQIPtr;
using Hmi::Result;
using namespace std::chrono_literals;

// Expected from QueryInterface and from the row's GetClone when the out-pointer is null. The
// cache's own methods answer a null argument with 0x8000e006 instead.
constexpr Result kNullPointer = 0x80000006;
// Expected for an id the object does not serve, and from Read when the component passed as the
// cache is not one.
constexpr Result kNoInterface = 0x80000009;
// The verdict of a filter that ran and did not match. The checks below list it beside 0 and the
// failures, because it is an answer and not an error of the call.
constexpr Result kNotMatched = 0x803C9066;

// Bad inputs tried per interface, printed once at the end of the program.
std::map<std::string, int>& tried() {
    // Built on first use, so it exists whichever test runs first. The map has no lock: the work
    // inside withoutHang may add to it because the test thread is waiting at that time.
    static std::map<std::string, int> counts;
    return counts;
}
// An environment is torn down after the last test has run, which is why the totals are printed
// from here. The test framework owns the object once it is registered and deletes it.
struct PrintTried : ::testing::Environment {
    void TearDown() override {
        for (auto const& [name, count] : tried()) {
            std::printf("bad inputs: %s %d\n", name.c_str(), count);
        }
    }
};
::testing::Environment* const kPrint = ::testing::AddGlobalTestEnvironment(new PrintTried);

struct Quiet : ::testing::Test {
    void SetUp() override { qftest::silenceTraces(); }
};

// Runs work on a thread of its own; fails instead of hanging the run.
void withoutHang(char const* what, std::function<void()> work) {
    // The async policy forces a real thread. With the default policy the work might be deferred
    // until get, and the wait below would then report a hang that is none.
    auto done = std::async(std::launch::async, std::move(work));
    if (done.wait_for(120s) != std::future_status::ready) {
        ADD_FAILURE() << what << " hangs";
        // _Exit writes out no buffers, so without this flush the failure message could be lost. A
        // normal return is no way out either, because the destructor of the future would wait for
        // the hung thread.
        std::fflush(nullptr);
        std::_Exit(1); // the hung thread cannot be joined
    }
    // Passes an exception thrown by the work on to the test, where it counts as a failure instead
    // of vanishing with the thread.
    done.get();
}

// QueryInterface with a null out-pointer and with ids nobody serves.
void sweepQueryInterface(char const* name, Hmi::IHmiUnknown* object) {
    // A fatal assertion leaves this helper alone; the calling test goes on with its next object.
    ASSERT_NE(object, nullptr) << name;
    EXPECT_EQ(object->QueryInterface(Hmi::IID_IHmiUnknown, nullptr), kNullPointer) << name;
    Hmi::UuidVar const unknownIds[] = {Hmi::UuidVar("00000000-0000-0000-0000-000000000000"),
                                       Hmi::UuidVar("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"),
                                       Hmi::UuidVar("not a uuid")};
    for (auto const& id : unknownIds) {
        // Starts as a value that is not null, so the check after the call proves that the object
        // wrote null itself and did not just leave the pointer untouched.
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(object->QueryInterface(id, &out), kNoInterface) << name;
        EXPECT_EQ(out, nullptr) << name;
    }
    // One call with the null out-pointer and three with unknown ids.
    tried()[name] += 4;
}

// The header and the row are taken from the cache's feed, so the same sweep covers objects that
// clients get handed out as well as the components they create themselves.
TEST_F(Quiet, EveryObjectRefusesNullOutPointersAndUnknownIds) {
    qftest::Cache cache({"a", "b"});
    sweepQueryInterface("IDataCache", cache.unknown.get());
    CHmiQIPtr<Hmi::QF::IDataColumns> header;
    ASSERT_EQ(cache.feed->GetDataSetHeader(&header), 0u);
    sweepQueryInterface("IDataColumns", header.get());
    CHmiQIPtr<Hmi::QF::IDataRow> row;
    ASSERT_EQ(cache.feed->GetEmptyDataRow(Hmi::LongVar(1), &row), 0u);
    sweepQueryInterface("IDataRow", row.get());
    qftest::Client client(2, false);
    sweepQueryInterface("IQueryProcessor", client.processor.get());
    CHmiQIPtr<Hmi::QF::IQueryEngine> engine(
        static_cast<Hmi::IHmiComponent*>(new Hmi::QF::QueryEngineComponent(Hmi::TextVar("e"))),
        Hmi::QF::IID_IQueryEngine);
    sweepQueryInterface("IQueryEngine", engine.get());
}

TEST_F(Quiet, DataCacheRefusesNullsBadIndexesAndMissingHeader) {
    // Before the header exists every operation but HasRow and
    // CreateDataSetHeader answers 0x8000e00a.
    auto* bare = new Hmi::QF::DataCache(Hmi::TextVar("bare"));
    // feed and access are two interfaces of the one object bare, so a header missing for one is
    // missing for the other.
    CHmiQIPtr<Hmi::QF::IDataCacheCallback> feed(static_cast<Hmi::IHmiComponent*>(bare),
                                                Hmi::QF::IID_IDataCacheCallback);
    CHmiQIPtr<Hmi::QF::IDataCacheAccess> access(feed.get(), Hmi::QF::IID_IDataCacheAccess);
    // These raw pointers serve calls that are expected to fail, so no reference comes back through
    // them that would need a release.
    Hmi::QF::IDataRow* row = nullptr;
    Hmi::QF::IDataColumns* columns = nullptr;
    qftest::Client client(1, false);
    Hmi::QF::IQueryProcessorCallback* consumer = nullptr;
    // Gives a valid consumer that was not linked to this cache. InitialRead and Unlink can then be
    // seen to fail for the missing header or the missing link, not for a null pointer.
    // consumerHold takes over the reference gained here.
    client.processor->QueryInterface(Hmi::QF::IID_IQueryProcessorCallback,
                                     reinterpret_cast<void**>(&consumer));
    CHmiQIPtr<Hmi::QF::IQueryProcessorCallback> consumerHold;
    consumerHold.Attach(consumer);
    struct Case {
        char const* what;
        std::function<Result()> call;
        Result expected;
    };
    // The missing header is noticed before a null argument: AddRow with null answers 0x8000e00a
    // here and 0x8000e006 once a header exists. Link, Unlink and CreateDataSetHeader do not need
    // the header, so they report the null, or 0x8000e009 for a consumer that was not linked.
    std::vector<Case> const noHeader = {
        {"GetEmptyDataRow", [&] { return feed->GetEmptyDataRow(Hmi::LongVar(1), &row); },
         0x8000e00a},
        {"GetDataRowClone", [&] { return feed->GetDataRowClone(Hmi::LongVar(1), &row); },
         0x8000e00a},
        {"GetDataSetHeader", [&] { return feed->GetDataSetHeader(&columns); }, 0x8000e00a},
        {"StartUpdate", [&] { return feed->StartUpdate(); }, 0x8000e00a},
        {"EndUpdate", [&] { return feed->EndUpdate(); }, 0x8000e00a},
        {"AddRow", [&] { return feed->AddRow(nullptr); }, 0x8000e00a},
        {"RemoveRow", [&] { return feed->RemoveRow(Hmi::LongVar(1)); }, 0x8000e00a},
        {"InitialRead", [&] { return access->InitialRead(consumer); }, 0x8000e00a},
        {"CreateDataSetHeader null", [&] { return feed->CreateDataSetHeader(2, nullptr); },
         0x8000e006},
        {"Link null", [&] { return access->Link(nullptr); }, 0x8000e006},
        {"Unlink null", [&] { return access->Unlink(nullptr); }, 0x8000e006},
        {"Unlink unknown", [&] { return access->Unlink(consumer); }, 0x8000e009},
    };
    for (auto const& c : noHeader) {
        EXPECT_EQ(c.call(), c.expected) << c.what;
        tried()["IDataCacheCallback/IDataCacheAccess"]++;
    }
    // HasRow has no result code to report the missing header with, so it simply answers that there
    // is no such row.
    EXPECT_FALSE(feed->HasRow(Hmi::LongVar(1)));

    qftest::Cache cache({"a", "b"});
    CHmiQIPtr<Hmi::QF::IDataRow> fresh;
    ASSERT_EQ(cache.feed->GetEmptyDataRow(Hmi::LongVar(1), &fresh), 0u);
    // The cache has two columns, so index 2 is the first past the end, and 0xFFFFFFFF would wrap
    // to 0 if one were added to it. Removing an absent row succeeds, also with a text key, while
    // cloning one fails with 0x8000e00f.
    std::vector<Case> const withHeader = {
        {"GetEmptyDataRow null",
         [&] { return cache.feed->GetEmptyDataRow(Hmi::LongVar(1), nullptr); }, 0x8000e006},
        {"GetDataRowClone null",
         [&] { return cache.feed->GetDataRowClone(Hmi::LongVar(1), nullptr); }, 0x8000e006},
        {"GetDataRowClone absent",
         [&] { return cache.feed->GetDataRowClone(Hmi::LongVar(99), &row); }, 0x8000e00f},
        {"GetDataSetHeader null", [&] { return cache.feed->GetDataSetHeader(nullptr); },
         0x8000e006},
        {"AddRow null", [&] { return cache.feed->AddRow(nullptr); }, 0x8000e006},
        {"RemoveRow absent", [&] { return cache.feed->RemoveRow(Hmi::LongVar(99)); }, 0},
        {"RemoveRow other key kind", [&] { return cache.feed->RemoveRow(Hmi::TextVar("1")); }, 0},
        {"InitialRead null", [&] { return cache.access->InitialRead(nullptr); }, 0x8000e006},
        {"Row SetColumnValue past end", [&] { return fresh->SetColumnValue(2, Hmi::LongVar(1)); },
         0x8000e02d},
        {"Row SetColumnValue far past end",
         [&] { return fresh->SetColumnValue(0xFFFFFFFF, Hmi::LongVar(1)); }, 0x8000e02d},
        {"Row ClearColumnValue past end", [&] { return fresh->ClearColumnValue(2); }, 0x8000e02d},
        {"Row GetClone null", [&] { return fresh->GetClone(nullptr); }, kNullPointer},
    };
    for (auto const& c : withHeader) {
        EXPECT_EQ(c.call(), c.expected) << c.what;
        tried()["IDataCacheCallback/IDataRow"]++;
    }
    // Reading has no result code, so a bad index gives null, which callers have to check before
    // they use the value.
    EXPECT_EQ(fresh->GetColumnValue(2), nullptr);
    EXPECT_EQ(fresh->GetColumnValue(0xFFFFFFFF), nullptr);
    // A second value of another kind in a set column is refused, the first kept.
    ASSERT_EQ(fresh->SetColumnValue(0, Hmi::LongVar(5)), 0u);
    // The column took its kind from the first value, a LongVar; the check after this one shows
    // that the refused text did not replace it.
    EXPECT_EQ(fresh->SetColumnValue(0, Hmi::TextVar("five")), 0x8000e004u);
    EXPECT_TRUE(fresh->GetColumnValue(0)->is<Hmi::LongVar>());

    CHmiQIPtr<Hmi::QF::IDataColumns> header;
    ASSERT_EQ(cache.feed->GetDataSetHeader(&header), 0u);
    // Reads past the end give neutral values, an empty name and 0 for type and id, while the write
    // is refused with the same code a row uses for a bad index.
    for (std::uint32_t index : {2u, 3u, 0xFFFFFFFFu}) {
        EXPECT_TRUE(header->GetColumnName(index).value().empty());
        EXPECT_EQ(header->GetColumnType(index), 0u);
        EXPECT_EQ(header->GetColumnId(index), 0u);
        EXPECT_EQ(header->SetColumnValue(index, Hmi::TextVar("x"), 9, 0), 0x8000e02du);
        tried()["IDataColumns"] += 4;
    }
    // A column can be described once. The refused second call leaves the name a in place, so
    // readers of the header do not see a column change under them.
    EXPECT_EQ(header->SetColumnValue(0, Hmi::TextVar("again"), 9, 0), 0x8000e071u);
    EXPECT_EQ(header->GetColumnName(0).value(), Hmi::CharString("a"));
    tried()["IDataColumns"]++;
}

// A data source that breaks the protocol must neither hang the cache nor
// corrupt it: a proper batch afterwards still reaches every subscriber.
TEST_F(Quiet, DataSourceThatBreaksTheUpdateProtocol) {
    qftest::Cache cache({"a"});
    qftest::Client client(1, false);
    // Subscribed before the first fault, so anything a broken batch leaves behind shows up in the
    // rows this client has collected by the end.
    ASSERT_EQ(client.subscribe(cache, "SELECT *"), 0u);
    struct Case {
        char const* what;
        std::function<void()> breakIt;
    };
    // The results of the misused calls are ignored on purpose: what counts is the state they
    // leave. The two threads are joined one after the other, so StartUpdate still comes before
    // EndUpdate and just the thread differs. The foreign row has three columns where this cache
    // has one.
    std::vector<Case> const cases = {
        {"EndUpdate without StartUpdate", [&] { cache.feed->EndUpdate(); }},
        {"EndUpdate twice",
         [&] {
             cache.feed->StartUpdate();
             cache.feed->EndUpdate();
             cache.feed->EndUpdate();
         }},
        {"changes outside an update",
         [&] {
             cache.put(7, {7});
             cache.remove(7);
         }},
        {"StartUpdate and EndUpdate on two threads",
         [&] {
             std::thread([&] { cache.feed->StartUpdate(); }).join();
             std::thread([&] { cache.feed->EndUpdate(); }).join();
         }},
        {"a row of another cache",
         [&] {
             qftest::Cache other({"a", "b", "c"});
             CHmiQIPtr<Hmi::QF::IDataRow> foreign;
             other.feed->GetEmptyDataRow(Hmi::LongVar(3), &foreign);
             cache.feed->StartUpdate();
             cache.feed->AddRow(foreign.get());
             cache.feed->EndUpdate();
         }},
    };
    // Starts at 100, away from the keys 7 and 3 that the faults use, so a row that arrives can be
    // told to come from the proper batch.
    std::int64_t key = 100;
    for (auto const& c : cases) {
        // The fault and the proper batch are guarded separately. If the fault leaves the cache
        // blocked, it is the StartUpdate after it that would wait for ever, and the message still
        // names the case.
        withoutHang(c.what, c.breakIt);
        // A proper batch after the fault still works and reaches the client.
        withoutHang(c.what, [&] {
            EXPECT_EQ(cache.feed->StartUpdate(), 0u) << c.what;
            EXPECT_EQ(cache.put(key, {key}), 0u) << c.what;
            EXPECT_EQ(cache.feed->EndUpdate(), 0u) << c.what;
        });
        EXPECT_EQ(client.sink->rows().count(key), 1u) << c.what;
        ++key;
        tried()["IDataCacheCallback protocol"]++;
    }
    // Compares the rows built up through updates with a new read of the cache. A change that
    // reached one side and not the other would show here, even if the batches above looked right.
    EXPECT_EQ(client.sink->rows(), qftest::freshRead(cache, "SELECT *"));
}

// A consumer that never unlinks itself, even when the cache asks it to,
// must not keep the cache from going away cleanly.
class StubbornConsumer final : public qftest::Counted<Hmi::QF::IQueryProcessorCallback> {
public:
    // Serves its single interface and refuses others, so the cache cannot reach it by another way.
    Result QueryInterface(Hmi::UuidVar const& id, void** out) override {
        return qftest::serveOnly(static_cast<Hmi::QF::IQueryProcessorCallback*>(this),
                                 Hmi::QF::IID_IQueryProcessorCallback, id, out);
    }
    // Answers and updates draw from one counter, so the contexts differ from call to call,
    // starting at 1.
    std::uint32_t PrepareAnswer() override { return ++m_context; }
    std::uint32_t PrepareUpdate() override { return ++m_context; }
    std::int32_t Evaluate(Hmi::QF::IDataRow*, Hmi::QF::IDataRow*, Hmi::QF::ChangedColumns const*,
                          std::uint32_t) override {
        return -1; // a failure the cache must not stop on
    }
    // Fails after Evaluate has failed too, so the cache meets an error at both steps of a
    // delivery.
    Result Send(std::uint32_t) override { return 0x80000000; }
    // Answers the request with a failure and does not call Unlink, so the link is still there when
    // the cache goes away.
    Result RequestDetach() override {
        ++detachRequests;
        return 0x80000000;
    }
    std::atomic<int> detachRequests{0};

private:
    std::uint32_t m_context = 0;
};

TEST_F(Quiet, ConsumerThatDoesNotUnlinkAndFailsEveryCall) {
    auto* stubborn = new StubbornConsumer();
    CHmiQIPtr<Hmi::QF::IQueryProcessorCallback> hold(stubborn);
    {
        qftest::Cache cache({"a"});
        ASSERT_EQ(cache.access->Link(stubborn), 0u);
        // The same consumer cannot be linked twice, so it would not be given each change two
        // times.
        EXPECT_EQ(cache.access->Link(stubborn), 0x8000e02eu);
        // The data source gets 0 for its whole batch: errors of a consumer are not passed back to
        // the one who changes the rows.
        withoutHang("updates to a failing consumer", [&] {
            EXPECT_EQ(cache.feed->StartUpdate(), 0u);
            EXPECT_EQ(cache.put(1, {1}), 0u);
            EXPECT_EQ(cache.put(2, {2}), 0u);
            EXPECT_EQ(cache.remove(1), 0u);
            EXPECT_EQ(cache.feed->EndUpdate(), 0u);
            // The result is not checked, as the consumer fails its part of the read; the call just
            // has to return.
            cache.access->InitialRead(stubborn);
        });
        CHmiQIPtr<Hmi::IHmiComponent> component(cache.unknown.get(), Hmi::IID_IHmiComponent);
        ASSERT_NE(component, nullptr);
        component->Activate(nullptr);
        // The consumer is still linked at this point and refuses to detach, so a deactivation that
        // waited for it would not end. The guard turns that into a failure.
        withoutHang("deactivation", [&] { component->Deactivate(); });
        tried()["IDataCacheAccess consumers"] += 4;
    }
    // The cache is gone and released the consumer: only our hold is left.
    EXPECT_EQ(stubborn->AddRef(), 2u);
    // Undoes the AddRef used for counting, so that hold can free the consumer at the end of the
    // test.
    stubborn->Release();
}

TEST_F(Quiet, QueryProcessorWithoutSinkCacheOrValidArguments) {
    qftest::Cache cache({"a", "b"});
    // Activated with a context that is no sink: results have nowhere to go.
    auto* impl = new Hmi::QF::QueryProcessor(Hmi::TextVar("p"));
    CHmiQIPtr<Hmi::IHmiComponent> component(static_cast<Hmi::IHmiComponent*>(impl),
                                            Hmi::IID_IHmiComponent);
    CHmiQIPtr<Hmi::QF::IQueryProcessor> processor(component.get(), Hmi::QF::IID_IQueryProcessor);
    Hmi::DynVar* columns = nullptr;
    // Before activation GetColumns has a code of its own, while Read and GetDataSetHeader answer
    // with the general failure 0x80000000.
    EXPECT_EQ(processor->GetColumns(&columns), 0x8000e00au); // not activated
    EXPECT_EQ(processor->Read(Hmi::TextVar("SELECT *"), nullptr, 0), 0x80000000u);
    Hmi::QF::IDataColumns* header = nullptr;
    EXPECT_EQ(processor->GetDataSetHeader(&header), 0x80000000u);
    // Activation succeeds although the context offers no sink, so the lack of one shows up later,
    // when results are to be sent.
    ASSERT_EQ(component->Activate(cache.unknown.get()), 0u); // no IQueryResultSink there
    // A component that is not a data cache.
    qftest::Client other(2, false);
    // The argument is a valid component of the wrong kind, so the request fails while asking it
    // for the cache's interface and the query is not what is refused.
    EXPECT_EQ(processor->Read(Hmi::TextVar("SELECT *"), other.component.get(), 0), kNoInterface);
    tried()["IQueryProcessor"] += 4;

    std::string const huge(1 << 20, 'a');
    std::string allBytes;
    // Starts at 1 because a nul would end the text there and the bytes after it would not be
    // tried.
    for (int b = 1; b < 256; ++b) {
        allBytes += static_cast<char>(b);
    }
    // Covers missing parts, an unknown column, texts of 1 MiB and 1100 nested brackets. The last
    // text needs its length of 15 spelled out, 8 characters, the nul and 6 more, since the
    // constructor without a length would stop at the nul.
    std::vector<std::string> const badQueries = {
        "",
        "SELECT",
        "SELECT nosuchcolumn",
        "SELECT * WHERE",
        "SELECT * WHERE a >",
        "SELECT * ORDER BY",
        "SELECT " + huge,
        "SELECT * WHERE a = '" + huge + "'",
        allBytes,
        "SELECT * WHERE " + allBytes,
        "SELECT * WHERE " + std::string(1100, '(') + "a" + std::string(1100, ')'),
        std::string("SELECT *\0 WHERE", 15),
    };
    withoutHang("requests with bad queries", [&] {
        for (auto const& q : badQueries) {
            // The same processor takes all the texts in turn, so each request also shows that the
            // refused one before it left the processor usable.
            Result const r = processor->Subscribe(Hmi::TextVar(q), cache.unknown.get(), 0);
            // Refused with a failure code, or (the text ends at a nul) accepted.
            EXPECT_TRUE(Hmi::failed(r) || r == 0) << q.substr(0, 40);
            tried()["IQueryProcessor"]++;
        }
    });
    // Updates while subscribed without a sink: Send fails, nothing crashes.
    ASSERT_EQ(processor->Subscribe(Hmi::TextVar("SELECT *"), cache.unknown.get(), 0), 0u);
    withoutHang("updates without a sink", [&] {
        // Three batches in a row, so a failed Send is followed by further updates and a state left
        // over from the first failure would be met again.
        for (int k = 0; k < 3; ++k) {
            cache.feed->StartUpdate();
            cache.put(k, {k, k});
            cache.feed->EndUpdate();
        }
    });
    // The callback view with contexts that were never prepared.
    CHmiQIPtr<Hmi::QF::IQueryProcessorCallback> callback(component.get(),
                                                         Hmi::QF::IID_IQueryProcessorCallback);
    ASSERT_NE(callback, nullptr);
    // An unknown context is no error for Evaluate, which answers 0 and does not touch the null
    // rows, but Send has nothing to deliver and fails.
    for (std::uint32_t context : {0u, 12345u, 0xFFFFFFFFu}) {
        EXPECT_EQ(callback->Evaluate(nullptr, nullptr, nullptr, context), 0);
        EXPECT_TRUE(Hmi::failed(callback->Send(context)));
        tried()["IQueryProcessorCallback"] += 2;
    }
    // Done while the cache still exists; it was declared first and is therefore destroyed last.
    component->Deactivate();
}

// A sink that keeps no reference to the sets it gets, only iterators into
// them: an iterator keeps its set, and the set its rows, alive.
class IteratorKeepingSink final : public qftest::Counted<Hmi::QF::IQueryResultSink> {
public:
    Result QueryInterface(Hmi::UuidVar const& id, void** out) override {
        return qftest::serveOnly(static_cast<Hmi::QF::IQueryResultSink*>(this),
                                 Hmi::QF::IID_IQueryResultSink, id, out);
    }
    // The result code is not looked at and rows is used without a null check, so this sink fits
    // requests that succeed.
    Result OnReadResult(Result, Hmi::QF::IDataSet* rows, Hmi::IHmiUnknown*) override {
        return keep(rows);
    }
    Result OnSubscribeResult(Result, Hmi::QF::IDataSet* rows, Hmi::IHmiUnknown*) override {
        return keep(rows);
    }
    Result OnSubscribeUpdate(Result, Hmi::QF::IDataSet* rows) override { return keep(rows); }

    // Walks every kept iterator to its end; the keys seen, in order.
    std::vector<std::int64_t> walk() {
        std::vector<std::int64_t> keys;
        // Taken by reference, because Next moves the kept iterator itself. A second walk would
        // start where this one stopped, so walk can be called once.
        for (auto& [it, count] : m_kept) {
            // Counts the rows instead of asking for an end, so Current is called exactly as often
            // as the set had rows when it arrived.
            for (std::uint32_t i = 0; i < count; ++i) {
                keys.push_back(qftest::keyOf(it.Current()->first.get()));
                it.Next();
            }
        }
        return keys;
    }

private:
    Result keep(Hmi::QF::IDataSet* rows) {
        // Stores the iterator and the count but no reference to the set. If the iterator did not
        // hold its set, the set could be freed once the processor lets go of it.
        m_kept.emplace_back(rows->Begin(), rows->GetCount());
        return 0;
    }
    std::vector<std::pair<Hmi::QF::DataSetIteratorHandle, std::uint32_t>> m_kept;
};

TEST_F(Quiet, SinkThatKeepsOnlyIteratorsIntoItsResults) {
    qftest::Cache cache({"a"});
    auto* sink = new IteratorKeepingSink();
    // Keeps the sink alive past the inner scope, in which the processor that was activated with it
    // ends.
    CHmiQIPtr<Hmi::QF::IQueryResultSink> hold(sink);
    {
        auto* impl = new Hmi::QF::QueryProcessor(Hmi::TextVar("p"));
        CHmiQIPtr<Hmi::IHmiComponent> component(static_cast<Hmi::IHmiComponent*>(impl),
                                                Hmi::IID_IHmiComponent);
        CHmiQIPtr<Hmi::QF::IQueryProcessor> processor(component.get(),
                                                      Hmi::QF::IID_IQueryProcessor);
        ASSERT_EQ(component->Activate(sink), 0u);
        // This batch comes before the subscription, so its rows arrive as one answer and not as an
        // update.
        cache.feed->StartUpdate();
        cache.put(1, {1});
        cache.put(2, {2});
        cache.feed->EndUpdate();
        // Sorting by a downward makes the answer 2, 1, the reverse of the order in which the rows
        // were put.
        ASSERT_EQ(
            processor->Subscribe(Hmi::TextVar("SELECT * ORDER BY a DESC"), cache.unknown.get(), 0),
            0u);
        // The update set holds both changes, the new row 3 and the removed row 1. Row 1 has left
        // the cache by the time it is walked, so just the kept set can still supply its key.
        cache.feed->StartUpdate();
        cache.put(3, {3});
        cache.remove(1);
        cache.feed->EndUpdate();
        component->Deactivate();
    }
    // The processor and the cache's rows are gone or replaced; the kept
    // iterators still read their sets: the answer (2, 1), then the update.
    EXPECT_EQ(sink->walk(), (std::vector<std::int64_t>{2, 1, 3, 1}));
    tried()["IDataSet"] += 2;
}

// A value provider that fails, knows nothing or throws, per call.
class BadProvider final : public qftest::Pinned<Hmi::QF::IValueProvider> {
public:
    // Fails returns an error code, KnowsNothing returns success without setting a value, and
    // Throws leaves the call by an exception.
    enum Mode { Fails, KnowsNothing, Throws };
    explicit BadProvider(Mode mode) : m_mode(mode) {}
    Result QueryInterface(Hmi::UuidVar const&, void** out) override {
        // The out-pointer is cleared before refusing, as the sweep above demands of the real
        // objects, so a caller is not left with an old pointer.
        if (out != nullptr) {
            *out = nullptr;
        }
        return out == nullptr ? kNullPointer : kNoInterface;
    }
    // The value is left untouched in every mode, so after a success the caller has to notice by
    // itself that nothing was filled in.
    Result GetValue(Hmi::TextVar const&, Hmi::TextVar const&, Hmi::AnyTypeVar&) override {
        return answer();
    }
    Result CallFunction(Hmi::TextVar const&, Hmi::DynVar const&, Hmi::AnyTypeVar&) override {
        return answer();
    }
    Result GetNextValues(Hmi::Variable const*, Hmi::MappingVar&, Hmi::BitVar& more) override {
        // Set before answer runs, so the promise of more stands even when the call then fails or
        // throws. A reader that looked at this flag alone would not stop.
        more = Hmi::BitVar(true); // also: promises more forever
        return answer();
    }

private:
    Result answer() {
        if (m_mode == Throws) {
            throw std::runtime_error("provider down");
        }
        return m_mode == Fails ? 0x80004005 : 0;
    }
    Mode m_mode;
};

TEST_F(Quiet, FiltersWithProvidersThatFailKnowNothingOrThrow) {
    for (auto mode : {BadProvider::Fails, BadProvider::KnowsNothing, BadProvider::Throws}) {
        // Lives on the stack. The block below ends the filter and the query before the count is
        // read, so a reference they forgot to release would show.
        BadProvider provider(mode);
        {
            Hmi::QF::QueryFilter filter(&provider);
            for (char const* text : {"unknown = 1", "custom(1) = 2", "unknown IS NULL",
                                     "NOT (unknown > 3)", "custom(unknown, other) IS NOT NULL"}) {
                // Names and functions that nobody knows are accepted by the parse in all three
                // modes; they matter when the filter is evaluated.
                ASSERT_EQ(filter.Parse(Hmi::TextVar(text), nullptr), 0u) << text;
                // Holds no values, so the names in the filter have to come from the provider.
                Hmi::MappingVar none;
                Result r = 0;
                // An exception that escaped the filter would come out of withoutHang and fail the
                // test, so the Throws mode has to arrive here as a result code.
                withoutHang(text, [&] { r = filter.EvaluateFilter(none); });
                EXPECT_TRUE(r == 0 || r == kNotMatched || Hmi::failed(r)) << text;
                // With a provider that succeeds but knows nothing, a match is allowed: unknown IS
                // NULL may well be true. With the other two modes a 0 would turn an error into a
                // match.
                if (mode != BadProvider::KnowsNothing) {
                    // A provider failure is no verdict.
                    EXPECT_NE(r, 0u) << text << " mode " << mode;
                }
                tried()["IValueProvider"]++;
            }
            // Tuples from a provider that promises more but fails or throws
            // must end with a failure. (One that succeeds and always promises
            // more is read for ever, as asked.)
            if (mode != BadProvider::KnowsNothing) {
                Hmi::QF::QuerySelect select(&provider);
                ASSERT_EQ(select.Parse(Hmi::TextVar("SELECT a WHERE a > 1"), nullptr), 0u);
                Hmi::DynVar names;
                names.append(Hmi::TextVar("a"));
                Hmi::DynVar rows;
                Result r = 0;
                // The catch inside the guarded work reports an escaped exception under its own
                // message and sets a failure, so the check after it does not add a second,
                // misleading one.
                withoutHang("SelectFromProvider", [&] {
                    try {
                        r = select.SelectFromProvider(names, nullptr, rows);
                    } catch (...) {
                        ADD_FAILURE() << "an exception of the provider crossed SelectFromProvider";
                        r = Hmi::RESULT_FAIL;
                    }
                });
                EXPECT_TRUE(Hmi::failed(r)) << "mode " << mode;
                tried()["IValueProvider"]++;
            }
        }
        // Both users of the provider are gone here, so a count above 0 means a reference was taken
        // and not given back, also on the paths that failed or threw.
        EXPECT_EQ(provider.RefCount(), 0u) << "mode " << mode;
    }
}

TEST_F(Quiet, QueryEngineAndQuerySelectWithHostileTexts) {
    CHmiQIPtr<Hmi::QF::IQueryEngine> engine(
        static_cast<Hmi::IHmiComponent*>(new Hmi::QF::QueryEngineComponent(Hmi::TextVar("e"))),
        Hmi::QF::IID_IQueryEngine);
    ASSERT_NE(engine, nullptr);
    std::string const huge(1 << 20, 'x');
    std::string longList = "a IN (1";
    std::string plusChain = "a";
    while (longList.size() < (1u << 20)) {
        longList += ", 1";
    }
    longList += ")";
    // Gives 3000 operators in a row without brackets, a long text whose nesting is flat, in
    // contrast to the bracketed texts below.
    for (int i = 0; i < 3000; ++i) {
        plusChain += " + a";
    }
    // The nesting goes from 1023 over 1024 to 1025 brackets and then far beyond, so an error of
    // one at a power of two would be hit. The last text nests by signs and not by brackets.
    std::vector<std::string> texts = {
        "",
        " ",
        huge,
        "a = '" + huge + "'",
        longList,
        plusChain,
        std::string(1023, '(') + "a" + std::string(1023, ')'),
        std::string(1024, '(') + "a" + std::string(1024, ')'),
        std::string(1025, '(') + "a" + std::string(1025, ')'),
        std::string(5000, '(') + "a" + std::string(5000, ')'),
        std::string(5000, '-') + "a",
    };
    // Begins at 0, unlike the list for the processor, so a nul in the middle of a filter is tried
    // as well.
    for (int b = 0; b < 256; ++b) {
        texts.push_back(std::string("a = ") + static_cast<char>(b) + "1");
    }
    Hmi::MappingVar values;
    values.setAt(Hmi::TextVar("a"), Hmi::LongVar(1));
    Hmi::DynVar names;
    names.append(Hmi::TextVar("a"));
    Hmi::DynVar rows;
    Hmi::DynVar row;
    // The first row is a proper tuple of one value. The two after it are malformed, so ApplyFilter
    // meets good and bad rows in the same call.
    row.append(Hmi::LongVar(1));
    rows.append(row);
    rows.append(Hmi::LongVar(2)); // not a tuple
    rows.append(Hmi::DynVar());   // a tuple too short
    withoutHang("engine with hostile texts", [&] {
        for (auto const& t : texts) {
            Hmi::TextVar const text(t);
            Result const parse = engine->ParseFilter(text);
            EXPECT_TRUE(parse == 0 || Hmi::failed(parse)) << t.substr(0, 30);
            // Evaluated even when the parse has just refused the text, since a client may skip
            // ParseFilter and the call has to cope with bad text by itself.
            Result const verdict = engine->EvaluateFilter(text, values);
            EXPECT_TRUE(verdict == 0 || verdict == kNotMatched || Hmi::failed(verdict));
            tried()["IQueryEngine"] += 2;
            if (t.size() > (1u << 16)) {
                continue; // the other operations parse the same way; once is enough
            }
            Hmi::DynVar results;
            engine->ApplyFilter(text, names, rows, results);
            Hmi::DynVar vars;
            engine->GetVarNames(text, vars);
            Hmi::TextVar replaced;
            engine->ReplaceVarNames(text, nullptr, replaced);
            // The cast picks the overload: a plain nullptr would fit both the DynVar and the
            // MappingVar form and not compile.
            engine->ParseFilter(text, static_cast<Hmi::DynVar*>(nullptr));
            engine->ParseFilter(text, static_cast<Hmi::MappingVar const*>(nullptr));
            tried()["IQueryEngine"] += 5;
        }
        // A capacity of 0 has to leave filters working, and the largest one must not be reserved
        // up front. The filter a = 1 matches after each setting, as values holds 1 for a.
        for (unsigned capacity : {0u, 1u, 0xFFFFFFFFu}) {
            EXPECT_EQ(engine->InitFilterCache(Hmi::UIntegerVar(capacity), Hmi::BitVar(true),
                                              Hmi::BitVar(false)),
                      0u);
            EXPECT_EQ(engine->EvaluateFilter(Hmi::TextVar("a = 1"), values), 0u);
            tried()["IQueryEngine"] += 2;
        }
        EXPECT_EQ(engine->SetValueProvider(nullptr), 0u);
    });

    // The compiled query with null rows, unparsed state and bad indexes.
    Hmi::QF::QuerySelect select;
    std::int32_t order = 7;
    Hmi::QF::IQueryExpressions* list = nullptr;
    Hmi::QF::IQueryExpression* expression = nullptr;
    Hmi::MappingVar none;
    Hmi::DynVar out;
    // These three run before the first Parse, so they show that a query without a statement
    // refuses work instead of using a missing tree.
    EXPECT_TRUE(Hmi::failed(select.EvaluateRow(nullptr, 0))); // not parsed
    EXPECT_TRUE(Hmi::failed(select.EvaluateWhere(none)));
    EXPECT_TRUE(Hmi::failed(select.EvaluateSelect(none, out)));
    ASSERT_EQ(select.Parse(Hmi::TextVar("SELECT a, f(b) WHERE a > 1 ORDER BY a"), nullptr), 0u);
    // The query is parsed now, so the failure comes from the null row and no longer from the
    // missing statement.
    EXPECT_TRUE(Hmi::failed(select.EvaluateRow(nullptr, 0)));
    select.CompareRows(nullptr, nullptr, 0, order); // must not crash
    EXPECT_TRUE(Hmi::failed(select.GetSelectExpressions(nullptr)));
    EXPECT_TRUE(Hmi::failed(select.GetWhereExpression(nullptr)));
    EXPECT_TRUE(Hmi::failed(select.GetOrderByExpressions(nullptr)));
    EXPECT_TRUE(Hmi::failed(select.GetGroupByExpressions(nullptr)));
    EXPECT_TRUE(Hmi::failed(select.GetHavingExpression(nullptr)));
    tried()["IQuerySelect"] += 11;
    ASSERT_EQ(select.GetSelectExpressions(&list), 0u);
    ASSERT_NE(list, nullptr);
    // The count itself is the first index past the end, and ~0ull is the largest possible; both
    // give null, not an element.
    EXPECT_EQ(list->GetAt(list->GetCount()), nullptr);
    EXPECT_EQ(list->GetAt(Hmi::ULongVar(~0ull)), nullptr);
    ASSERT_EQ(select.GetWhereExpression(&expression), 0u);
    ASSERT_NE(expression, nullptr);
    EXPECT_EQ(expression->GetArgument(Hmi::ULongVar(0)), nullptr); // an operator has none
    EXPECT_EQ(expression->GetArgument(Hmi::ULongVar(~0ull)), nullptr);
    tried()["IQueryExpression"] += 4;
    // A client that keeps a view past the next parse holds a reference; the
    // view then answers as a detached one.
    CHmiQIPtr<Hmi::QF::IQueryExpression> kept(expression);
    // Replaces the statement that expression looks at. Without the reference in kept the view
    // could be freed here and the calls below would use a dead object.
    ASSERT_EQ(select.Parse(Hmi::TextVar("SELECT c"), nullptr), 0u);
    EXPECT_EQ(expression->GetExpressionType(), 8u);
    // The view showed a > 1 before, which has an operand; null shows that it no longer reaches
    // into the replaced tree.
    EXPECT_EQ(expression->GetOperand(), nullptr);
    expression->GetText(true, nullptr, nullptr);
    tried()["IQueryExpression"] += 3;
}

// The select component as a client reaches it: every operation unparsed,
// then with null rows and out-pointers, then after a failed parse.
TEST_F(Quiet, QuerySelectComponentWithNullsAndNoQuery) {
    CHmiQIPtr<Hmi::QF::IQuerySelect> select(
        static_cast<Hmi::IHmiComponent*>(new Hmi::QF::QuerySelectComponent(Hmi::TextVar("s"))),
        Hmi::QF::IID_IQuerySelect);
    ASSERT_NE(select, nullptr);
    sweepQueryInterface("IQuerySelect", select.get());
    Hmi::MappingVar none;
    Hmi::DynVar list;
    Hmi::TextVar text;
    std::int32_t order = 0;
    Hmi::QF::IQueryExpressions* expressions = nullptr;
    Hmi::QF::IQueryExpression* expression = nullptr;
    // Each call in three states: never parsed, parsed, and after a refused text.
    char const* const states[] = {nullptr, "SELECT a, f(b) WHERE a > 1 GROUP BY a ORDER BY a",
                                  "SELECT WHERE ((("};
    for (char const* query : states) {
        if (query != nullptr) {
            // The result is ignored because the third text is meant to be refused; the calls below
            // then show what a refused parse leaves usable.
            select->Parse(Hmi::TextVar(query), nullptr);
        }
        // The positions matter: the check below names calls by index, so a call inserted here
        // shifts the exceptions 4 and 6. SelectFromTuples gets the same list as names, rows and
        // result, which also tries input and output in one object.
        std::vector<std::function<Result()>> const calls = {
            [&] { return select->SetValueProvider(nullptr); },
            [&] { return select->GetVarNames(list); },
            [&] { return select->EvaluateSelect(none, list); },
            [&] { return select->EvaluateWhere(none); },
            [&] { return select->SelectFromTuples(list, list, list); },
            [&] { return select->EvaluateRow(nullptr, 0); },
            [&] { return select->CompareRows(nullptr, nullptr, 0, order); },
            [&] { return select->GetQueryString(text, true, true); },
            [&] { return select->GetSelectList(list, true); },
            [&] { return select->GetTableNames(list); },
            [&] { return select->GetWhereClause(text, true, nullptr, nullptr); },
            [&] { return select->GetOrderBy(list, true); },
            [&] { return select->GetSelectExpressions(nullptr); },
            [&] { return select->GetWhereExpression(nullptr); },
            [&] { return select->GetOrderByExpressions(nullptr); },
            [&] { return select->GetGroupByExpressions(nullptr); },
            [&] { return select->GetHavingExpression(nullptr); },
            [&] { return select->GetSelectExpressions(&expressions); },
            [&] { return select->GetHavingExpression(&expression); },
            // Last, as it parses.
            [&] { return select->ParseQuery(Hmi::TextVar("SELECT x"), nullptr, list); },
        };
        for (std::size_t i = 0; i < calls.size(); ++i) {
            Result r = 0;
            // The assignment sits inside the check, so if a call throws, r keeps its 0 and the
            // throw is the one failure reported for it.
            EXPECT_NO_THROW(r = calls[i]()) << i;
            // 0x1C906F: success, the clause asked for is absent.
            EXPECT_TRUE(r == 0 || r == 0x1C906F || r == kNotMatched || Hmi::failed(r))
                << (query ? query : "(not parsed)") << " call " << i;
            // Calls 0 and 1, SetValueProvider and GetVarNames, need no statement, and the last one
            // parses by itself. Of the rest, SelectFromTuples at 4 and CompareRows at 6 may
            // succeed unparsed; all others have to fail.
            if (query == nullptr && i >= 2 && i < calls.size() - 1) {
                // Nothing parsed: operations that need a statement refuse.
                EXPECT_TRUE(Hmi::failed(r) || i == 4 || i == 6) << "call " << i;
            }
            tried()["IQuerySelect"]++;
        }
        // Null out-pointers are refused, whatever the state.
        EXPECT_TRUE(Hmi::failed(select->GetWhereExpression(nullptr)));
    }
}

} // namespace
