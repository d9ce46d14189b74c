// The progress line: drawn from the start of the line ("\r") and ended with
// "erase to end of line", so that a shorter text leaves nothing of a longer
// one behind; the last draw is erased the same way.
#include "load_progress.h"

#include <cstdio>

namespace qf {
namespace {

constexpr std::chrono::milliseconds kRedraw{200};

std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

} // namespace

std::string progressText(std::string const& file, std::uint64_t rows, std::uint64_t bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return "loading " + file + ": " + grouped(rows) + (rows == 1 ? " row, " : " rows, ") + size +
           " read";
}

LoadProgress::LoadProgress(std::string file, bool shown, std::ostream& err,
                           std::chrono::milliseconds delay)
    : m_file(std::move(file)), m_err(err), m_delay(delay) {
    if (shown)
        m_ticker = std::thread([this] { tick(); });
}

LoadProgress::~LoadProgress() {
    finish();
}

void LoadProgress::finish() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
    }
    m_wake.notify_all();
    if (m_ticker.joinable())
        m_ticker.join();
}

void LoadProgress::tick() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A load that ends within the delay shows nothing.
    if (m_wake.wait_for(lock, m_delay, [this] { return m_done; }))
        return;
    do {
        m_err << "\r"
              << progressText(m_file, m_counters.rows.load(std::memory_order_relaxed),
                              m_counters.bytes.load(std::memory_order_relaxed))
              << "\033[K" << std::flush;
    } while (!m_wake.wait_for(lock, kRedraw, [this] { return m_done; }));
    m_err << "\r\033[K" << std::flush;
}

} // namespace qf
