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
    return std::string(message) + " - Error: " + std::to_string(code) + " - " +
           Hmi::ErrorText::getText(code, nullptr, nullptr);
}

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
    FailingReadAccess(IDataCacheAccess* target, Result code, std::function<void()> during = {})
        : ForwardingAccess(target), m_code(code), m_during(std::move(during)) {}
    Result InitialRead(IQueryProcessorCallback*) override {
        if (m_during) {
            m_during();
        }
        return m_code;
    }

private:
    Result m_code;
    std::function<void()> m_during;
};

struct FailureCase {
    char const* name;
    // Runs the failing call and gives its result.
    std::function<Result(TestClient&, TestCache&)> call;
    Result expected;
    std::vector<std::string> traces;
};

TEST(ProcessorRequests, FailuresGiveTheirCodeAndErrorTraces) {
    constexpr char const* INIT = "Failed to Init the QuerySelect";
    std::vector<FailureCase> const cases = {
        {"null data cache",
         [](TestClient& c, TestCache&) {
             return c.processor->Read(Hmi::TextVar("SELECT a"), nullptr, 0);
         },
         0x80000000u,
         {errorText("The DataCache is not valid", 0x80000000u), errorText(INIT, 0x80000000u)}},
        {"object without IDataCacheAccess",
         [](TestClient& c, TestCache&) {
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
        ScopedTraces traces("QueryProcessor", 2);
        EXPECT_EQ(fc.call(client, cache), fc.expected);
        EXPECT_EQ(errorsOf(traces), fc.traces);
    }
}

TEST(ProcessorRequests, AnUpdateSentDuringAFailedRequestIsStillDelivered) {
    TestCache cache;
    TestClient client;
    SourceThread source;
    // The update is held back for the request's answer, which never comes.
    CHmiQIPtr<IDataCacheAccess> failing(new FailingReadAccess(cache.access.get(), 0x8000E00Au, [&] {
        source.run([&] { cache.batch([&] { cache.put(1, {1, 1, 1}); }); });
    }));
    EXPECT_EQ(client.processor->Subscribe(Hmi::TextVar("SELECT a"), failing.get(), 0), 0x8000E00Au);
    auto const got = client.sink->deliveries();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, Kind::Update);
    EXPECT_EQ(got[0].entries(),
              (std::vector<std::pair<std::int64_t, RowChangeReason>>{{1, RowChangeReason::Add}}));
    EXPECT_EQ(client.impl->PendingCount(), 0u);
}

TEST(ProcessorRequests, ReadBeforeTheHeaderExistsFailsAndLaterSucceeds) {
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
    EXPECT_EQ(client.read(cache, "SELECT a"), 0u);
    auto const got = client.sink->deliveries();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, Kind::Read);
    EXPECT_EQ(got[0].keys(), std::vector<std::int64_t>{1});
}

TEST(ProcessorRequests, GetColumnsNeedsActivationAndFollowsTheSelectList) {
    TestCache cache({"a", "b"});
    TestClient client(false);
    Hmi::DynVar* list = reinterpret_cast<Hmi::DynVar*>(0x1);
    EXPECT_EQ(client.processor->GetColumns(&list), 0x8000E00Au);
    EXPECT_EQ(list, reinterpret_cast<Hmi::DynVar*>(0x1)); // left unchanged

    client.activate(client.sink.get());
    EXPECT_EQ(client.read(cache, "SELECT b, a"), 0u);
    EXPECT_EQ(client.columns(), (std::vector<std::uint32_t>{1, 0}));
    EXPECT_EQ(client.processor->GetColumns(nullptr), Hmi::RESULT_NULL_POINTER);

    // The list is refilled by the next request.
    EXPECT_EQ(client.read(cache, "SELECT *"), 0u);
    EXPECT_EQ(client.columns(), (std::vector<std::uint32_t>{0, 1}));
}

TEST(ProcessorRequests, TheFirstCacheStaysBoundUntilDetached) {
    TestCache first;
    TestCache second;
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
    EXPECT_EQ(client.callback->RequestDetach(), 0u);
    EXPECT_TRUE(errorsOf(traces).empty());
    CHmiQIPtr<IDataColumns> header;
    EXPECT_EQ(client.processor->GetDataSetHeader(&header), 0x80000000u);

    EXPECT_EQ(client.read(second, "SELECT a"), 0u);
    got = client.sink->deliveries();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].keys(), std::vector<std::int64_t>{2});
    EXPECT_EQ(client.processor->GetDataSetHeader(&header), 0u);
    EXPECT_EQ(header->GetColumnCount(), 3u);
}

TEST(ProcessorRequests, SubscribeTwiceLinksOnceAndReplacesTheQuery) {
    TestCache cache;
    cache.batch([&] {
        cache.put(1, {1, 0, 0});
        cache.put(2, {2, 0, 0});
    });
    TestClient client;
    EXPECT_EQ(client.subscribe(cache, "SELECT a WHERE a = 1"), 0u);
    EXPECT_EQ(client.subscribe(cache, "SELECT a WHERE a = 2"), 0u);
    EXPECT_EQ(cache.consumerCount(), 1u);

    // Updates are evaluated with the newest query and reported once.
    cache.batch([&] {
        cache.put(3, {1, 0, 0});
        cache.put(4, {2, 0, 0});
    });
    auto const got = client.sink->deliveries();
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
    std::uint32_t const pending = client.callback->PrepareUpdate();
    EXPECT_NE(pending, 0u);
    EXPECT_EQ(client.impl->PendingCount(), 1u);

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
    EXPECT_EQ(client.callback->RequestDetach(), 0u);
    EXPECT_EQ(cache.consumerCount(), 0u);
    cache.batch([&] { cache.put(1, {1, 1, 1}); });
    EXPECT_EQ(client.sink->kinds(), std::vector<Kind>{Kind::Answer});
}

TEST(ProcessorRequests, WithoutASinkNothingIsDeliveredAndSetsStayPending) {
    TestCache cache;
    cache.batch([&] { cache.put(1, {1, 1, 1}); });
    TestClient client(false);
    // A context that does not offer IQueryResultSink: activation still succeeds.
    TestCache other;
    client.activate(other.unknown.get());

    EXPECT_EQ(client.subscribe(cache, "SELECT a"), 0u);
    EXPECT_EQ(client.impl->PendingCount(), 1u);
    // Every later set stays pending as well.
    cache.batch([&] { cache.put(2, {1, 1, 1}); });
    EXPECT_EQ(client.impl->PendingCount(), 2u);
    EXPECT_TRUE(client.sink->deliveries().empty());
}

TEST(ProcessorRequests, QueryInterfaceServesItsTableOnly) {
    TestClient client;
    void* out = nullptr;
    EXPECT_EQ(client.component->QueryInterface(Hmi::QF::IID_IQueryProcessorCallback, &out), 0u);
    EXPECT_EQ(out, static_cast<void*>(client.callback.get()));
    static_cast<IQueryProcessorCallback*>(out)->Release();

    EXPECT_EQ(client.callback->QueryInterface(Hmi::IID_IHmiUnknown, &out), 0u);
    void* viaComponent = nullptr;
    EXPECT_EQ(client.component->QueryInterface(Hmi::IID_IHmiUnknown, &viaComponent), 0u);
    EXPECT_EQ(out, viaComponent);
    static_cast<Hmi::IHmiUnknown*>(out)->Release();
    static_cast<Hmi::IHmiUnknown*>(viaComponent)->Release();

    out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(client.processor->QueryInterface(Hmi::QF::IID_IDataCache, &out), 0x80000009u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(client.processor->QueryInterface(Hmi::QF::IID_IDataCache, nullptr), 0x80000006u);
}

TEST(ProcessorRequests, CallTracesListTheArguments) {
    TestCache cache;
    cache.batch([&] { cache.put(1, {4, 5, 6}); });
    TestClient client;
    ScopedTraces traces("QueryProcessor", 0, {"CallShort"});
    EXPECT_EQ(client.read(cache, "SELECT a", 7), 0u);
    // The data cache has no dump of its own: its address stands for it.
    Hmi::TraceParameterStream address;
    address << static_cast<void const*>(cache.unknown.get());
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
    for (auto const& m : traces.messages()) {
        if (m.channel == "QueryProcessor") {
            EXPECT_EQ(m.levelAndFlags, level) << m.text;
        }
    }
}

TEST(ProcessorRequests, EveryOperationAndHookOpensItsPerformanceScope) {
    TestCache cache;
    cache.batch([&] { cache.put(1, {1, 1, 1}); });
    ScopedTraces traces("QueryProcessor", 0, {"Performance"});
    {
        TestClient client(false);
        EXPECT_EQ(client.impl->OnCreate(Hmi::TextVar("creator"), nullptr), 0u);
        client.activate(client.sink.get());
        ASSERT_EQ(client.read(cache, "SELECT a ORDER BY a"), 0u);
        ASSERT_EQ(client.subscribe(cache, "SELECT a ORDER BY a"), 0u);
        cache.batch([&] { cache.put(2, {2, 1, 1}); });
        CHmiQIPtr<IDataColumns> header;
        EXPECT_EQ(client.processor->GetDataSetHeader(&header), 0u);
        EXPECT_EQ(client.columns(), std::vector<std::uint32_t>{0});
        EXPECT_EQ(client.callback->RequestDetach(), 0u);
    }
    std::set<std::string> scopes;
    for (auto const& text : traces.texts()) {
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
        TestClient client(false);
        EXPECT_EQ(client.impl->OnCreate(Hmi::TextVar("creator"), nullptr), 0u);
        client.activate(client.sink.get());
        ASSERT_EQ(client.subscribe(cache, "SELECT a"), 0u);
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
