// Fuzz target for the data cache and the query processor: the input is a
// stream of update batches (rows added, replaced and removed), subscriptions,
// re-subscriptions with another query, reads and deactivations of up to three
// processors. After every batch and at the end, each subscribed client's
// rebuilt rows must equal a fresh read of its query: no change is lost or made
// up.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "qftest/client_harness.h"
#include "qftest/traces.h"

namespace {

constexpr char const* kQueries[] = {
    "SELECT *",
    "SELECT * WHERE a > 3",
    "SELECT a, b WHERE c = 1 OR c IS NULL",
    "SELECT b WHERE a + b > c ORDER BY b DESC",
    "SELECT c, a WHERE b BETWEEN 2 AND 5 ORDER BY a",
    "SELECT a WHERE b IS NOT NULL AND NOT (c IN (0, 2, 4))",
    "SELECT * WHERE a % 2 = 0 ORDER BY c, a DESC",
};

struct Subscriber {
    std::unique_ptr<qftest::Client> client;
    std::string query; // empty while not subscribed
};

[[noreturn]] void lost(std::string const& query, char const* what) {
    std::fprintf(stderr, "subscriber of \"%s\": %s\n", query.c_str(), what);
    std::abort();
}

void check(qftest::Cache& cache, qftest::Client& reader, Subscriber& s) {
    if (s.query.empty()) {
        return;
    }
    // Updates here never run during a request, so none is held back and
    // replayed: every change must concern a row the client has.
    if (s.client->sink->anomalies() != 0 || s.client->sink->replays() != 0) {
        lost(s.query, "a delivery broke the protocol");
    }
    qftest::Rows const seen = qftest::project(s.client->sink->rows(), s.client->columns());
    if (reader.read(cache, s.query) != 0 ||
        seen != qftest::project(reader.sink->rows(), reader.columns())) {
        lost(s.query, "rebuilt rows differ from a fresh read");
    }
}

std::optional<std::int64_t> cell(FuzzedDataProvider& in) {
    if (in.ConsumeIntegralInRange(0, 7) == 0) {
        return std::nullopt;
    }
    return in.ConsumeIntegralInRange<std::int64_t>(-1, 7);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static qftest::QuietTraces const quiet;
    FuzzedDataProvider in(data, size);
    qftest::Cache cache({"a", "b", "c"});
    std::array<Subscriber, 3> subscribers;
    qftest::Client reader(3, false); // reads the cache afresh for each comparison
    for (auto& s : subscribers) {
        s.client = std::make_unique<qftest::Client>(3, in.ConsumeBool());
    }
    int steps = 0;
    bool changed = false;
    while (in.remaining_bytes() > 0 && ++steps < 64) {
        Subscriber& s = subscribers[in.ConsumeIntegralInRange<std::size_t>(0, 2)];
        switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0:
        case 1: { // one update batch
            if (cache.feed->StartUpdate() != 0) {
                std::abort();
            }
            int const changes = in.ConsumeIntegralInRange(0, 6);
            for (int i = 0; i < changes; ++i) {
                std::int64_t const key = in.ConsumeIntegralInRange<std::int64_t>(0, 11);
                if (in.ConsumeIntegralInRange(0, 3) == 0) {
                    cache.remove(key);
                } else {
                    cache.put(key, {cell(in), cell(in), cell(in)});
                }
            }
            if (cache.feed->EndUpdate() != 0) {
                std::abort();
            }
            changed = true;
            break;
        }
        case 2: { // subscribe, or subscribe again with another query
            std::string const query =
                kQueries[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kQueries) - 1)];
            if (s.client->subscribe(cache, query) != 0) {
                lost(query, "Subscribe failed");
            }
            s.query = query;
            break;
        }
        case 3: // a read on a subscribed processor answers the subscription
            if (!s.query.empty()) {
                s.client->read(cache, s.query);
            }
            break;
        case 4: // deactivate and activate again: the subscription ends
            s.client->component->Deactivate();
            s.client->component->Activate(
                static_cast<Hmi::QF::IQueryResultSink*>(s.client->sink.get()));
            s.query.clear();
            break;
        default: // a new processor in its place
            s.client = std::make_unique<qftest::Client>(3, in.ConsumeBool());
            s.query.clear();
            break;
        }
        // After each batch, and at the end: an answer replaces what a client
        // had, so the steps between batches need no comparison of their own.
        if (changed) {
            for (auto& each : subscribers) {
                check(cache, reader, each);
            }
            changed = false;
        }
    }
    for (auto& each : subscribers) {
        check(cache, reader, each);
    }
    return 0;
}
