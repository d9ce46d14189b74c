// The data cache as host and consumers see it: finding, creating, activating
// and deactivating its data source; linking, unlinking and the initial read.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cache_fixture.h"
#include "host/error_text.h"
#include "host/trace.h"
#include "qftest/expected_codes.h"

namespace cachetest {
namespace {

using namespace qftest::codes;

// With no rows, InitialRead still makes both bracket calls, PrepareAnswer and Send, with no
// Evaluate between them. A consumer can therefore rely on Send to learn that the answer is
// complete, even when it is empty. The 7 given to the consumer is its first context, and Send has
// to bring it back.
TEST_F(CacheTest, InitialReadOfAnEmptyTableIsAnEmptyAnswer) {
    createHeader(2);
    Hmi::CHmiQIPtr<RecordingConsumer> consumer(new RecordingConsumer(7));
    EXPECT_EQ(cache->InitialRead(consumer.get()), OK);
    auto const calls = consumer->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, Call::PrepareAnswer);
    EXPECT_EQ(calls[1].kind, Call::Send);
    EXPECT_EQ(calls[1].context, 7u);
}

// The rows go in as 3, 1, 2 and must come out as 1, 2, 3, so the order follows the keys and not
// the insertion. Five calls are expected: PrepareAnswer, three evaluations, Send.
TEST_F(CacheTest, InitialReadWalksTheRowsInKeyOrder) {
    createHeader(3);
    for (std::int64_t key : {3, 1, 2}) {
        // The middle column stays without a value. Its flag is still expected to be true below,
        // because a row that has no old row counts as changed in each column, empty ones included.
        put(key, {key * 10, -1, key});
    }
    Hmi::CHmiQIPtr<RecordingConsumer> consumer(new RecordingConsumer(40));
    EXPECT_EQ(cache->InitialRead(consumer.get()), OK);
    auto const calls = consumer->Calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].kind, Call::PrepareAnswer);
    for (std::size_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(calls[i].kind, Call::Evaluate);
        EXPECT_EQ(calls[i].oldRow, nullptr);
        // Call i carries key i because call 0 is PrepareAnswer, which shifts the rows by one.
        EXPECT_EQ(keyOf(calls[i].newRow.get()), static_cast<std::int64_t>(i));
        EXPECT_EQ(calls[i].changed, std::vector<bool>(3, true));
        EXPECT_EQ(calls[i].context, 40u);
    }
    EXPECT_EQ(calls[4].kind, Call::Send);
    EXPECT_EQ(calls[4].context, 40u);
    // A read does not link.
    EXPECT_EQ(cache->ConsumerCount(), 0u);
}

TEST_F(CacheTest, InitialReadStopsAtAFailedEvaluateAndStillSends) {
    createHeader(1);
    for (std::int64_t key : {1, 2, 3}) {
        put(key, {key});
    }
    Hmi::CHmiQIPtr<RecordingConsumer> consumer(new RecordingConsumer());
    // Evaluations count from 0 here: the one for key 1 succeeds, the one for key 2 gives -5, and
    // key 3 is never offered. The failure stays between cache and consumer, as InitialRead itself
    // answers OK.
    consumer->FailEvaluateFrom(1, -5);
    EXPECT_EQ(cache->InitialRead(consumer.get()), OK);
    auto const calls = consumer->Calls();
    ASSERT_EQ(calls.size(), 4u); // prepare, two evaluations (the second failed), send
    EXPECT_EQ(keyOf(calls[2].newRow.get()), 2);
    EXPECT_EQ(calls[3].kind, Call::Send);
}

TEST_F(CacheTest, DoubleLinkIsRefusedAndChangesArriveOnce) {
    createHeader(1);
    Hmi::CHmiQIPtr<RecordingConsumer> consumer = linkConsumer();
    EXPECT_EQ(cache->Link(consumer.get()), ALREADY_LINKED);
    EXPECT_EQ(cache->ConsumerCount(), 1u);
    put(1, {1});
    // The put runs outside an update, so one change is exactly one Evaluate without PrepareUpdate
    // or Send. A consumer entered twice by the refused Link would show two calls here.
    EXPECT_EQ(consumer->Calls().size(), 1u);

    EXPECT_EQ(cache->Unlink(consumer.get()), OK);
    EXPECT_EQ(cache->Unlink(consumer.get()), NOT_LINKED);
    put(2, {2});
    // Still the one call from the first put: key 2 was stored after the unlink and must not reach
    // the consumer.
    EXPECT_EQ(consumer->Calls().size(), 1u);
    // The cache's reference went with the link.
    EXPECT_EQ(consumer->RefCount(), 1u);
}

TEST_F(CacheTest, DeactivationDetachesEveryConsumerAndTheSource) {
    createHeader(1);
    Hmi::CHmiQIPtr<RecordingConsumer> a = linkConsumer();
    Hmi::CHmiQIPtr<RecordingConsumer> b = linkConsumer();
    // One that ignores the request is unlinked by the cache.
    Hmi::CHmiQIPtr<RecordingConsumer> stubborn = linkConsumer();
    // This undoes what linkConsumer set up, so the consumer records the request to detach but does
    // not call Unlink itself.
    stubborn->SetDetachFrom(nullptr);
    put(1, {1});

    EXPECT_EQ(cache->Deactivate(), OK);
    // Each consumer is asked exactly once, and a count of 1 means that just the test's own pointer
    // is left. That must hold for both ways out, by the consumer's own Unlink and by the cache's.
    for (RecordingConsumer* consumer : {a.get(), b.get(), stubborn.get()}) {
        int detaches = 0;
        for (Call const& call : consumer->Calls()) {
            detaches += call.kind == Call::RequestDetach ? 1 : 0;
        }
        EXPECT_EQ(detaches, 1);
        EXPECT_EQ(consumer->RefCount(), 1u);
    }
    EXPECT_EQ(cache->ConsumerCount(), 0u);
    EXPECT_EQ(source->Deactivations(), 1);
    // Rows and header stay.
    EXPECT_TRUE(cache->HasRow(Hmi::LongVar(1)));
    Hmi::CHmiQIPtr<IDataColumns> header;
    EXPECT_EQ(cache->GetDataSetHeader(&header), OK);
    // The null pointer also makes TearDown skip its Deactivate, which has already run here.
    cache = nullptr; // destroyed here, with its source
}

// ---------------------------------------------------------------------------
// Finding and creating the data source.

class DataSourceSetUp : public ::testing::Test {
protected:
    // Unlike CacheTest, this leaves the cache without OnCreate and Activate, so each test can fill
    // the registry first and check the results of both calls itself.
    void SetUp() override {
        TestDataSource::RegisterClasses();
        registry = Hmi::MakeHmiRegistry();
        cache = new DataCache(CACHE_NAME);
    }
    // Entries are filed under the cache's instance name, and the order of the calls matters, since
    // the cache takes the first entry with a matching interface.
    void reference(Hmi::UuidVar const& classId, Hmi::UuidVar const& interfaceId, char const* name) {
        registry->AddReference(CACHE_NAME, classId, interfaceId, Hmi::TextVar(name));
    }

    Hmi::CHmiQIPtr<Hmi::HmiRegistry> registry;
    Hmi::CHmiQIPtr<DataCache> cache;
};

TEST_F(DataSourceSetUp, FirstDataSourceReferenceWins) {
    reference(CLSID_OtherTestDataSource, IID_IDataCache, "NotASource");
    reference(CLSID_TestDataSource, IID_IDataSource, "First");
    reference(CLSID_OtherTestDataSource, IID_IDataSource, "Second");
    // LastMade is asked by class and not by cache, so it may still give a source from an earlier
    // test. Comparing with this earlier value shows that no new one was made.
    Hmi::CHmiQIPtr<TestDataSource> before = TestDataSource::LastMade(CLSID_OtherTestDataSource);

    Hmi::TraceCollector collector;
    Hmi::TraceControl::configure("DataCache", 0, {"Work"});
    EXPECT_EQ(cache->OnCreate(Hmi::TextVar("Creator"), registry.get()), OK);
    EXPECT_EQ(cache->Activate(nullptr), OK);
    Hmi::TraceControl::configure("DataCache", 0u);

    Hmi::CHmiQIPtr<TestDataSource> made = TestDataSource::LastMade(CLSID_TestDataSource);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->InstanceName().view(), "First");
    EXPECT_EQ(made->Activations(), 1);
    // Neither the first reference, which has the wrong interface, nor the third, which comes too
    // late, may have led to an object of this class.
    EXPECT_EQ(TestDataSource::LastMade(CLSID_OtherTestDataSource), before);

    auto const texts = collector.texts("DataCache");
    std::string const success = Hmi::ErrorText::getDescription(0, false);
    EXPECT_NE(
        std::find(texts.begin(), texts.end(), "CoCreateSmartInstance returned code " + success),
        texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Activate DataSource returned code " + success),
              texts.end());
    cache->Deactivate();
    EXPECT_EQ(made->Deactivations(), 1);
}

TEST_F(DataSourceSetUp, MissingOrBrokenSourcesGiveTheirCodes) {
    // Each case pairs the results of both steps. OnCreate merely looks for a reference, so a class
    // that cannot be made passes it with OK and fails in Activate, where the source is created.
    struct Case {
        char const* name;
        Hmi::UuidVar const* classId; // null: no reference at all
        Result create;
        Result activate;
    };
    std::vector<Case> const cases = {
        {"no data source reference", nullptr, NO_DATA_SOURCE, NO_DATA_SOURCE},
        {"class that cannot be made", &CLSID_Unregistered, OK, NO_DATA_SOURCE},
        {"source without IHmiComponent", &CLSID_BareDataSource, OK, SOURCE_NOT_COMPONENT},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The registry is shared by the cases. Without the clearing, the reference of an earlier
        // case would stand first and win.
        registry->ClearReferences(CACHE_NAME);
        if (c.classId != nullptr) {
            reference(*c.classId, IID_IDataSource, "Source");
        }
        Hmi::CHmiQIPtr<DataCache> fresh(new DataCache(CACHE_NAME));
        EXPECT_EQ(fresh->OnCreate(Hmi::TextVar("Creator"), registry.get()), c.create);
        EXPECT_EQ(fresh->Activate(nullptr), c.activate);
        EXPECT_FALSE(fresh->IsActivated());
        // Deactivate has to answer OK even though the activation before it failed.
        EXPECT_EQ(fresh->Deactivate(), OK);
    }
}

// A registry whose lookup fails.
class FailingRegistry final : public Counted<Hmi::IHmiRegistry> {
public:
    Result QueryInterface(Hmi::UuidVar const&, void** out) override {
        if (out != nullptr) {
            *out = nullptr;
        }
        return Hmi::RESULT_NO_INTERFACE;
    }
    Result GetReferences(Hmi::TextVar const&, Hmi::IHmiReferenceList** out) override {
        *out = nullptr;
        // The test below expects this same value from OnCreate, so the cache has to hand on a
        // registry's failure code unaltered.
        return 0x80000123u;
    }
};

TEST_F(DataSourceSetUp, RegistryFailuresComeBackFromOnCreate) {
    EXPECT_EQ(cache->OnCreate(Hmi::TextVar("Creator"), nullptr), NO_REGISTRY);
    Hmi::CHmiQIPtr<FailingRegistry> failing(new FailingRegistry());
    EXPECT_EQ(cache->OnCreate(Hmi::TextVar("Creator"), failing.get()), 0x80000123u);
    // AddRef returns the new count: 1 for the test's pointer plus 1 for this call. A reference
    // kept by the cache would make it 3. The Release that follows restores the balance.
    EXPECT_EQ(failing->AddRef(), 2u); // the cache let go of the registry again
    failing->Release();
    EXPECT_EQ(cache->Activate(nullptr), NO_DATA_SOURCE);
}

} // namespace
} // namespace cachetest
