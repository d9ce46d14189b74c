// The demo's simulated plant: a deterministic sample of alarm records and a
// plant that raises, acknowledges and clears alarms in small batches. It
// speaks the tool's data file formats (a typed CSV table and change lines),
// so the demo feeds the data cache through the same CSV data source as
// `select` and `watch`.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qf {

class DemoPlant {
public:
    // count sample alarms; the same seed always gives the same plant.
    explicit DemoPlant(unsigned count = 300, std::uint32_t seed = 20260101);

    // The sample as a data file: a typed header line and one line per alarm.
    std::string sampleCsv() const;
    // The next small batch of changes as change lines ("+,..." and "-,id"),
    // ending with "commit": new alarms raised, some acknowledged, some cleared.
    std::string nextBatch();

    static std::vector<std::string> const& areas();

private:
    struct Alarm {
        std::int64_t id;
        std::string state; // RAISED, ACKED
        std::int64_t priority;
        std::string area;
        std::string message;
        std::int64_t raised; // seconds since 1970
        bool acknowledged;
    };
    static std::string line(Alarm const& a);
    Alarm makeAlarm();
    std::uint32_t pick(std::uint32_t n) { return m_random() % n; }

    std::mt19937 m_random;
    std::vector<Alarm> m_alarms; // current alarms, by ascending id
    std::int64_t m_nextId = 1;
    std::int64_t m_clock; // simulated time of the next raise
};

} // namespace qf
