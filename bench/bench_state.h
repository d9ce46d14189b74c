// What the cases share: the generated records, the SQLite database and the
// data caches filled from the same records, and the subscriptions of the
// update cases. Built once by main before the cases run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alarm_data.h"
#include "bench_host.h"
#include "sqlite_side.h"

namespace bench {

// The rows of the update-scaling case's small table.
inline constexpr std::size_t kSmallRows = 10000;
inline constexpr std::uint64_t kSeed = 20261222;
inline constexpr int kSubscriptions = 10;
inline constexpr std::size_t kReplacedRows = 10;
// Every case runs this many times; the table shows the median and the range.
inline constexpr int kRuns = 5;

struct BenchState {
    explicit BenchState(std::size_t rowCount);

    std::size_t rows;
    std::vector<Alarm> alarms;
    std::vector<Alarm> smallAlarms;
    // The records as the SQLite table holds them: its update cases change
    // these, the library's change alarms.
    std::vector<Alarm> sqlAlarms;
    std::size_t expectedMatches = 0; // records the filter accepts

    // Heap in use added by filling the large cache and the SQLite table, one
    // figure per run, measured alike on both sides (see heapInUse).
    std::vector<double> libraryBytes;
    std::vector<double> sqliteBytes;

    BenchHost host;
    std::unique_ptr<SqlDatabase> db;
    std::unique_ptr<AlarmCache> cache;
    std::unique_ptr<AlarmCache> smallCache;
    // Declared after the caches: they go first.
    std::vector<std::unique_ptr<Client>> subscriptions;
    std::vector<std::unique_ptr<Client>> smallSubscriptions;
};

BenchState& benchState();
void setBenchState(BenchState* state);

// The query of the read and update cases, this library's dialect and SQL.
std::string libraryQuery(int variant);
std::string sqlQuery(int variant);

// Picks the replaced records of one batch and gives them their new values.
std::vector<Alarm const*> nextChanges(std::vector<Alarm>& alarms, std::uint64_t& rng);

// The measurements of every run of one case, by case key.
struct Measure {
    std::vector<double> secondsPerOp;
    std::vector<double> itemsPerSecond;
    double allocationsPerOp = -1; // the highest of the runs; < 0: not measured
    std::string error;
};
std::map<std::string, Measure>& measures();

void registerCases();
// The host tool's live aggregate on the large and the small table.
void registerLiveAggregateCases();

} // namespace bench
