// Alarm data generator and the alarm filter in both dialects.
#include "alarm_data.h"

namespace bench {

namespace {

// 2025-12-01T00:00:00Z; alarms are raised within the 30 days after it.
constexpr std::int64_t kFirstRaised = 1764547200;
// The span is 2592000 seconds. A remainder by it stays below 30 days, and the filter's bound lies
// 604800 seconds (7 days) into it, so raised times fall on both sides of the bound.
constexpr std::int64_t kRaisedSpan = 30 * 86400;
// 2025-12-08T00:00:00Z, the filter's lower bound on the raised time.
constexpr std::int64_t kRaisedBound = 1765152000;

// The generator indexes this table with a remainder by 8, so it must keep eight entries. Only
// "pump" can satisfy the LIKE '%pump%' term.
char const* const kDevices[] = {"pump",   "valve", "motor",      "fan",
                                "heater", "tank",  "compressor", "conveyor"};
char const* const kConditions[] = {"pressure high", "temperature low",    "overload",
                                   "fault",         "level high",         "communication lost",
                                   "vibration",     "maintenance overdue"};

// libraryFilter, sqlFilter and matches share this bound so that they stay in agreement. Variant 0
// gives 500 and variant 9 gives 860, still below the highest priority of 1000.
std::int64_t priorityBound(int variant) {
    return 500 + 40 * variant;
}

// A small deterministic generator step (splitmix64), so that the changes do
// not depend on a library's distribution algorithms.
std::uint64_t next(std::uint64_t& s) {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

std::vector<std::string> const& areaNames() {
    static std::vector<std::string> const names = {"boiler", "turbine", "cooling", "intake",
                                                   "filter", "storage", "packing", "shipping"};
    return names;
}

std::vector<Alarm> generateAlarms(std::size_t count, std::uint64_t seed) {
    std::vector<Alarm> out;
    out.reserve(count);
    std::uint64_t s = seed;
    for (std::size_t i = 0; i < count; ++i) {
        Alarm a;
        // The record at index i has key i + 1, so key 0 is never handed out.
        a.key = std::int64_t(i + 1);
        a.state = std::int64_t(next(s) % 4);
        a.priority = std::int64_t(next(s) % 1001);
        a.area = int(next(s) % 8);
        a.message = std::string(kDevices[next(s) % 8]) + " " + std::to_string(next(s) % 100) + " " +
                    kConditions[next(s) % 8];
        a.raised = kFirstRaised + std::int64_t(next(s) % kRaisedSpan);
        a.acked = next(s) % 2 == 0;
        out.push_back(std::move(a));
    }
    return out;
}

// Key, area and message stay as they are; AlarmCache::replace relies on that and rewrites only the
// other columns.
void changeAlarm(Alarm& alarm, std::uint64_t& s) {
    alarm.state = std::int64_t(next(s) % 4);
    alarm.priority = std::int64_t(next(s) % 1001);
    alarm.acked = next(s) % 2 == 0;
    alarm.raised = kFirstRaised + std::int64_t(next(s) % kRaisedSpan);
}

// Differs from sqlFilter only in its literals: TRUE for 1, and a timestamp that must name the same
// instant as kRaisedBound.
std::string libraryFilter(int variant) {
    return "state >= 2 AND priority > " + std::to_string(priorityBound(variant)) +
           " AND (area = 'boiler' OR message LIKE '%pump%') AND NOT (acked = TRUE)"
           " AND raised >= 2025-12-08T00:00:00Z";
}

std::string sqlFilter(int variant) {
    return "state >= 2 AND priority > " + std::to_string(priorityBound(variant)) +
           " AND (area = 'boiler' OR message LIKE '%pump%') AND NOT (acked = 1)"
           " AND raised >= " +
           std::to_string(kRaisedBound);
}

// The 500 is written out here and must follow priorityBound(0), or the verdicts part from matches.
std::string sqlParameterFilter() {
    return ":state >= 2 AND :priority > 500 AND (:area = 'boiler' OR :message LIKE '%pump%')"
           " AND NOT (:acked = 1) AND :raised >= " +
           std::to_string(kRaisedBound);
}

// The find is case-sensitive while SQLite's LIKE ignores ASCII case; they agree because the
// generated messages are all lower case.
bool matches(Alarm const& a, int variant) {
    bool const areaOrPump =
        areaNames()[std::size_t(a.area)] == "boiler" || a.message.find("pump") != std::string::npos;
    return a.state >= 2 && a.priority > priorityBound(variant) && areaOrPump && !a.acked &&
           a.raised >= kRaisedBound;
}

} // namespace bench
