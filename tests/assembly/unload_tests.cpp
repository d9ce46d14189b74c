// The library's life from load to unload, in one process that has created
// nothing before: CanUnloadAssembly stays 1 through failed creations and
// turns 0 for good with the first successful one; the trace channels exist
// from load and are gone after unload.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host/registry.h"
#include "host/trace.h"
#include "host/values.h"
#include "interfaces/ids.h"
#include "plugin_loader.h"

namespace {

using Hmi::CHmiQIPtr;
using Hmi::IHmiUnknown;
namespace QF = Hmi::QF;

std::size_t assemblyChannelCount() {
    std::vector<std::string> const live = Hmi::TraceControl::channels();
    return static_cast<std::size_t>(std::count_if(live.begin(), live.end(), [](auto const& c) {
        return c.rfind("Query_Filter/", 0) == 0 || c.rfind("QueryEngine/", 0) == 0;
    }));
}

Hmi::Result create(qf_test::PluginLoader const& plugin, Hmi::UuidVar const& classId,
                   Hmi::IHmiRegistry* registry, CHmiQIPtr<IHmiUnknown>& out) {
    return plugin.create(classId.value(), Hmi::CharString("instance"), Hmi::CharString("host"),
                         registry, &out);
}

TEST(AssemblyUnloadTest, CanUnloadUntilTheFirstSuccessfulCreateAndChannelsLiveWhileLoaded) {
    EXPECT_EQ(assemblyChannelCount(), 0u) << "nothing of the plug-in before it is loaded";
    qf_test::PluginLoader plugin;
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    EXPECT_EQ(assemblyChannelCount(), 7u);
    EXPECT_EQ(plugin.canUnload(), 1);

    // Creations that fail leave every counter at 0.
    CHmiQIPtr<IHmiUnknown> out;
    EXPECT_EQ(create(plugin, Hmi::UuidVar("0B7C4E52-1F3A-4D6E-9B21-6A8F0C3D5E47"), nullptr, out),
              Hmi::RESULT_CLASS_NOT_SERVED);
    EXPECT_EQ(plugin.create(QF::CLSID_QueryEngineComponent.value(), Hmi::CharString("i"),
                            Hmi::CharString("h"), nullptr, nullptr),
              Hmi::RESULT_NULL_POINTER);
    EXPECT_EQ(plugin.canUnload(), 1);
    {
        CHmiQIPtr<Hmi::HmiRegistry> registry = Hmi::MakeHmiRegistry();
        CHmiQIPtr<IHmiUnknown> cache;
        EXPECT_EQ(create(plugin, QF::CLSID_DataCache, registry.get(), cache), 0x8000E010u);
        EXPECT_NE(cache.get(), nullptr);
    }
    EXPECT_EQ(plugin.canUnload(), 1) << "a failed OnCreate does not count";

    // The first success turns the answer to 0, also after its release.
    CHmiQIPtr<IHmiUnknown> engine;
    ASSERT_EQ(create(plugin, QF::CLSID_QueryEngineComponent, nullptr, engine), 0u);
    EXPECT_EQ(plugin.canUnload(), 0);
    engine = nullptr;
    EXPECT_EQ(plugin.canUnload(), 0);
    CHmiQIPtr<IHmiUnknown> select;
    ASSERT_EQ(create(plugin, QF::CLSID_QuerySelectComponent, nullptr, select), 0u);
    select = nullptr;
    EXPECT_EQ(plugin.canUnload(), 0);

    plugin.close();
    EXPECT_EQ(assemblyChannelCount(), 0u) << "channels are destroyed at unload";
}

// Each class's own success counts: the library is loaded afresh for each, so
// its counters start at 0 again.
TEST(AssemblyUnloadTest, ASuccessOfEveryClassForbidsTheUnload) {
    // A data cache succeeds once its registry names a data source; that the
    // source's class cannot be made only shows at activation.
    CHmiQIPtr<Hmi::HmiRegistry> registry = Hmi::MakeHmiRegistry();
    registry->AddReference(Hmi::TextVar("instance"),
                           Hmi::UuidVar("5D2E8A41-7B3C-4F96-A0E1-2C4B6D8F0A13"),
                           QF::IID_IDataSource, Hmi::TextVar("Source"));
    for (Hmi::UuidVar const* classId :
         {&QF::CLSID_DataCache, &QF::CLSID_QueryProcessor, &QF::CLSID_QuerySelectComponent,
          &QF::CLSID_QueryEngineComponent}) {
        SCOPED_TRACE(classId->toString().c_str());
        qf_test::PluginLoader plugin;
        ASSERT_TRUE(plugin.loaded()) << plugin.error();
        ASSERT_EQ(plugin.canUnload(), 1) << "the previous load was not undone";
        CHmiQIPtr<IHmiUnknown> component;
        ASSERT_EQ(create(plugin, *classId, registry.get(), component), 0u);
        EXPECT_EQ(plugin.canUnload(), 0);
        component = nullptr;
        EXPECT_EQ(plugin.canUnload(), 0);
        plugin.close();
        ASSERT_EQ(assemblyChannelCount(), 0u);
    }
}

} // namespace
