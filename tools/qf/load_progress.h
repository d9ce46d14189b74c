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
