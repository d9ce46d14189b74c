// A cached filter is evaluated by several threads at once under the filter
// cache's shared lock: evaluation must only read the parsed filter, while
// each evaluation renews its last-use time. Run under the thread sanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

#include "eval_test_support.h"
#include "evaluation/query_filter.h"

namespace {

TEST(QueryFilterConcurrency, OneParsedFilterManyEvaluatingThreads) {
    Hmi::QF::QueryFilter filter;
    ASSERT_EQ(filter.Parse(Hmi::TextVar("a > 10 AND COALESCE(b, 'x') LIKE 'x*' AND a IN (11, 12, "
                                        "13, 20)"),
                           nullptr),
              0u);
    std::int64_t const started = std::time(nullptr);
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            qftest::Values pass;
            pass.set("a", Hmi::LongVar(11 + t % 3)).setNull("b");
            qftest::Values fail;
            fail.set("a", Hmi::LongVar(14)).set("b", Hmi::TextVar("xyz"));
            for (int i = 0; i < kRounds; ++i) {
                if (filter.EvaluateFilter(pass.map()) != 0u ||
                    filter.EvaluateFilter(fail.map()) != 0x803C9066u) {
                    wrong.fetch_add(1);
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(filter.lastUse(), started);
    EXPECT_LE(filter.lastUse(), std::int64_t(std::time(nullptr)));
}

} // namespace
