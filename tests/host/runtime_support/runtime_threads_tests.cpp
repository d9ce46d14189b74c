// Threads on the host layer: reference counts of one component changed from
// many threads through different views, and trace writes while channels are
// reconfigured.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host/trace.h"
#include "runtime_sample_component.h"

namespace {

// Puts reference counts and tracing under load from several threads and checks the totals. The
// first test holds one reference while six threads add and release through three views of one
// component, then expects that one to be left and its release to destroy the object once. The
// second lets four threads write while the main thread changes the configuration, and expects
// every message to arrive. Both join their threads before reading the totals, which are final only
// then.
TEST(RuntimeThreadsTest, ConcurrentAddRefAndReleaseOnViewsDestroyOnce) {
    runtime_test::SampleRecord record;
    auto* component = new runtime_test::SampleComponent(Hmi::TextVar("Shared"), &record);
    Hmi::CHmiQIPtr<Hmi::IHmiUnknown> first;
    ASSERT_EQ(component->QueryInterface(Hmi::IID_IHmiUnknown, first.PutVoid()), 0u);
    Hmi::IHmiUnknown* views[] = {static_cast<Hmi::IHmiComponent*>(component),
                                 static_cast<runtime_test::ISample*>(component),
                                 static_cast<Hmi::ITraceable*>(component)};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&views, t] {
            Hmi::IHmiUnknown* view = views[t % 3];
            for (int i = 0; i < 20000; ++i) {
                // Adding before releasing keeps the count above the 1 held by first, so no thread
                // can destroy the component.
                view->AddRef();
                view->Release();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(component->RefCount(), 1u);
    EXPECT_EQ(record.destroyed, 0);
    first.Reset();
    EXPECT_EQ(record.destroyed, 1);
}

TEST(RuntimeThreadsTest, WritesWhileReconfiguringLoseNoMessage) {
    Hmi::TraceControl::resetConfiguration();
    Hmi::TraceEngine engine;
    ASSERT_EQ(engine.create("Comp", "Threads"), 0u);
    std::uint8_t const work = engine.registerFlag("Work");
    Hmi::TraceControl::configure("Threads", 2);
    Hmi::TraceCollector collector;

    constexpr int kWriters = 4;
    constexpr int kMessages = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([&engine] {
            for (int i = 0; i < kMessages; ++i) {
                engine.write(2, "message %1", {i});
            }
        });
    }
    // The level stays 2 while the Work flag goes on and off.
    for (int i = 0; i < 500; ++i) {
        // Both settings have level 2, so a passing moment at level 0 would show as fewer than 8000
        // messages.
        Hmi::TraceControl::configure("Threads", 2, {i % 2 == 0 ? "Work" : "Other"});
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(collector.messages().size(), static_cast<std::size_t>(kWriters * kMessages));
    // The last round has i = 499, an odd number, which configures Other and leaves Work off.
    EXPECT_FALSE(engine.isFlag(work));
    Hmi::TraceControl::resetConfiguration();
}

} // namespace
