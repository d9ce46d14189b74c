// The cache-and-client harness for tests that want every step to succeed:
// the data source's operations and a client's activation assert their result,
// and a client records every delivery it gets.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "qftest/client_harness.h"

namespace qftest {

// A Cache whose data source operations assert success. One batch is start,
// puts and removes, end.
class TestCache : public Cache {
public:
    using Cache::Cache;

    void start() { ASSERT_EQ(feed->StartUpdate(), 0u); }
    void end() { ASSERT_EQ(feed->EndUpdate(), 0u); }
    void put(std::int64_t key, Cells const& cells) { ASSERT_EQ(Cache::put(key, cells), 0u); }
    void remove(std::int64_t key) { ASSERT_EQ(Cache::remove(key), 0u); }
    void batch(std::function<void()> const& changes) {
        start();
        changes();
        end();
    }
};

// A Client whose sink records every delivery; activated by that sink unless
// told otherwise, and the activation must succeed.
class TestClient : public Client {
public:
    TestClient() : TestClient(true) {}
    explicit TestClient(bool withSink) : Client(3, false, false) {
        sink->recordDeliveries(true);
        if (withSink) {
            activate(sink.get());
        }
    }
    void activate(Hmi::IHmiUnknown* context) { ASSERT_EQ(Client::activate(context), 0u); }
};

} // namespace qftest
