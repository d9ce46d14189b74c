// The component runtime: factories asked in order, 0x8020800f falling through
// to the next one, the registry handed to factories, and a plug-in loaded
// with dlopen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/registry.h"
#include "host/runtime.h"
#include "runtime_sample_component.h"

namespace {

using Hmi::CHmiQIPtr;
using Hmi::ComponentRuntime;
using Hmi::IHmiUnknown;
using Hmi::TextVar;
using Hmi::UuidVar;
using runtime_test::CLSID_PluginSample;
using runtime_test::CLSID_Sample;
using runtime_test::SampleRecord;

// Exercises the component runtime, in which Create asks the registered factories in order and
// takes the first answer other than 0x8020800f, be it success or failure. Stub factories made by
// answering note their names in a vector, which shows who was asked, while createSample builds
// real components that report to a SampleRecord. Factories and registry are static state, so the
// fixture clears them around each test. The plug-in tests follow a shared library from loading
// through creation to unloading, which has to wait until its components are gone.
UuidVar const kUnknownClass{"DEADBEEF-0000-4000-8000-000000000001"};

// Every test starts and ends with an empty runtime.
class Runtime : public ::testing::Test {
protected:
    void SetUp() override {
        ComponentRuntime::UnloadAll(true);
        ComponentRuntime::SetRegistry(nullptr);
    }
    // Factories hold pointers to the local vector and record of a test, so none may stay
    // registered after the body has ended. TearDown also runs when a failed ASSERT leaves the test
    // early.
    void TearDown() override {
        ComponentRuntime::UnloadAll(true);
        ComponentRuntime::SetRegistry(nullptr);
    }
};

// A factory that records that it was asked and answers a fixed code.
Hmi::ComponentFactory answering(Hmi::Result code, std::vector<std::string>* asked,
                                std::string const& name) {
    // The code and the name are captured by copy, since name may refer to a temporary of the
    // caller. asked stays a pointer, so the vector must outlive every Create that can reach this
    // factory. The output is left alone even when the code is 0.
    return [=](Hmi::Uuid const&, Hmi::CharString const&, Hmi::CharString const&, Hmi::IHmiRegistry*,
               IHmiUnknown**) {
        asked->push_back(name);
        return code;
    };
}

TEST_F(Runtime, FactoriesAreAskedInOrderUntilOneServesTheClass) {
    std::vector<std::string> asked;
    // The first factory passes the class on, the second ends the search with its failure, and the
    // third would succeed but must not be reached.
    ComponentRuntime::RegisterFactory(answering(0x8020800F, &asked, "first"));
    ComponentRuntime::RegisterFactory(answering(0x80000000, &asked, "second"));
    ComponentRuntime::RegisterFactory(answering(0, &asked, "third"));

    IHmiUnknown* out = nullptr;
    EXPECT_EQ(ComponentRuntime::Create(CLSID_Sample, TextVar("a"), TextVar("b"), &out), 0x80000000u)
        << "a failure other than 0x8020800f decides as well";
    EXPECT_EQ(asked, (std::vector<std::string>{"first", "second"}));
}

TEST_F(Runtime, UnservedClassAndNullOut) {
    std::vector<std::string> asked;
    ComponentRuntime::RegisterFactory(answering(0x8020800F, &asked, "only"));
    // This address is never dereferenced; it only shows whether Create writes to the output. When
    // no factory serves the class, the old value stays, so a caller cannot rely on getting null.
    auto* const untouched = reinterpret_cast<IHmiUnknown*>(0x10);
    IHmiUnknown* out = untouched;
    EXPECT_EQ(ComponentRuntime::Create(kUnknownClass, TextVar("a"), TextVar("b"), &out),
              0x8020800Fu);
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(ComponentRuntime::Create(CLSID_Sample, TextVar("a"), TextVar("b"), nullptr),
              0x80000006u);
    EXPECT_EQ(asked.size(), 1u) << "a null out asks no factory";

    ComponentRuntime::UnloadAll(true);
    EXPECT_EQ(ComponentRuntime::Create(CLSID_Sample, TextVar("a"), TextVar("b"), &out), 0x8020800Fu)
        << "an empty runtime serves nothing";
}

TEST_F(Runtime, ClassFactoriesGetTheNamesAndTheRegistry) {
    auto registry = Hmi::MakeHmiRegistry();
    ComponentRuntime::SetRegistry(registry);
    SampleRecord record;
    std::vector<std::string> asked;
    // A class-bound factory is not asked for other ids.
    ComponentRuntime::RegisterClass(kUnknownClass, answering(0, &asked, "bound"));
    // createSample compares the class id once more, gives the instance name to the component and
    // passes the creator name and the registry to OnCreate, which stores them in record for the
    // checks below.
    ComponentRuntime::RegisterClass(
        CLSID_Sample,
        [&record](Hmi::Uuid const& id, Hmi::CharString const& name, Hmi::CharString const& creator,
                  Hmi::IHmiRegistry* reg, IHmiUnknown** out) {
            return runtime_test::createSample(CLSID_Sample, id, name, creator, reg, out, &record);
        });

    CHmiQIPtr<IHmiUnknown> made;
    EXPECT_EQ(ComponentRuntime::Create(CLSID_Sample, TextVar("Source1"), TextVar("Cache1"), &made),
              0u);
    ASSERT_TRUE(made);
    // The factory bound to kUnknownClass was registered first and would have answered 0, which
    // ends the search. That it was not asked shows the runtime choosing by class id before it
    // calls a factory.
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(record.creatorName, "Cache1");
    EXPECT_EQ(record.registry, registry.get());
    CHmiQIPtr<Hmi::IHmiComponent> component(made, Hmi::IID_IHmiComponent);
    TextVar name;
    component->GetInstanceName(name);
    EXPECT_STREQ(name.c_str(), "Source1");

    // A failing OnCreate: the code comes back together with the component.
    record.onCreateResult = 0x8000E010;
    CHmiQIPtr<IHmiUnknown> failedOne;
    EXPECT_EQ(ComponentRuntime::Create(CLSID_Sample, TextVar("S2"), TextVar("C2"), &failedOne),
              0x8000E010u);
    // createSample hands out the reference before it calls OnCreate and then returns the code of
    // OnCreate. A caller therefore owns a component even though Create reported a failure, and
    // must release it, as failedOne does here.
    EXPECT_TRUE(failedOne);

    EXPECT_EQ(ComponentRuntime::Unregister(12345), Hmi::RESULT_UNKNOWN_FACTORY);
}

TEST_F(Runtime, FactoriesMayCreateComponentsThemselves) {
    SampleRecord record;
    ComponentRuntime::RegisterClass(
        CLSID_Sample,
        [&record](Hmi::Uuid const& id, Hmi::CharString const& name, Hmi::CharString const& creator,
                  Hmi::IHmiRegistry* reg, IHmiUnknown** out) {
            return runtime_test::createSample(CLSID_Sample, id, name, creator, reg, out, &record);
        });
    // The outer factory creates an inner component, as a data cache creates
    // its data source from its OnCreate.
    ComponentRuntime::RegisterClass(kUnknownClass, [](Hmi::Uuid const&, Hmi::CharString const&,
                                                      Hmi::CharString const&, Hmi::IHmiRegistry*,
                                                      IHmiUnknown** out) {
        // Create is entered again while the runtime is still inside a factory call, so it must not
        // hold a non-recursive lock while it asks a factory. The output pointer is passed straight
        // on, so made receives the inner component.
        return ComponentRuntime::Create(CLSID_Sample, TextVar("Inner"), TextVar("Outer"), out);
    });
    CHmiQIPtr<IHmiUnknown> made;
    EXPECT_EQ(ComponentRuntime::Create(kUnknownClass, TextVar("x"), TextVar("y"), &made), 0u);
    EXPECT_TRUE(made);
    // Outer is the creator name of the nested call; the outer call gave y.
    EXPECT_EQ(record.creatorName, "Outer");
}

// The environment variable wins over the path compiled in, even if it is set to an empty value. An
// empty result makes the plug-in test skip itself.
std::string pluginPath() {
    if (char const* path = std::getenv("RUNTIME_TEST_PLUGIN")) {
        return path;
    }
#ifdef RUNTIME_TEST_PLUGIN_PATH
    return RUNTIME_TEST_PLUGIN_PATH;
#else
    return {};
#endif
}

TEST_F(Runtime, LoadsAPluginAndAsksItsCreateInTurn) {
    std::string const path = pluginPath();
    if (path.empty()) {
        GTEST_SKIP() << "the test plug-in is not built into this test binary";
    }
    std::vector<std::string> asked;
    ComponentRuntime::RegisterFactory(answering(0x8020800F, &asked, "host"));
    Hmi::FactoryId plugin = 0;
    std::string error;
    ASSERT_EQ(ComponentRuntime::LoadPlugin(path, &plugin, &error), 0u) << error;
    // With host registered before the plug-in and after behind it, the names in asked show the
    // plug-in's place: a class it serves stops the search with host alone, and one it does not
    // serve reaches both.
    ComponentRuntime::RegisterFactory(answering(0x8020800F, &asked, "after"));

    CHmiQIPtr<IHmiUnknown> made;
    ASSERT_EQ(ComponentRuntime::Create(CLSID_PluginSample, TextVar("P1"), TextVar("Host"), &made),
              0u);
    EXPECT_EQ(asked, std::vector<std::string>{"host"});
    CHmiQIPtr<runtime_test::ISample> sample(made, runtime_test::IID_ISample);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->Value(), 42);

    // A class the plug-in does not serve falls through to the next factory.
    asked.clear();
    IHmiUnknown* out = nullptr;
    EXPECT_EQ(ComponentRuntime::Create(kUnknownClass, TextVar("x"), TextVar("y"), &out),
              0x8020800Fu);
    EXPECT_EQ(asked, (std::vector<std::string>{"host", "after"}));

    // While its component lives the plug-in refuses to be unloaded.
    EXPECT_EQ(ComponentRuntime::UnloadPlugin(plugin), Hmi::RESULT_PLUGIN_IN_USE);
    // The plug-in with the live component is the one left over, hence 1. It stays known under its
    // id, so it can still be unloaded below.
    EXPECT_EQ(ComponentRuntime::UnloadAll(), 1u);
    // Both pointers hold the same component, so the plug-in's count of live components falls to 0
    // only after the second reset. This must happen while the library is loaded, because the code
    // of the destructor lives in it.
    sample.Reset();
    made.Reset();
    EXPECT_EQ(ComponentRuntime::UnloadPlugin(plugin), 0u);
    EXPECT_EQ(ComponentRuntime::UnloadPlugin(plugin), Hmi::RESULT_UNKNOWN_FACTORY);
    EXPECT_EQ(ComponentRuntime::Create(CLSID_PluginSample, TextVar("P2"), TextVar("H"), &out),
              0x8020800Fu);
}

TEST_F(Runtime, LoadFailuresAreReported) {
    // Starts at 99 so that the 0 after each failed load shows the id being reset.
    Hmi::FactoryId id = 99;
    std::string error;
    EXPECT_EQ(ComponentRuntime::LoadPlugin("/nonexistent/libnothing.so", &id, &error),
              Hmi::RESULT_PLUGIN_LOAD_FAILED);
    EXPECT_EQ(id, 0u);
    EXPECT_FALSE(error.empty());
    // A library that exports no Create (the C maths library).
    error.clear();
    // The library itself loads and only the lookup of Create fails, which gives a code different
    // from that of a missing file and an error text that names the symbol.
    EXPECT_EQ(ComponentRuntime::LoadPlugin("libm.so.6", &id, &error), Hmi::RESULT_PLUGIN_NO_CREATE);
    EXPECT_EQ(id, 0u);
    EXPECT_NE(error.find("Create"), std::string::npos) << error;
}

} // namespace
