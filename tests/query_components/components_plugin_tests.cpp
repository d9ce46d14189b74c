// Both components made by the loaded plug-in, as a host makes them: the
// exported Create with their class ids, then their interface ids. The views
// must be the working components, in every component state.
#include <gtest/gtest.h>

#include "assembly/plugin_loader.h"
#include "host/component.h"
#include "host/values.h"
#include "interfaces/ids.h"
#include "interfaces/query_engine.h"
#include "interfaces/query_select.h"

namespace {

using Hmi::CHmiQIPtr;
namespace QF = Hmi::QF;

class ComponentsPluginTest : public ::testing::Test {
protected:
    // A failed creation is only recorded here and the pointer is returned anyway, so callers
    // assert on the interfaces they get from it before using them.
    CHmiQIPtr<Hmi::IHmiUnknown> create(Hmi::UuidVar const& classId) {
        CHmiQIPtr<Hmi::IHmiUnknown> made;
        EXPECT_EQ(plugin.create(classId.value(), Hmi::CharString("c1"), Hmi::CharString("host"),
                                nullptr, &made),
                  0u);
        return made;
    }

    // As a fixture member it outlives the interface pointers local to the test bodies, which are
    // therefore released while the loader still exists.
    qf_test::PluginLoader plugin;
};

TEST_F(ComponentsPluginTest, EngineFromCreateEvaluatesInEveryState) {
    // Stops the test here with the loader's own message, since nothing after it can work without
    // the plug-in.
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    CHmiQIPtr<Hmi::IHmiUnknown> made = create(QF::CLSID_QueryEngineComponent);
    CHmiQIPtr<QF::IQueryEngine> engine(made.get(), QF::IID_IQueryEngine);
    CHmiQIPtr<Hmi::IHmiComponent> component(made.get(), Hmi::IID_IHmiComponent);
    ASSERT_NE(engine.get(), nullptr);
    ASSERT_NE(component.get(), nullptr);
    CHmiQIPtr<QF::IQuerySelect> wrong;
    // The engine must refuse the interface of the other component.
    EXPECT_EQ(wrong.QueryFrom(made.get(), QF::IID_IQuerySelect), 0x80000009u);

    Hmi::MappingVar values;
    values.setAt(Hmi::TextVar("a"), Hmi::LongVar(2));
    EXPECT_EQ(engine->InitFilterCache(Hmi::UIntegerVar(2), Hmi::BitVar(false), Hmi::BitVar(false)),
              0u);
    // With a = 2, "a > 1" holds and gives 0. The same values fail "a > 2" below, which gives
    // 0x803C9066, the code for a filter that does not match.
    EXPECT_EQ(engine->EvaluateFilter(Hmi::TextVar("a > 1"), values), 0u);
    // The calls on the engine fall before activation, while active and after deactivation, so each
    // state is covered once.
    EXPECT_EQ(component->Activate(nullptr), 0u);
    EXPECT_EQ(engine->EvaluateFilter(Hmi::TextVar("a > 2"), values), 0x803C9066u);
    EXPECT_EQ(component->Deactivate(), 0u);
    Hmi::TextVar out;
    Hmi::MappingVar map;
    map.setAt(Hmi::TextVar("a"), Hmi::TextVar("b c"));
    EXPECT_EQ(engine->ReplaceVarNames(Hmi::TextVar("a > 1"), &map, out), 0u);
    // The replacement name contains a blank and is expected in double quotes, so that it still
    // reads as one name.
    EXPECT_EQ(out.view(), "\"b c\" > 1");
}

TEST_F(ComponentsPluginTest, SelectFromCreateForwardsToItsQuery) {
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    CHmiQIPtr<Hmi::IHmiUnknown> made = create(QF::CLSID_QuerySelectComponent);
    CHmiQIPtr<QF::IQuerySelect> select(made.get(), QF::IID_IQuerySelect);
    ASSERT_NE(select.get(), nullptr);
    CHmiQIPtr<QF::IQueryEngine> wrong;
    EXPECT_EQ(wrong.QueryFrom(made.get(), QF::IID_IQueryEngine), 0x80000009u);

    // Nothing has been parsed yet, so evaluation must report that rather than a match.
    EXPECT_EQ(select->EvaluateWhere(Hmi::MappingVar()), 0x802C9065u);
    ASSERT_EQ(select->Parse(Hmi::TextVar("SELECT a * 2 AS d FROM t WHERE a > 1"), nullptr), 0u);
    Hmi::MappingVar values;
    // With a = 4 the condition 4 > 1 holds and a * 2 gives 8, the single item of the result.
    values.setAt(Hmi::TextVar("a"), Hmi::LongVar(4));
    Hmi::DynVar result;
    EXPECT_EQ(select->EvaluateSelect(values, result), 0u);
    ASSERT_EQ(result.getNumberOfItems(), 1u);
    EXPECT_EQ(result.getAt(0)->toString().toStdString(), "8");
    Hmi::TextVar text;
    EXPECT_EQ(select->GetQueryString(text, false, false), 0u);
    // Only the condition is looked for, which leaves the layout of the rest of the text open.
    EXPECT_NE(text.view().find("WHERE a > 1"), std::string_view::npos) << text.view();
}

} // namespace
