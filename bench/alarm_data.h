// The alarm records both sides of every case work on, generated from a fixed
// seed, and the alarm filter written in this library's dialect and in SQL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Alarm {
    std::int64_t key;
    std::int64_t state;    // 0 to 3
    std::int64_t priority; // 0 to 1000
    int area;              // index into areaNames()
    std::string message;
    std::int64_t raised; // seconds since 1970-01-01 UTC
    bool acked;
};

// The eight plant areas.
std::vector<std::string> const& areaNames();

// count records with keys 1 to count; the same seed gives the same records.
std::vector<Alarm> generateAlarms(std::size_t count, std::uint64_t seed);

// A replacement for an alarm: new state, priority, acknowledged flag and
// raised time, as a data source would report it.
void changeAlarm(Alarm& alarm, std::uint64_t& state);

// The filter: variant 0 is the case's filter; variants 1 to 9 differ in
// their priority threshold (the ten subscriptions of the update case).
std::string libraryFilter(int variant = 0);
std::string sqlFilter(int variant = 0);
// The filter over named parameters (:state, ...) for an SQL SELECT without
// a table.
std::string sqlParameterFilter();

// Reference evaluation of the filter on one record, for cross-checks.
bool matches(Alarm const& alarm, int variant = 0);

} // namespace bench
