// Query processor requests against a real data cache: the failures of Read,
// Subscribe and the accessors with their error traces, the cache binding,
// linking, detaching and the activation context.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "host/error_text.h"
#include "plugin_core/trace_channels.h"
#include "qftest/traces.h"
#include "support/checked_harness.h"

namespace qftest {
namespace {

// "%1 - Error: %2 - %3" as the processor writes it.
std::string errorText(char const* message, Result code) {
    // The code is printed in decimal, so 0x80000000 appears in the expected text as 2147483648.
    return std::string(message) + " - Error: " + std::to_string(code) + " - " +
           Hmi::ErrorText::getText(code, nullptr, nullptr);
}

// Keeps the order in which the messages were written and drops other channels and levels, so a
// test can compare the whole list and notice an extra, missing or reordered error.
std::vector<std::string> errorsOf(ScopedTraces const& traces) {
    std::vector<std::string> out;
    for (auto const& m : traces.messages()) {
        if (m.channel == "QueryProcessor" && m.level == 2) {
            out.push_back(m.text);
        }
    }
    return out;
}

// A cache access that forwards to a real cache but fails InitialRead, after
// running the given work.
class FailingReadAccess final : public ForwardingAccess<> {
public:
    // Without a during argument m_during stays empty, and InitialRead only fails.
    FailingReadAccess(IDataCacheAccess* target, Result code, std::function<void()> during = {})
        : ForwardingAccess(target), m_code(code), m_during(std::move(during)) {}
    // The real cache's InitialRead is not called and the callback is left untouched, so the cache
    // prepares no answer for the request. Link, Unlink and the header request still reach the real
    // cache through the base class, which lets a request get as far as this step.
    Result InitialRead(IQueryProcessorCallback*) override {
        // Calling an empty std::function would throw std::bad_function_call.
        if (m_during) {
            m_during();
        }
        return m_code;
    }

private:
    Result m_code;
    std::function<void()> m_during;
};

// One row of the failure table. The call returns a value, so its body can use EXPECT checks but
// not ASSERT ones, which need a function returning void.
struct FailureCase {
    char const* name;
    // Runs the failing call and gives its result.
    std::function<Result(TestClient&, TestCache&)> call;
    Result expected;
    // The complete list of error traces, in the order written. It is compared as a whole, so a
    // second message with the same code must be listed too.
    std::vector<std::string> traces;
};

// Runs each case on a fresh cache and client, because several cases leave a link or a binding
// behind that would change the outcome of the next one.
TEST(ProcessorRequests, FailuresGiveTheirCodeAndErrorTraces) {
    // Failures up to and including the binding of the query give two traces with the same code:
    // the specific one, then this one. Failures at Link or later give the specific one alone.
    constexpr char const* INIT = "Failed to Init the QuerySelect";
    std::vector<FailureCase> const cases = {
        {"null data cache",
         [](TestClient& c, TestCache&) {
             // Calls the processor directly because TestClient::read takes a TestCache by
             // reference and cannot pass a null cache.
             return c.processor->Read(Hmi::TextVar("SELECT a"), nullptr, 0);
         },
         0x80000000u,
         {errorText("The DataCache is not valid", 0x80000000u), errorText(INIT, 0x80000000u)}},
        {"object without IDataCacheAccess",
         [](TestClient& c, TestCache&) {
             // The recording sink serves as a valid object of the wrong kind: its QueryInterface
             // is set up for IQueryResultSink and not for the cache access interface.
             return c.processor->Subscribe(Hmi::TextVar("SELECT a"), c.sink.get(), 0);
         },
         0x80000009u,
         {errorText("Failed to get the DataCacheAccess Interface", 0x80000009u),
          errorText(INIT, 0x80000009u)}},
        {"query does not parse",
         [](TestClient& c, TestCache& cache) { return c.read(cache, "SELEC a FROM"); },
         0x801C9065u,
         {errorText("Failed to parse the Query String", 0x801C9065u),
          errorText(INIT, 0x801C9065u)}},
        {"column does not bind",
         [](TestClient& c, TestCache& cache) { return c.subscribe(cache, "SELECT zz"); },
         0x801C9066u,
         {errorText("Failed to parse the Query String", 0x801C9066u),
          errorText(INIT, 0x801C9066u)}},
        {"link fails",
         [](TestClient& c, TestCache& cache) {
             // Linked behind the processor's back: the cache refuses a second link.
             EXPECT_EQ(cache.access->Link(c.callback.get()), 0u);
             return c.subscribe(cache, "SELECT a");
         },
         0x8000E02Eu,
         {errorText("Failed to Link to the DataCache", 0x8000E02Eu)}},
        {"initial read fails",
         [](TestClient& c, TestCache& cache) {
             // Wraps the cache so that Link takes real effect before InitialRead fails; the
             // consumer count below is therefore read from the real cache.
             CHmiQIPtr<IDataCacheAccess> failing(
                 new FailingReadAccess(cache.access.get(), 0x8000E00Au));
             Result const r = c.processor->Subscribe(Hmi::TextVar("SELECT a"), failing.get(), 0);
             // Link succeeded: the processor stays linked.
             EXPECT_EQ(cache.consumerCount(), 1u);
             return r;
         },
         0x8000E00Au,
         {errorText("Failed to start the Read on DataCache", 0x8000E00Au)}},
        {"header without a cache",
         [](TestClient& c, TestCache&) {
             CHmiQIPtr<IDataColumns> header;
             return c.processor->GetDataSetHeader(&header);
         },
         0x80000000u,
         {errorText("The DataCache is not initializated", 0x80000000u)}},
        {"unlink fails in RequestDetach",
         [](TestClient& c, TestCache& cache) {
             // Subscribe creates the link and the next line removes it directly at the cache. The
             // processor still counts itself as linked, so RequestDetach tries to unlink, fails,
             // and hands back the cache's code.
             EXPECT_EQ(c.subscribe(cache, "SELECT a"), 0u);
             EXPECT_EQ(cache.access->Unlink(c.callback.get()), 0u);
             return c.callback->RequestDetach();
         },
         0x8000E009u,
         {errorText("Failed to Unlink from the DataCache", 0x8000E009u)}},
    };
    for (auto const& fc : cases) {
        SCOPED_TRACE(fc.name);
        TestCache cache;
        TestClient client;
        // Opened after the client is activated and just before the call, so the list holds what
        // the call itself wrote.
        ScopedTraces traces("QueryProcessor", 2);
        // The call has to run before the traces are read on the next line.
        EXPECT_EQ(fc.call(client, cache), fc.expected);
        EXPECT_EQ(errorsOf(traces), fc.traces);
    }
}

// Covers an update that arrives while a subscription waits for its answer and the request then
// fails: the update must neither be lost nor stay held for good.
TEST(ProcessorRequests, AnUpdateSentDuringAFailedRequestIsStillDelivered) {
    TestCache cache;
    TestClient client;
    // Declared after the cache and the client, so it is destroyed first and its thread is joined
    // while both still exist.
    SourceThread source;
    // The update is held back for the request's answer, which never comes.
    CHmiQIPtr<IDataCacheAccess> failing(new FailingReadAccess(cache.access.get(), 0x8000E00Au, [&] {
        // run waits until the whole batch is done on the source thread, so the update is complete
        // before InitialRead returns its failure. The subscribing thread is blocked meanwhile; a
        // lock held across InitialRead that the update also needs would hang the test.
        source.run([&] { cache.batch([&] { cache.put(1, {1, 1, 1}); }); });
    }));
    EXPECT_EQ(client.processor->Subscribe(Hmi::TextVar("SELECT a"), failing.get(), 0), 0x8000E00Au);
    auto const got = client.sink->deliveries();
    // A single delivery shows that the failed request produced no answer of its own, not even an
    // empty one.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, Kind::Update);
    EXPECT_EQ(got[0].entries(),
              (std::vector<std::pair<std::int64_t, RowChangeReason>>{{1, RowChangeReason::Add}}));
    EXPECT_EQ(client.impl->PendingCount(), 0u);
}

// The header's failure code comes back as the result of Read, and the same processor and cache
// must work once the header exists.
TEST(ProcessorRequests, ReadBeforeTheHeaderExistsFailsAndLaterSucceeds) {
    // The second argument keeps the constructor from creating the header. The column names are
    // stored all the same, and createHeader uses them later.
    TestCache cache({"a", "b"}, false);
    TestClient client;
    ScopedTraces traces("QueryProcessor", 2);
    EXPECT_EQ(client.read(cache, "SELECT a"), 0x8000E00Au);
    EXPECT_EQ(errorsOf(traces),
              (std::vector<std::string>{
                  errorText("Failed to get the DataSet Header from DataCache", 0x8000E00Au),
                  errorText("Failed to Init the QuerySelect", 0x8000E00Au)}));

    cache.createHeader();
    cache.batch([&] { cache.put(1, {5, 6}); });
    // The client is the one whose request just failed, so this also checks that the failure leaves
    // nothing behind that blocks a new request.
    EXPECT_EQ(client.read(cache, "SELECT a"), 0u);
    auto const got = client.sink->deliveries();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, Kind::Read);
    EXPECT_EQ(got[0].keys(), std::vector<std::int64_t>{1});
}

TEST(ProcessorRequests, GetColumnsNeedsActivationAndFollowsTheSelectList) {
    TestCache cache({"a", "b"});
    // Builds the processor and the sink but does not activate, so GetColumns can be tried first in
    // the inactive state.
    TestClient client(false);
    // A marker that is compared but never dereferenced. Starting from null would not show whether
    // a failing call had cleared the pointer.
    Hmi::DynVar* list = reinterpret_cast<Hmi::DynVar*>(0x1);
    EXPECT_EQ(client.processor->GetColumns(&list), 0x8000E00Au);
    EXPECT_EQ(list, reinterpret_cast<Hmi::DynVar*>(0x1)); // left unchanged

    client.activate(client.sink.get());
    EXPECT_EQ(client.read(cache, "SELECT b, a"), 0u);
    // The indexes follow the select list and not the header order: b is column 1 and a is column
    // 0, so "b, a" gives 1, 0.
    EXPECT_EQ(client.columns(), (std::vector<std::uint32_t>{1, 0}));
    EXPECT_EQ(client.processor->GetColumns(nullptr), Hmi::RESULT_NULL_POINTER);

    // The list is refilled by the next request.
    EXPECT_EQ(client.read(cache, "SELECT *"), 0u);
    EXPECT_EQ(client.columns(), (std::vector<std::uint32_t>{0, 1}));
}

TEST(ProcessorRequests, TheFirstCacheStaysBoundUntilDetached) {
    TestCache first;
    TestCache second;
    // The two caches hold different keys, 1 and 2, so the key in a delivery tells which cache was
    // read.
    first.batch([&] { first.put(1, {1, 1, 1}); });
    second.batch([&] { second.put(2, {2, 2, 2}); });
    TestClient client;

    EXPECT_EQ(client.read(first, "SELECT a"), 0u);
    EXPECT_EQ(client.read(second, "SELECT a"), 0u); // still reads the first cache
    auto got = client.sink->deliveries();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].keys(), std::vector<std::int64_t>{1});

    // Never linked: RequestDetach does not unlink, and drops the binding.
    ScopedTraces traces("QueryProcessor", 2);
    // Read binds the cache without linking to it. If RequestDetach tried to unlink here, it would
    // fail and leave an error trace, as in the failure table.
    EXPECT_EQ(client.callback->RequestDetach(), 0u);
    EXPECT_TRUE(errorsOf(traces).empty());
    CHmiQIPtr<IDataColumns> header;
    EXPECT_EQ(client.processor->GetDataSetHeader(&header), 0x80000000u);

    // The same request as the second one above now gives key 2, since the binding to the first
    // cache is gone.
    EXPECT_EQ(client.read(second, "SELECT a"), 0u);
    got = client.sink->deliveries();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].keys(), std::vector<std::int64_t>{2});
    EXPECT_EQ(client.processor->GetDataSetHeader(&header), 0u);
    EXPECT_EQ(header->GetColumnCount(), 3u);
}

// A second Subscribe on the same cache must reuse the link, since the cache refuses a second one,
// and must put its query in place of the first.
TEST(ProcessorRequests, SubscribeTwiceLinksOnceAndReplacesTheQuery) {
    TestCache cache;
    cache.batch([&] {
        // Column a equals the key in both rows, so each of the two queries matches exactly one row
        // and the answers can be told apart.
        cache.put(1, {1, 0, 0});
        cache.put(2, {2, 0, 0});
    });
    TestClient client;
    EXPECT_EQ(client.subscribe(cache, "SELECT a WHERE a = 1"), 0u);
    EXPECT_EQ(client.subscribe(cache, "SELECT a WHERE a = 2"), 0u);
    EXPECT_EQ(cache.consumerCount(), 1u);

    // Updates are evaluated with the newest query and reported once.
    cache.batch([&] {
        // Row 3 has a = 1 and matches the replaced query only; row 4 has a = 2 and matches the new
        // one. An update holding just key 4 therefore shows that the old query is no longer
        // evaluated.
        cache.put(3, {1, 0, 0});
        cache.put(4, {2, 0, 0});
    });
    auto const got = client.sink->deliveries();
    // Two answers and one update. A second link or a query still running beside the new one could
    // add a delivery here.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].kind, Kind::Answer);
    EXPECT_EQ(got[0].keys(), std::vector<std::int64_t>{1});
    EXPECT_EQ(got[1].kind, Kind::Answer);
    EXPECT_EQ(got[1].keys(), std::vector<std::int64_t>{2});
    EXPECT_EQ(got[2].kind, Kind::Update);
    EXPECT_EQ(got[2].keys(), std::vector<std::int64_t>{4});
}

TEST(ProcessorRequests, DeactivationUnlinksAndDropsPendingSets) {
    TestCache cache;
    TestClient client;
    EXPECT_EQ(client.subscribe(cache, "SELECT a"), 0u);
    // Opens an update set by hand, as the cache does at the start of an update, and leaves out the
    // Send, so the set is still pending when the client is deactivated.
    std::uint32_t const pending = client.callback->PrepareUpdate();
    EXPECT_NE(pending, 0u);
    EXPECT_EQ(client.impl->PendingCount(), 1u);

    // The fixture's destructor checks IsActivated first, so this early call is not repeated when
    // the client goes out of scope.
    EXPECT_EQ(client.component->Deactivate(), 0u);
    EXPECT_EQ(cache.consumerCount(), 0u);
    EXPECT_EQ(client.impl->PendingCount(), 0u);
    CHmiQIPtr<IDataColumns> header;
    EXPECT_EQ(client.processor->GetDataSetHeader(&header), 0x80000000u);
}

TEST(ProcessorRequests, TheCacheDetachingUnlinksTheProcessor) {
    TestCache cache;
    TestClient client;
    EXPECT_EQ(client.subscribe(cache, "SELECT a"), 0u);
    // The test plays the cache's part here by calling the callback itself.
    EXPECT_EQ(client.callback->RequestDetach(), 0u);
    EXPECT_EQ(cache.consumerCount(), 0u);
    // A change after the detach must not be delivered; the answer to Subscribe stays the only
    // entry.
    cache.batch([&] { cache.put(1, {1, 1, 1}); });
    EXPECT_EQ(client.sink->kinds(), std::vector<Kind>{Kind::Answer});
}

TEST(ProcessorRequests, WithoutASinkNothingIsDeliveredAndNoSetStaysPending) {
    TestCache cache;
    cache.batch([&] { cache.put(1, {1, 1, 1}); });
    // Left inactive so that the test can choose the activation context itself.
    TestClient client(false);
    // A context that does not offer IQueryResultSink: activation still succeeds.
    TestCache other;
    client.activate(other.unknown.get());

    // The request succeeds although its answer has nowhere to go, and the answer's set must not
    // stay behind.
    EXPECT_EQ(client.subscribe(cache, "SELECT a"), 0u);
    EXPECT_EQ(client.impl->PendingCount(), 0u);
    // Each set is released at its Send, which still reports the missing sink.
    std::uint32_t const context = client.callback->PrepareUpdate();
    // Send reports the missing sink, but the set is released, as the pending count below confirms.
    EXPECT_EQ(client.callback->Send(context), 0x8000E00Au);
    // Three separate batches, for keys 2 to 4, because sets that were kept would pile up from one
    // update to the next.
    for (std::int64_t key = 2; key < 5; ++key) {
        cache.batch([&] { cache.put(key, {1, 1, 1}); });
    }
    EXPECT_EQ(client.impl->PendingCount(), 0u);
    EXPECT_TRUE(client.sink->deliveries().empty());

    // A sink given later gets the next update: nothing waits in front of it.
    client.activate(client.sink.get());
    // If an earlier set were still pending, this update would have to wait behind it, since sets
    // leave in the order they were prepared.
    cache.batch([&] { cache.put(9, {1, 1, 1}); });
    auto const got = client.sink->deliveries();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, Kind::Update);
    EXPECT_EQ(got[0].keys(), std::vector<std::int64_t>{9});
}

// The processor's bookkeeping when a detach lands around an update.
TEST(ProcessorRequests, AnUpdateOpenAtADetachIsReleased) {
    // Going through several cycles on one processor shows that a detach leaves nothing over and
    // that the next Subscribe can link again.
    TestCache cache;
    TestClient client;
    for (int cycle = 0; cycle < 5; ++cycle) {
        ASSERT_EQ(client.subscribe(cache, "SELECT a"), 0u);
        // No Send follows, so the detach finds this set open.
        EXPECT_NE(client.callback->PrepareUpdate(), 0u);
        EXPECT_EQ(client.callback->RequestDetach(), 0u);
        EXPECT_EQ(client.impl->PendingCount(), 0u) << "cycle " << cycle;
    }
    // Sets held behind an answer and sets waiting for their predecessor go too.
    ASSERT_EQ(client.subscribe(cache, "SELECT a"), 0u);
    // The two contexts are sent in reverse order. Sets are delivered in the order of
    // PrepareUpdate, so the second is accepted but held until the first is sent.
    std::uint32_t const first = client.callback->PrepareUpdate();
    std::uint32_t const second = client.callback->PrepareUpdate();
    EXPECT_EQ(client.callback->Send(second), 0u); // waits for the first
    EXPECT_EQ(client.callback->RequestDetach(), 0u);
    EXPECT_EQ(client.impl->PendingCount(), 0u);
    // The detach has already dropped the set, so its context is no longer known and Send fails
    // instead of delivering late.
    EXPECT_EQ(client.callback->Send(first), 0x8000E00Au); // released already
    // Five answers from the cycles and one from the last Subscribe make six; none of the updates
    // reached the sink.
    EXPECT_EQ(client.sink->kinds(), std::vector<Kind>(6, Kind::Answer));
}

// A set prepared without a link must not be taken for the result of a read and handed to the sink
// as one.
TEST(ProcessorRequests, AnUpdateAfterADetachNeverReachesOnReadResult) {
    TestCache cache;
    TestClient client;
    ASSERT_EQ(client.subscribe(cache, "SELECT a"), 0u);
    ASSERT_EQ(client.callback->RequestDetach(), 0u);
    // An update that reaches the processor once it is no longer linked.
    std::uint32_t const context = client.callback->PrepareUpdate();
    CHmiQIPtr<IDataRow> row;
    // Takes a row from the cache's data source side without adding it, so the cache itself sends
    // no update and the calls below are the only ones the processor sees.
    ASSERT_EQ(cache.feed->GetEmptyDataRow(Hmi::LongVar(5), &row), 0u);
    // One flag for each of the cache's three columns, all marked as changed.
    ChangedColumns const changed(3, true);
    // The null old row makes this a new row that matches the query, so nothing in the query keeps
    // it out of the set.
    client.callback->Evaluate(nullptr, row.get(), &changed, context);
    // Send succeeds and the set is released, yet the sink still has only the first answer.
    EXPECT_EQ(client.callback->Send(context), 0u);
    EXPECT_EQ(client.sink->kinds(), std::vector<Kind>{Kind::Answer});
    EXPECT_EQ(client.impl->PendingCount(), 0u);
    // An answer still goes to the operation of its request.
    ASSERT_EQ(client.read(cache, "SELECT a"), 0u);
    EXPECT_EQ(client.sink->kinds(), (std::vector<Kind>{Kind::Answer, Kind::Read}));
}

// A cache access whose next header request runs work first, once: there the
// cache detaches the processor while a request is under way.
class DetachingAccess final : public ForwardingAccess<> {
public:
    explicit DetachingAccess(IDataCacheAccess* target) : ForwardingAccess(target) {}
    // Sets the work for the next header request only. Requests made before this call pass straight
    // through.
    void arm(std::function<void()> during) { m_during = std::move(during); }
    Result GetDataSetHeader(IDataColumns** out) override {
        if (m_during) {
            // The work is moved out before it runs, so a header request made from within it goes
            // on to the target instead of running it again. A moved-from std::function has an
            // unspecified state, which is why the member is also set to null.
            std::function<void()> const once = std::move(m_during);
            m_during = nullptr;
            once();
        }
        return target()->GetDataSetHeader(out);
    }
    // Passes through to the real cache, so unlike with FailingReadAccess a request that gets this
    // far receives a real answer.
    Result InitialRead(IQueryProcessorCallback* callback) override {
        return target()->InitialRead(callback);
    }

private:
    std::function<void()> m_during;
};

TEST(ProcessorRequests, AReSubscribeThatRacesTheDetachLinksNothingStale) {
    TestCache first;
    TestClient client;
    // The raw pointer is needed to call arm; the smart pointer on the next line keeps the object
    // alive for as long as it is used.
    auto* interposed = new DetachingAccess(first.access.get());
    CHmiQIPtr<IDataCacheAccess> const access(interposed);
    // Runs before arm, so this request completes normally and links the processor to the first
    // cache.
    ASSERT_EQ(client.processor->Subscribe(Hmi::TextVar("SELECT a"), access.get(), 0), 0u);
    // Fires inside the next Subscribe, when the processor asks for the header, and so drops the
    // link and the binding in the middle of that request.
    interposed->arm([&] { client.callback->RequestDetach(); });
    // The second Subscribe meets the detach between taking the cache and linking.
    EXPECT_TRUE(
        Hmi::failed(client.processor->Subscribe(Hmi::TextVar("SELECT a"), access.get(), 0)));
    // Failing is not enough: a link left on the first cache would keep feeding a processor that
    // has already let go of it.
    EXPECT_EQ(first.consumerCount(), 0u);

    TestCache second;
    // A different cache can be bound at once, so the interrupted request has not kept the first
    // one.
    ASSERT_EQ(client.subscribe(second, "SELECT a"), 0u);
    EXPECT_EQ(second.consumerCount(), 1u);
    second.batch([&] { second.put(7, {1, 1, 1}); });
    auto const got = client.sink->deliveries();
    // Answers come before the update, so only the last delivery is checked and not the total.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().kind, Kind::Update);
    EXPECT_EQ(got.back().keys(), std::vector<std::int64_t>{7});
}

// A query that does not parse or bind leaves the one in force.
TEST(ProcessorRequests, AFailedRequestKeepsTheRunningQuery) {
    // The first text names an unknown column and fails to bind; the second stops after WHERE and
    // fails to parse.
    for (char const* failing : {"SELECT nosuch", "SELECT a WHERE"}) {
        SCOPED_TRACE(failing);
        TestCache cache;
        cache.batch([&] { cache.put(1, {1, 1, 0}); });
        TestClient client;
        ASSERT_EQ(client.subscribe(cache, "SELECT a WHERE b > 0"), 0u);
        // The failing request is a Read on a processor that is already subscribed; the
        // subscription must go on with its own query and columns.
        EXPECT_TRUE(Hmi::failed(client.read(cache, failing)));
        EXPECT_EQ(client.columns(), std::vector<std::uint32_t>{0});
        // Drops the answer to Subscribe, so the count below covers the update alone.
        client.sink->clear();
        cache.batch([&] {
            // Row 2 has b = 0 and fails "b > 0". Row 1 keeps b = 1, so it matches before and
            // after, while its selected column a goes from 1 to 5. The result is one Modify for
            // key 1 and nothing for key 2.
            cache.put(2, {2, 0, 0}); // no match
            cache.put(1, {5, 1, 0}); // a changes
        });
        auto const got = client.sink->deliveries();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].entries(), (std::vector<std::pair<std::int64_t, RowChangeReason>>{
                                        {1, RowChangeReason::Modify}}));
    }
}

TEST(ProcessorRequests, QueryInterfaceServesItsTableOnly) {
    TestClient client;
    void* out = nullptr;
    EXPECT_EQ(client.component->QueryInterface(Hmi::QF::IID_IQueryProcessorCallback, &out), 0u);
    EXPECT_EQ(out, static_cast<void*>(client.callback.get()));
    // A successful QueryInterface hands out a reference, which must be given back here. The cast
    // from void* fits because the pointer was requested as exactly this interface.
    static_cast<IQueryProcessorCallback*>(out)->Release();

    EXPECT_EQ(client.callback->QueryInterface(Hmi::IID_IHmiUnknown, &out), 0u);
    void* viaComponent = nullptr;
    EXPECT_EQ(client.component->QueryInterface(Hmi::IID_IHmiUnknown, &viaComponent), 0u);
    // The base interface must be the same pointer whichever interface it is asked through, since
    // that is how two interface pointers are recognised as one object.
    EXPECT_EQ(out, viaComponent);
    static_cast<Hmi::IHmiUnknown*>(out)->Release();
    static_cast<Hmi::IHmiUnknown*>(viaComponent)->Release();

    // Starts from a non-null marker, so the null check after the failed call proves that the
    // pointer was cleared.
    out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(client.processor->QueryInterface(Hmi::QF::IID_IDataCache, &out), 0x80000009u);
    EXPECT_EQ(out, nullptr);
    // A missing out pointer gives a code of its own, different from the one for an unsupported
    // interface.
    EXPECT_EQ(client.processor->QueryInterface(Hmi::QF::IID_IDataCache, nullptr), 0x80000006u);
}

TEST(ProcessorRequests, CallTracesListTheArguments) {
    TestCache cache;
    cache.batch([&] { cache.put(1, {4, 5, 6}); });
    TestClient client;
    ScopedTraces traces("QueryProcessor", 0, {"CallShort"});
    // The language value 7 has no part in the query; it is there to be found again as filterLang
    // in the trace.
    EXPECT_EQ(client.read(cache, "SELECT a", 7), 0u);
    // The data cache has no dump of its own: its address stands for it.
    Hmi::TraceParameterStream address;
    // Formats the address through the trace's own parameter stream, so the expected text does not
    // depend on how the platform prints pointers.
    address << static_cast<void const*>(cache.unknown.get());
    // Evaluate lists the whole row, 4, 5 and 6, although the query selects only a. The old row is
    // NULL in an initial read, and context 1 belongs to the new processor's first set.
    EXPECT_EQ(traces.texts(),
              (std::vector<std::string>{
                  "Call to Hmi::QF::QueryProcessor::Read, queryString = SELECT a, dataCache = " +
                      address.getMessage() + ", filterLang = 7",
                  "Call to Hmi::QF::QueryProcessor::Evaluate, oldRow = NULL, newRow = {key = 1, "
                  "Number of Items = 3, 0 = 4, 1 = 5, 2 = 6}, context = 1",
                  "Call to Hmi::QF::QueryProcessor::Send, context = 1",
              }));
    // Written under both call flags.
    auto const& flags = Hmi::QF::TraceChannels::queryProcessor().flags;
    std::uint32_t const level = Hmi::TraceEngine::flagMask(flags.callShort) |
                                Hmi::TraceEngine::flagMask(flags.callFull) | 5u;
    // Only CallShort is switched on, yet each message must carry the bits of both flags.
    for (auto const& m : traces.messages()) {
        if (m.channel == "QueryProcessor") {
            EXPECT_EQ(m.levelAndFlags, level) << m.text;
        }
    }
}

TEST(ProcessorRequests, EveryOperationAndHookOpensItsPerformanceScope) {
    TestCache cache;
    cache.batch([&] { cache.put(1, {1, 1, 1}); });
    // Opened outside the client's block, so the traces outlive the client and include the
    // OnDeactivate that its destructor causes.
    ScopedTraces traces("QueryProcessor", 0, {"Performance"});
    {
        TestClient client(false);
        // Called directly because the fixture constructs the processor itself and makes no
        // OnCreate call.
        EXPECT_EQ(client.impl->OnCreate(Hmi::TextVar("creator"), nullptr), 0u);
        client.activate(client.sink.get());
        ASSERT_EQ(client.read(cache, "SELECT a ORDER BY a"), 0u);
        ASSERT_EQ(client.subscribe(cache, "SELECT a ORDER BY a"), 0u);
        // A change after Subscribe is what brings PrepareUpdate into the list.
        cache.batch([&] { cache.put(2, {2, 1, 1}); });
        CHmiQIPtr<IDataColumns> header;
        EXPECT_EQ(client.processor->GetDataSetHeader(&header), 0u);
        EXPECT_EQ(client.columns(), std::vector<std::uint32_t>{0});
        EXPECT_EQ(client.callback->RequestDetach(), 0u);
    }
    // A set, because several operations run more than once here. The test checks which scopes are
    // opened and not how often.
    std::set<std::string> scopes;
    for (auto const& text : traces.texts()) {
        // Cuts off the measured time, which differs between runs. A message without " took " is
        // kept whole and would make the comparison fail.
        scopes.insert(text.substr(0, text.find(" took ")));
    }
    // The private steps and the comparer open none.
    std::set<std::string> expected;
    for (char const* name :
         {"Read", "Subscribe", "GetDataSetHeader", "GetColumns", "PrepareAnswer", "PrepareUpdate",
          "Evaluate", "Send", "RequestDetach", "OnCreate", "OnActivate", "OnDeactivate"}) {
        expected.insert(std::string("Hmi::QF::QueryProcessor::") + name);
    }
    EXPECT_EQ(scopes, expected);
}

TEST(ProcessorRequests, WorkTracesFollowTheLifecycle) {
    TestCache cache;
    cache.batch([&] { cache.put(1, {1, 1, 1}); });
    ScopedTraces traces("QueryProcessor", 0, {"Work"});
    {
        // The block ends the client's life before the traces are read; its destructor deactivates
        // the processor and so gives the last expected line.
        TestClient client(false);
        EXPECT_EQ(client.impl->OnCreate(Hmi::TextVar("creator"), nullptr), 0u);
        client.activate(client.sink.get());
        ASSERT_EQ(client.subscribe(cache, "SELECT a"), 0u);
        // Changes a from 1 to 2 in a row that is already in the answer, which gives a second set.
        // The contexts count on from the answer's 1 to 2 for the update.
        cache.batch([&] { cache.put(1, {2, 1, 1}); });
    }
    EXPECT_EQ(traces.texts(), (std::vector<std::string>{
                                  "Called OnCreate for instance processor",
                                  "Called OnActivate",
                                  "PrepareAnswer - Context: 1",
                                  "Send - Context: 1",
                                  "PrepareUpdate - Context: 2",
                                  "Send - Context: 2",
                                  "Called OnDeactivate",
                              }));
}

} // namespace
} // namespace qftest
