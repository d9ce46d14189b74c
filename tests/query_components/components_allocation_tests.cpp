// A cached EvaluateFilter makes no heap allocation: the lookup hashes the
// caller's text in place and the filter evaluates into inline holders. This
// program counts every operator new to show it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "query_components/components_support.h"
#include "query_components/query_engine_component.h"

#include "qftest/counting_new.h"

namespace {

TEST(EngineAllocations, CachedEvaluateFilterAllocatesNothing) {
    Hmi::QF::QueryEngineComponent engine{Hmi::TextVar("engine")};
    engine.InitFilterCache(Hmi::UIntegerVar(4), Hmi::BitVar(false), Hmi::BitVar(true));
    // Long enough that a copy of the text would need the heap.
    Hmi::TextVar const filter("temperature_of_the_boiler > 5 AND state = 'running'");
    Hmi::MappingVar values;
    values.setAt(Hmi::TextVar("temperature_of_the_boiler"), Hmi::LongVar(7));
    values.setAt(Hmi::TextVar("state"), Hmi::TextVar("running"));
    ASSERT_EQ(engine.ParseFilter(filter), 0u);
    // The counter sees what the component allocates when it must parse.
    EXPECT_GT(allocationsOf([&] {
                  engine.EvaluateFilter(Hmi::TextVar("temperature_of_the_boiler > 6"), values);
              }),
              0);
    EXPECT_EQ(allocationsOf([&] {
                  for (int i = 0; i < 100; ++i) {
                      EXPECT_EQ(engine.EvaluateFilter(filter, values), 0u);
                  }
              }),
              0);
}

} // namespace
