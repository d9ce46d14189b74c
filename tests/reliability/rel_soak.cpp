// Soak: many update batches against twenty subscriptions, with and without
// ORDER BY, clients re-subscribing now and then. After a warm-up the heap in
// use (mallinfo2) and the resident memory must stay flat (growth under 1%),
// and at the end every subscriber must hold what a fresh read gives.
//
// Usage: rel_soak [BATCHES]   (default 20000; `make soak` runs 1,000,000)
// Prints one line per phase and "soak: ok" on success; exit status 1 on a
// difference or on growth.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qftest/client_harness.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMeasureMemory = false; // the sanitizers' allocators report no mallinfo
#else
constexpr bool kMeasureMemory = true;
#endif

constexpr std::int64_t kRows = 10000;
constexpr int kChangesPerBatch = 10;
constexpr int kSubscribers = 20;

struct Memory {
    double heap = 0;     // bytes in use on the heap
    double resident = 0; // resident bytes
};

Memory sampleMemory() {
    Memory m;
    struct mallinfo2 const info = mallinfo2();
    m.heap = static_cast<double>(info.uordblks + info.hblkhd);
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    m.resident = static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
    return m;
}

// The median of a window of samples: the number of matching rows moves a
// little with every batch, so single samples would wander.
Memory median(std::vector<Memory> samples) {
    auto const mid = samples.size() / 2;
    Memory out;
    std::nth_element(samples.begin(), samples.begin() + mid, samples.end(),
                     [](Memory const& a, Memory const& b) { return a.heap < b.heap; });
    out.heap = samples[mid].heap;
    std::nth_element(samples.begin(), samples.begin() + mid, samples.end(),
                     [](Memory const& a, Memory const& b) { return a.resident < b.resident; });
    out.resident = samples[mid].resident;
    return out;
}

struct Subscriber {
    std::unique_ptr<qftest::Client> client;
    std::string query;
};

std::string queryFor(int i) {
    static char const* const filters[] = {"a > 50", "b < 30", "a + b > 100", "c = 7",
                                          "a BETWEEN 10 AND 60"};
    std::string query = "SELECT a, b WHERE " + std::string(filters[i % 5]);
    if (i % 2 == 1)
        query += i % 4 == 1 ? " ORDER BY a" : " ORDER BY b DESC, a";
    return query;
}

class Soak {
public:
    explicit Soak(long batches) : m_batches(batches), m_cache({"a", "b", "c"}) {}

    int run() {
        if (!load() || !subscribe())
            return 1;
        long const warmUp = m_batches / 10;
        long const window = std::max(1L, std::min(200L, m_batches / 20));
        std::vector<Memory> early, late;
        for (long n = 0; n < m_batches; ++n) {
            if (!batch())
                return 1;
            if (n % 97 == 0 && !resubscribe())
                return 1;
            if (n >= warmUp && n < warmUp + window)
                early.push_back(sampleMemory());
            if (n >= m_batches - window)
                late.push_back(sampleMemory());
        }
        std::printf("soak: %ld batches of %d changes, %d subscriptions, %ld re-subscriptions\n",
                    m_batches, kChangesPerBatch, kSubscribers, m_resubscriptions);
        bool ok = compare();
        if (kMeasureMemory && !early.empty() && !late.empty())
            ok = checkGrowth(median(early), median(late)) && ok;
        std::printf("%s\n", ok ? "soak: ok" : "soak: FAILED");
        return ok ? 0 : 1;
    }

private:
    qftest::Cells randomCells() {
        return {m_value(m_random), m_value(m_random), m_value(m_random) % 10};
    }

    bool failed(Hmi::Result r, char const* what) {
        if (!Hmi::failed(r))
            return false;
        std::printf("soak: %s failed with 0x%08x\n", what, static_cast<unsigned>(r));
        return true;
    }

    bool load() {
        if (failed(m_cache.feed->StartUpdate(), "StartUpdate"))
            return false;
        for (std::int64_t k = 0; k < kRows; ++k) {
            if (failed(m_cache.put(k, randomCells()), "put"))
                return false;
            m_present.push_back(k);
        }
        m_nextKey = kRows;
        return !failed(m_cache.feed->EndUpdate(), "EndUpdate");
    }

    bool subscribe() {
        for (int i = 0; i < kSubscribers; ++i) {
            Subscriber s{std::make_unique<qftest::Client>(m_cache.columnCount(), false),
                         queryFor(i)};
            if (failed(s.client->subscribe(m_cache, s.query), "Subscribe"))
                return false;
            m_subscribers.push_back(std::move(s));
        }
        return true;
    }

    // Ten changes: replacements of stored rows and removals paired with the
    // addition of a new key, so that the table keeps its size.
    bool batch() {
        if (failed(m_cache.feed->StartUpdate(), "StartUpdate"))
            return false;
        for (int c = 0; c < kChangesPerBatch; ++c) {
            std::size_t const at = m_pick(m_random) % m_present.size();
            Hmi::Result r = 0;
            if (c % 3 == 2) {
                r = m_cache.remove(m_present[at]);
                m_present[at] = m_nextKey++;
            }
            if (!Hmi::failed(r))
                r = m_cache.put(m_present[at], randomCells());
            if (failed(r, "a change"))
                return false;
        }
        return !failed(m_cache.feed->EndUpdate(), "EndUpdate");
    }

    bool resubscribe() {
        auto& s = m_subscribers[m_pick(m_random) % m_subscribers.size()];
        ++m_resubscriptions;
        return !failed(s.client->subscribe(m_cache, s.query), "re-Subscribe");
    }

    bool compare() {
        bool ok = true;
        for (auto& s : m_subscribers) {
            qftest::Rows const seen = qftest::project(s.client->sink->rows(), s.client->columns());
            if (seen != qftest::freshRead(m_cache, s.query)) {
                std::printf("soak: '%s' differs from a fresh read\n", s.query.c_str());
                ok = false;
            }
        }
        return ok;
    }

    static bool checkGrowth(Memory const& early, Memory const& late) {
        double const heap = (late.heap - early.heap) / early.heap;
        double const resident = (late.resident - early.resident) / early.resident;
        std::printf("soak: heap in use %.0f -> %.0f bytes (%+.2f%%), resident %.0f -> %.0f bytes "
                    "(%+.2f%%)\n",
                    early.heap, late.heap, heap * 100, early.resident, late.resident,
                    resident * 100);
        return heap < 0.01 && resident < 0.01;
    }

    long const m_batches;
    qftest::Cache m_cache;
    std::vector<Subscriber> m_subscribers;
    std::vector<std::int64_t> m_present;
    std::int64_t m_nextKey = 0;
    long m_resubscriptions = 0;
    std::mt19937_64 m_random{20261225};
    std::uniform_int_distribution<std::int64_t> m_value{0, 99};
    std::uniform_int_distribution<std::size_t> m_pick;
};

} // namespace

int main(int argc, char** argv) {
    long const batches = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
    if (batches <= 0) {
        std::fprintf(stderr, "usage: rel_soak [BATCHES]\n");
        return 2;
    }
    return Soak(batches).run();
}
