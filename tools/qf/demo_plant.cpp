// Deterministic alarm records for the demo: std::mt19937's output is fixed
// by the standard, and only its raw output is used (no distributions, whose
// results differ between library implementations).
#include "demo_plant.h"

#include <algorithm>
#include <cstdio>

namespace qf {
namespace {

char const* const kDevices[] = {"pump",  "valve",    "motor", "fan",
                                "drive", "conveyor", "mixer", "compressor"};
char const* const kFaults[] = {"overtemperature", "pressure high", "pressure low",  "no flow",
                               "vibration",       "overload",      "feedback lost", "level high"};

std::string isoTime(std::int64_t seconds) {
    // Calendar date of a day count (the civil-from-days algorithm), so the
    // sample depends neither on the C library nor on the time zone. The
    // plant's times are all after 1970.
    std::int64_t days = seconds / 86400, rem = seconds % 86400;
    days += 719468;
    std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    std::int64_t doe = days - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = yoe + era * 400;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                  static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                  static_cast<long long>(rem % 60));
    return buffer;
}

} // namespace

std::vector<std::string> const& DemoPlant::areas() {
    static std::vector<std::string> const names{"Boiler House", "Turbine Hall", "Water Treatment",
                                                "Coal Yard", "Switchyard"};
    return names;
}

DemoPlant::DemoPlant(unsigned count, std::uint32_t seed)
    : m_random(seed), m_clock(1767250800) { // 2026-01-01T07:00:00Z
    for (unsigned i = 0; i < count; ++i) {
        Alarm a = makeAlarm();
        // Part of the sample is already acknowledged.
        if (pick(3) == 0) {
            a.acknowledged = true;
            a.state = "ACKED";
        }
        m_alarms.push_back(a);
    }
}

DemoPlant::Alarm DemoPlant::makeAlarm() {
    Alarm a;
    a.id = m_nextId++;
    a.priority = 1 + pick(4);
    a.area = areas()[pick(static_cast<std::uint32_t>(areas().size()))];
    a.message = std::string(kDevices[pick(8)]) + " " + std::to_string(1 + pick(40)) + " " +
                kFaults[pick(8)];
    a.raised = m_clock;
    m_clock += 7 + pick(90);
    a.state = "RAISED";
    a.acknowledged = false;
    return a;
}

std::string DemoPlant::line(Alarm const& a) {
    return std::to_string(a.id) + "," + a.state + "," + std::to_string(a.priority) + "," + a.area +
           "," + a.message + "," + isoTime(a.raised) + "," + (a.acknowledged ? "true" : "false");
}

std::string DemoPlant::sampleCsv() const {
    std::string text = "id:LINT,state:STRING,priority:LINT,area:STRING,message:STRING,"
                       "raised:DATETIME,acknowledged:BOOL\n";
    for (auto const& a : m_alarms)
        text += line(a) + "\n";
    return text;
}

std::string DemoPlant::nextBatch() {
    std::string batch;
    // Raise up to two new alarms.
    for (std::uint32_t n = 1 + pick(2); n > 0; --n) {
        m_alarms.push_back(makeAlarm());
        batch += "+," + line(m_alarms.back()) + "\n";
    }
    // Acknowledge one or two open alarms.
    for (std::uint32_t n = 1 + pick(2); n > 0 && !m_alarms.empty(); --n) {
        auto& a = m_alarms[pick(static_cast<std::uint32_t>(m_alarms.size()))];
        if (!a.acknowledged) {
            a.acknowledged = true;
            a.state = "ACKED";
            batch += "+," + line(a) + "\n";
        }
    }
    // Clear one acknowledged alarm: it leaves the table.
    if (pick(2) == 0) {
        auto it = std::find_if(m_alarms.begin(), m_alarms.end(),
                               [](Alarm const& a) { return a.acknowledged; });
        if (it != m_alarms.end()) {
            batch += "-," + std::to_string(it->id) + "\n";
            m_alarms.erase(it);
        }
    }
    return batch + "commit\n";
}

} // namespace qf
