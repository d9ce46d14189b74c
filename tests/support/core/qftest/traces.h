// Trace set-ups of the tests, none of which needs a test framework: a log of
// every message a program writes, a collector of one channel for one test, and
// a sink that drops everything to keep a run's output quiet.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/trace.h"

namespace qftest {

// Every message written while the test program runs, as
// "channel level: text".
class TraceLog {
public:
    static TraceLog& instance() {
        static TraceLog log;
        return log;
    }
    void add(Hmi::TraceMessage const& m) {
        std::lock_guard<std::mutex> const guard(m_mutex);
        m_lines.push_back(m.channel + " " + std::to_string(m.level) + ": " + m.text);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> const guard(m_mutex);
        std::vector<std::string> lines;
        lines.swap(m_lines);
        return lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Collects one channel's messages for one test, the channel traced at level
// with flags meanwhile; every channel's configuration is reset afterwards.
class ScopedTraces {
public:
    ScopedTraces(std::string channel, std::uint32_t level,
                 std::vector<std::string> const& flags = {})
        : m_channel(std::move(channel)) {
        Hmi::TraceControl::configure(m_channel, level, flags);
    }
    ~ScopedTraces() { Hmi::TraceControl::resetConfiguration(); }
    ScopedTraces(ScopedTraces const&) = delete;
    ScopedTraces& operator=(ScopedTraces const&) = delete;

    std::vector<std::string> texts() const { return m_collector.texts(m_channel); }
    std::vector<Hmi::TraceMessage> messages() const { return m_collector.messages(); }

private:
    std::string m_channel;
    Hmi::TraceCollector m_collector;
};

// Sends every message nowhere from here on.
inline void silenceTraces() {
    Hmi::TraceControl::setSink([](Hmi::TraceMessage const&) {});
}

// Silences the traces when it is made: a static one silences a program once.
struct QuietTraces {
    QuietTraces() { silenceTraces(); }
};

} // namespace qftest
