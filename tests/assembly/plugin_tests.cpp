// The plug-in as a host sees it: loaded with dlopen and reached only through
// Create and CanUnloadAssembly. Covers the class factory's answers to bad
// arguments, every class's QueryInterface table, the one count shared by all
// views, the hooks run around creation, and the trace channels that exist
// while the library is loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/registry.h"
#include "host/runtime.h"
#include "host/trace.h"
#include "host/values.h"
#include "interfaces/data_cache.h"
#include "interfaces/data_cache_access.h"
#include "interfaces/data_cache_callback.h"
#include "interfaces/ids.h"
#include "interfaces/query_engine.h"
#include "interfaces/query_processor.h"
#include "interfaces/query_processor_callback.h"
#include "interfaces/query_select.h"
#include "plugin_loader.h"

namespace {

using Hmi::CHmiQIPtr;
using Hmi::IHmiUnknown;
using Hmi::UuidVar;
namespace QF = Hmi::QF;

// The library is opened at the first call and shared by the tests of this program, so state inside
// it, such as the components made so far, carries over from one test to the next.
qf_test::PluginLoader& plugin() {
    static qf_test::PluginLoader loader;
    return loader;
}

// Turns a view handed out as void* back into its interface, then into its
// IHmiUnknown base.
template <class I> IHmiUnknown* unknownOf(void* view) {
    // The cast from void* takes the address as it is and checks nothing, so the view must come
    // from a query for the id of I; with another I, calls would go through the wrong type.
    return static_cast<I*>(view);
}

// Pairs an id with the one cast that fits the pointer returned for it, since a void* carries no
// type.
struct Served {
    char const* name;
    UuidVar const* id;
    IHmiUnknown* (*asUnknown)(void*);
};

struct ClassCase {
    char const* name;
    UuidVar const* classId;
    std::vector<Served> served; // in the order of the identity table
};

// DataCache has to stay first, because FailingOnCreateStillHandsOutTheComponent picks it by index
// 0. The served lists are also the measure for refusal: a known id missing from a class's list is
// expected to get RESULT_NO_INTERFACE.
std::vector<ClassCase> const& classCases() {
    static std::vector<ClassCase> const cases = {
        {"DataCache",
         &QF::CLSID_DataCache,
         {{"IHmiUnknown", &Hmi::IID_IHmiUnknown, &unknownOf<IHmiUnknown>},
          {"IDataCache", &QF::IID_IDataCache, &unknownOf<QF::IDataCache>},
          {"IDataCacheCallback", &QF::IID_IDataCacheCallback, &unknownOf<QF::IDataCacheCallback>},
          {"IDataCacheAccess", &QF::IID_IDataCacheAccess, &unknownOf<QF::IDataCacheAccess>},
          {"IHmiComponent", &Hmi::IID_IHmiComponent, &unknownOf<Hmi::IHmiComponent>}}},
        {"QueryEngineComponent",
         &QF::CLSID_QueryEngineComponent,
         {{"IHmiUnknown", &Hmi::IID_IHmiUnknown, &unknownOf<IHmiUnknown>},
          {"IQueryEngine", &QF::IID_IQueryEngine, &unknownOf<QF::IQueryEngine>},
          {"IHmiComponent", &Hmi::IID_IHmiComponent, &unknownOf<Hmi::IHmiComponent>}}},
        {"QueryProcessor",
         &QF::CLSID_QueryProcessor,
         {{"IHmiUnknown", &Hmi::IID_IHmiUnknown, &unknownOf<IHmiUnknown>},
          {"IQueryProcessor", &QF::IID_IQueryProcessor, &unknownOf<QF::IQueryProcessor>},
          {"IQueryProcessorCallback", &QF::IID_IQueryProcessorCallback,
           &unknownOf<QF::IQueryProcessorCallback>},
          {"IHmiComponent", &Hmi::IID_IHmiComponent, &unknownOf<Hmi::IHmiComponent>}}},
        {"QuerySelectComponent",
         &QF::CLSID_QuerySelectComponent,
         {{"IHmiUnknown", &Hmi::IID_IHmiUnknown, &unknownOf<IHmiUnknown>},
          {"IQuerySelect", &QF::IID_IQuerySelect, &unknownOf<QF::IQuerySelect>},
          {"IHmiComponent", &Hmi::IID_IHmiComponent, &unknownOf<Hmi::IHmiComponent>}}},
    };
    return cases;
}

// Every interface id known to the system, host ones included.
std::vector<std::pair<char const*, UuidVar const*>> const& allInterfaceIds() {
    // An interface added to the plug-in needs a line here as well, or no class is checked for
    // refusing it.
    static std::vector<std::pair<char const*, UuidVar const*>> const ids = {
        {"IHmiUnknown", &Hmi::IID_IHmiUnknown},
        {"IHmiComponent", &Hmi::IID_IHmiComponent},
        {"ITraceable", &Hmi::IID_ITraceable},
        {"IDataCache", &QF::IID_IDataCache},
        {"IDataCacheCallback", &QF::IID_IDataCacheCallback},
        {"IDataCacheAccess", &QF::IID_IDataCacheAccess},
        {"IDataColumns", &QF::IID_IDataColumns},
        {"IDataRow", &QF::IID_IDataRow},
        {"IDataSet", &QF::IID_IDataSet},
        {"IDataSource", &QF::IID_IDataSource},
        {"IQueryEngine", &QF::IID_IQueryEngine},
        {"IQueryExpression", &QF::IID_IQueryExpression},
        {"IQueryExpressions", &QF::IID_IQueryExpressions},
        {"IQueryProcessor", &QF::IID_IQueryProcessor},
        {"IQueryProcessorCallback", &QF::IID_IQueryProcessorCallback},
        {"IQuerySelect", &QF::IID_IQuerySelect},
        {"IQueryResultSink", &QF::IID_IQueryResultSink},
    };
    return ids;
}

bool serves(ClassCase const& c, UuidVar const& id) {
    return std::any_of(c.served.begin(), c.served.end(),
                       [&](Served const& s) { return *s.id == id; });
}

// Creates a component of the class with an empty registry. A data cache
// without a configured data source fails its OnCreate but is still handed
// out, which is all these tests need of it.
CHmiQIPtr<IHmiUnknown> create(ClassCase const& c, Hmi::Result* result = nullptr) {
    CHmiQIPtr<Hmi::HmiRegistry> registry = Hmi::MakeHmiRegistry();
    CHmiQIPtr<IHmiUnknown> component;
    Hmi::Result const r = plugin().create(c.classId->value(), Hmi::CharString("instance1"),
                                          Hmi::CharString("creator1"), registry.get(), &component);
    if (result != nullptr) {
        *result = r;
    }
    // A failing code and a component can come together, so callers that leave result out have to
    // judge by the pointer alone.
    return component;
}

class AssemblyPluginTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running; without it a failed load would
    // end in a call through a null function pointer.
    void SetUp() override { ASSERT_TRUE(plugin().loaded()) << plugin().error(); }
};

// The null check on out ranks first: "random id, null out" breaks both rules and gets
// RESULT_NULL_POINTER, not RESULT_CLASS_NOT_SERVED.
TEST_F(AssemblyPluginTest, CreateAnswersBadArgumentsWithCodesAndLeavesOutAlone) {
    auto* const sentinel = reinterpret_cast<IHmiUnknown*>(0x1234);
    struct Case {
        char const* what;
        Hmi::Uuid classId;
        bool nullOut;
        Hmi::Result expected;
    };
    std::vector<Case> cases = {
        {"random id", UuidVar("0B7C4E52-1F3A-4D6E-9B21-6A8F0C3D5E47").value(), false,
         Hmi::RESULT_CLASS_NOT_SERVED},
        {"null id", Hmi::Uuid{}, false, Hmi::RESULT_CLASS_NOT_SERVED},
        {"an interface id", QF::IID_IQueryEngine.value(), false, Hmi::RESULT_CLASS_NOT_SERVED},
        {"random id, null out", UuidVar("0B7C4E52-1F3A-4D6E-9B21-6A8F0C3D5E47").value(), true,
         Hmi::RESULT_NULL_POINTER},
    };
    for (ClassCase const& c : classCases()) {
        // A class id that is served shows that a null out alone is enough for the refusal.
        cases.push_back({c.name, c.classId->value(), true, Hmi::RESULT_NULL_POINTER});
    }
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        IHmiUnknown* out = sentinel;
        Hmi::Result const r = plugin().create(c.classId, Hmi::CharString("x"), Hmi::CharString("y"),
                                              nullptr, c.nullOut ? nullptr : &out);
        EXPECT_EQ(r, c.expected);
        // In the null cases the sentinel was never passed, so this line says something about the
        // refused class ids only.
        EXPECT_EQ(out, sentinel);
    }
}

// The queries go through each view and not just once per component, so that a view with a
// different answer shows up. DataCache serves 5 of the 17 known ids, which makes 5 times 12
// refusals.
TEST_F(AssemblyPluginTest, EveryClassAnswersItsInterfacesAndRefusesAllOthers) {
    for (ClassCase const& c : classCases()) {
        SCOPED_TRACE(c.name);
        CHmiQIPtr<IHmiUnknown> component = create(c);
        ASSERT_NE(component.get(), nullptr);
        IHmiUnknown* const unknown = component.get();

        for (Served const& s : c.served) {
            SCOPED_TRACE(s.name);
            void* view = nullptr;
            ASSERT_EQ(unknown->QueryInterface(*s.id, &view), 0u);
            ASSERT_NE(view, nullptr);
            // Takes over the reference that the query added; the Release at the end of the loop
            // body returns it.
            IHmiUnknown* const viewUnknown = s.asUnknown(view);
            // The view answers like the component: IHmiUnknown is the
            // component itself, its own id gives the same view again.
            void* again = nullptr;
            EXPECT_EQ(viewUnknown->QueryInterface(Hmi::IID_IHmiUnknown, &again), 0u);
            EXPECT_EQ(static_cast<IHmiUnknown*>(again), unknown);
            // Returned at once, because again is overwritten by the next query.
            static_cast<IHmiUnknown*>(again)->Release();
            EXPECT_EQ(viewUnknown->QueryInterface(*s.id, &again), 0u);
            EXPECT_EQ(again, view);
            // again now holds a view of the type of s, so it goes through asUnknown and not
            // through a plain cast to IHmiUnknown.
            s.asUnknown(again)->Release();
            // Every view also refuses what the class does not serve.
            for (auto const& [foreignName, foreignId] : allInterfaceIds()) {
                if (serves(c, *foreignId)) {
                    continue;
                }
                SCOPED_TRACE(foreignName);
                // Starts non-null, so that the null check below proves the refusal wrote to it.
                void* foreign = reinterpret_cast<void*>(0x1234);
                EXPECT_EQ(viewUnknown->QueryInterface(*foreignId, &foreign),
                          Hmi::RESULT_NO_INTERFACE);
                EXPECT_EQ(foreign, nullptr);
            }
            EXPECT_EQ(viewUnknown->QueryInterface(*s.id, nullptr), Hmi::RESULT_NULL_POINTER);
            // None of the classes serves IQueryResultSink, so the answer shows that a null out
            // ranks above an id that is not served.
            EXPECT_EQ(viewUnknown->QueryInterface(QF::IID_IQueryResultSink, nullptr),
                      Hmi::RESULT_NULL_POINTER);
            viewUnknown->Release();
        }
    }
}

TEST_F(AssemblyPluginTest, EveryClassTakesTheInstanceNameGivenToCreate) {
    for (ClassCase const& c : classCases()) {
        SCOPED_TRACE(c.name);
        // The query takes a reference of its own, so the component outlives the temporary that
        // create returns, which lets go at the end of this statement.
        CHmiQIPtr<Hmi::IHmiComponent> component(create(c), Hmi::IID_IHmiComponent);
        ASSERT_NE(component.get(), nullptr);
        // The preset text makes a call that succeeds without writing fail the comparison.
        Hmi::TextVar name("unset");
        EXPECT_EQ(component->GetInstanceName(name), 0u);
        EXPECT_EQ(name.view(), "instance1");
        EXPECT_FALSE(component->IsStatic());
    }
}

TEST_F(AssemblyPluginTest, AllViewsShareTheComponentsSingleCount) {
    for (ClassCase const& c : classCases()) {
        SCOPED_TRACE(c.name);
        // Detach hands the reference to the test, because a smart pointer would add a release of
        // its own to the counts below.
        IHmiUnknown* const unknown = create(c).Detach(); // the first reference: count 1
        ASSERT_NE(unknown, nullptr);
        std::vector<IHmiUnknown*> views;
        std::uint32_t expected = 1;
        for (Served const& s : c.served) {
            void* view = nullptr;
            ASSERT_EQ(unknown->QueryInterface(*s.id, &view), 0u);
            views.push_back(s.asUnknown(view));
            ++expected; // QueryInterface added one to the shared count
            // Adding through the view and releasing through the component gives matching numbers
            // only if both use one counter. For the first view the query makes 2, AddRef 3 and
            // Release 2 again.
            EXPECT_EQ(views.back()->AddRef(), expected + 1) << s.name;
            EXPECT_EQ(unknown->Release(), expected) << s.name;
        }
        for (IHmiUnknown* view : views) {
            // DataCache leaves the loop above with 6 references, so its five views return 5, 4, 3,
            // 2 and 1, and the first reference remains.
            EXPECT_EQ(view->Release(), --expected);
        }
        EXPECT_EQ(expected, 1u);
        EXPECT_EQ(unknown->Release(), 0u);
    }
}

TEST_F(AssemblyPluginTest, CreationRunsOnCreateAndTheHostDrivesTheHooks) {
    // Level 4 has to be set before Create, because the OnCreate message is traced during that
    // call.
    Hmi::TraceControl::configure("QueryEngine", 4);
    Hmi::TraceCollector collector;
    CHmiQIPtr<IHmiUnknown> engine;
    ASSERT_EQ(plugin().create(QF::CLSID_QueryEngineComponent.value(), Hmi::CharString("engine7"),
                              Hmi::CharString("host"), nullptr, &engine),
              0u);
    CHmiQIPtr<Hmi::IHmiComponent> component(engine.get(), Hmi::IID_IHmiComponent);
    ASSERT_NE(component.get(), nullptr);
    Hmi::TextVar name;
    EXPECT_EQ(component->GetInstanceName(name), 0u);
    EXPECT_EQ(name.view(), "engine7");
    EXPECT_EQ(component->Activate(nullptr), 0u);
    EXPECT_EQ(component->Deactivate(), 0u);
    // The trace settings are shared by the whole program and outlive the test, so they are put
    // back here.
    Hmi::TraceControl::resetConfiguration();

    std::vector<std::string> const expected = {"Called OnCreate for instance engine7",
                                               "called activate for component QueryEngineComponent",
                                               "called deactivate"};
    EXPECT_EQ(collector.texts("QueryEngine"), expected);
    // Goes over the messages of all channels, so one at another level or from another component
    // would show too.
    for (Hmi::TraceMessage const& m : collector.messages()) {
        EXPECT_EQ(m.component, "Query_Filter");
        EXPECT_EQ(m.level, 4u);
    }
}

TEST_F(AssemblyPluginTest, FailingOnCreateStillHandsOutTheComponent) {
    // A data cache whose registry configures no data source for it.
    Hmi::Result result = 0;
    CHmiQIPtr<IHmiUnknown> cache = create(classCases()[0], &result);
    // A failing result does not mean an empty pointer: the caller still owns a reference and has
    // to release it, as the smart pointer does here.
    EXPECT_EQ(result, 0x8000e010u);
    ASSERT_NE(cache.get(), nullptr);
    // 2 is the reference held by cache plus the one just added; the Release below takes the latter
    // back.
    EXPECT_EQ(cache->AddRef(), 2u) << "out holds exactly one reference";
    cache->Release();

    // No registry at all is a code too, not a fault.
    CHmiQIPtr<IHmiUnknown> bare;
    result = plugin().create(QF::CLSID_DataCache.value(), Hmi::CharString("c"),
                             Hmi::CharString("h"), nullptr, &bare);
    EXPECT_EQ(result, 0x8000E075u);
    EXPECT_NE(bare.get(), nullptr);

    // The components that ignore the registry succeed without one.
    for (ClassCase const& c : classCases()) {
        if (*c.classId == QF::CLSID_DataCache) {
            continue;
        }
        SCOPED_TRACE(c.name);
        CHmiQIPtr<IHmiUnknown> component;
        EXPECT_EQ(plugin().create(c.classId->value(), Hmi::CharString("c"), Hmi::CharString("h"),
                                  nullptr, &component),
                  0u);
        EXPECT_NE(component.get(), nullptr);
    }
}

TEST_F(AssemblyPluginTest, TraceChannelsExistWithTheirFlagsInRegistrationOrder) {
    std::vector<std::string> const live = Hmi::TraceControl::channels();
    for (char const* channel :
         {"Query_Filter/DataCache", "Query_Filter/DataRow", "Query_Filter/DataSetHeader",
          "Query_Filter/QueryEngine", "QueryEngine/QueryFilter", "QueryEngine/QuerySelect",
          "Query_Filter/QueryProcessor"}) {
        EXPECT_NE(std::find(live.begin(), live.end(), channel), live.end()) << channel;
    }

    // Each flag's bit follows from its place in the channel's registration
    // order, from bit 4 on; a flag the channel does not register sets nothing.
    struct Case {
        char const* channel;
        std::vector<char const*> flags; // in registration order
    };
    // The order inside each flag list is what is tested, since the index gives the bit.
    // QueryEngine and QueryFilter list no flags, so for them each flag must leave the word at 0.
    Case const cases[] = {
        {"DataCache", {"CallFull", "CallShort", "CallbackCheck", "Performance", "Work"}},
        {"DataRow", {"CallFull", "CallShort", "CallbackCheck", "Performance"}},
        {"DataSetHeader", {"CallFull", "CallShort", "CallbackCheck", "Performance"}},
        {"QueryEngine", {}},
        {"QueryFilter", {}},
        {"QuerySelect", {"Work"}},
        {"QueryProcessor",
         {"CallbackFull", "CallFull", "CallShort", "CallbackCheck", "Performance", "Work"}},
    };
    char const* const allFlags[] = {"CallbackCheck", "CallbackFull", "CallFull",
                                    "CallShort",     "Performance",  "Work"};
    for (Case const& c : cases) {
        for (char const* flag : allFlags) {
            SCOPED_TRACE(std::string(c.channel) + " " + flag);
            auto const at = std::find_if(c.flags.begin(), c.flags.end(),
                                         [&](char const* f) { return std::string(f) == flag; });
            // Work shows the rule: index 4 in DataCache gives bit 8 (0x100), index 0 in
            // QuerySelect bit 4 (0x10) and index 5 in QueryProcessor bit 9 (0x200); DataRow lacks
            // it and expects 0.
            std::uint32_t const expected =
                at == c.flags.end() ? 0u : 1u << (4 + (at - c.flags.begin()));
            // Level 0 keeps the low bits empty, so the whole word can be compared with the flag's
            // bit.
            Hmi::TraceControl::configure(c.channel, 0, {flag});
            EXPECT_EQ(Hmi::TraceControl::levelWord(c.channel), expected);
            Hmi::TraceControl::resetConfiguration();
        }
        // The level alone sits in bits 0 to 2.
        Hmi::TraceControl::configure(c.channel, 5);
        // 5 is binary 101, so bits 0 and 2 are set and, with no flag given, nothing from bit 4 up.
        EXPECT_EQ(Hmi::TraceControl::levelWord(c.channel), 5u) << c.channel;
        Hmi::TraceControl::resetConfiguration();
    }
}

TEST_F(AssemblyPluginTest, HostRuntimeCreatesThroughThePluginAndKeepsItWhileInUse) {
    Hmi::FactoryId id = 0;
    std::string error;
    ASSERT_EQ(Hmi::ComponentRuntime::LoadPlugin(plugin().path(), &id, &error), 0u) << error;
    CHmiQIPtr<IHmiUnknown> select;
    EXPECT_EQ(Hmi::ComponentRuntime::Create(QF::CLSID_QuerySelectComponent, Hmi::TextVar("s1"),
                                            Hmi::TextVar("host"), &select),
              0u);
    // The temporary pointer gives its reference back at the end of the statement; select keeps the
    // component alive through the unload checks below.
    EXPECT_NE(CHmiQIPtr<QF::IQuerySelect>(select.get(), QF::IID_IQuerySelect).get(), nullptr);
    // Once a component was made, the plug-in refuses to be unloaded.
    EXPECT_EQ(Hmi::ComponentRuntime::UnloadPlugin(id), Hmi::RESULT_PLUGIN_IN_USE);
    // Asks the library directly at its entry point, past the runtime: 0 means that it has to stay
    // loaded.
    EXPECT_EQ(plugin().canUnload(), 0);
}

} // namespace
