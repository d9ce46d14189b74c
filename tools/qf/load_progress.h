// Progress of a long data file load, for a person at a terminal. The loader
// only counts rows and bytes (relaxed atomics, from whichever thread reads);
// a ticker thread of its own shows them on standard error once the load has
// taken more than a second, as one line rewritten in place and cleared when
// the load ends, so that nothing of it stays in the output.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace qf {

// What a loader has read so far.
struct LoadCounters {
    std::atomic<std::uint64_t> rows{0};
    std::atomic<std::uint64_t> bytes{0};
    void add(std::uint64_t rowCount, std::uint64_t byteCount) {
        rows.fetch_add(rowCount, std::memory_order_relaxed);
        bytes.fetch_add(byteCount, std::memory_order_relaxed);
    }
};

// Adds to a loader's counters (none: nothing) in steps, so that a hot loop
// touches the shared atomics only every few thousand calls.
class CountInto {
public:
    explicit CountInto(LoadCounters* counters) : m_counters(counters) {}
    ~CountInto() { flush(); }
    CountInto(CountInto const&) = delete;
    CountInto& operator=(CountInto const&) = delete;
    void add(std::uint64_t rows, std::uint64_t bytes) {
        m_rows += rows;
        m_bytes += bytes;
        if (++m_calls % kStep == 0)
            flush();
    }
    void flush() {
        if (m_counters != nullptr && (m_rows != 0 || m_bytes != 0))
            m_counters->add(m_rows, m_bytes);
        m_rows = m_bytes = 0;
    }

private:
    static constexpr unsigned kStep = 4096;
    LoadCounters* m_counters;
    std::uint64_t m_rows = 0, m_bytes = 0;
    unsigned m_calls = 0;
};

// "loading FILE: 1,234,567 rows, 12.3 MiB read"
std::string progressText(std::string const& file, std::uint64_t rows, std::uint64_t bytes);

class LoadProgress {
public:
    // Shows nothing unless shown is true (a terminal, not --json).
    LoadProgress(std::string file, bool shown, std::ostream& err,
                 std::chrono::milliseconds delay = std::chrono::seconds(1));
    ~LoadProgress();
    LoadProgress(LoadProgress const&) = delete;
    LoadProgress& operator=(LoadProgress const&) = delete;

    LoadCounters& counters() { return m_counters; }
    // Stops the display and clears its line; the destructor does it too.
    void finish();

private:
    void tick();

    std::string m_file;
    std::ostream& m_err;
    std::chrono::milliseconds m_delay;
    LoadCounters m_counters;
    std::mutex m_mutex; // guards m_done
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_ticker;
};

} // namespace qf
