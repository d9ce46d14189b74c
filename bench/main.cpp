// qf_bench: runs every case on both sides and prints the summary table.
// Options of its own: --json=FILE (also write the table as JSON) and
// --rows=N (rows of the large table, 1,000,000 unless given; smaller tables
// are for profiling runs). Everything else goes to Google Benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench_state.h"
#include "report_table.h"

namespace {

using bench::CaseLine;
using bench::Measure;
using bench::Spread;
using bench::Unit;

// Shows the usual console output and keeps every run's figures.
class CapturingReporter : public benchmark::ConsoleReporter {
public:
    // Collects the figures that figure() later looks up by key. A run with more than one thread
    // has "#" and the thread count added to its key, so eight threads of "parallel:library" are
    // kept under "parallel:library#8", apart from the one-thread runs. Repetitions of one case
    // share a key and add up as samples.
    void ReportRuns(std::vector<Run> const& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (Run const& run : runs) {
            // With repetitions the library also reports mean, median and deviation rows; taken as
            // samples, they would distort the spread.
            if (run.run_type != Run::RT_Iteration) {
                continue;
            }
            std::string key = run.run_name.function_name;
            if (run.threads > 1) {
                key.push_back('#');
                key.append(std::to_string(run.threads));
            }
            Measure& m = bench::measures()[key];
            // One failed repetition is enough for figure() to reject the whole case, even if
            // others left samples.
            if (run.error_occurred) {
                m.error = run.error_message;
                continue;
            }
            // The adjusted time is per iteration in the run's own unit, so dividing by that unit's
            // multiplier gives seconds: 250 microseconds / 1e6 = 0.00025.
            m.secondsPerOp.push_back(run.GetAdjustedRealTime() /
                                     benchmark::GetTimeUnitMultiplier(run.time_unit));
            auto const items = run.counters.find("items_per_second");
            if (items != run.counters.end()) {
                m.itemsPerSecond.push_back(items->second.value);
            }
            auto const allocations = run.counters.find("allocs/op");
            if (allocations != run.counters.end()) {
                // The largest count of the repetitions is kept, so a single run that allocates
                // still shows.
                m.allocationsPerOp = std::max(m.allocationsPerOp, allocations->second.value);
            }
        }
    }
};

// Adds one remark to a note, separated by "; ".
void addNote(std::string& note, std::string const& text) {
    if (!note.empty()) {
        note.append("; ");
    }
    note.append(text);
}

// The figures of one case's runs, or nothing with the reason added to the note.
std::optional<Spread> figure(std::string const& key, bool throughput, std::string& note,
                             std::optional<double>* allocations = nullptr) {
    auto const& all = bench::measures();
    auto const it = all.find(key);
    if (it == all.end()) {
        // The key goes through addNote() and the rest is appended directly, so that both form one
        // remark with no "; " between them.
        addNote(note, key);
        note.append(" not run");
        return std::nullopt;
    }
    if (!it->second.error.empty()) {
        addNote(note, key);
        note.append(": ");
        note.append(it->second.error);
        return std::nullopt;
    }
    // Filled in before the samples are checked, so a case can yield an allocation count and still
    // no spread.
    if (allocations != nullptr && it->second.allocationsPerOp >= 0) {
        *allocations = it->second.allocationsPerOp;
    }
    auto const& runs = throughput ? it->second.itemsPerSecond : it->second.secondsPerOp;
    if (runs.empty()) {
        addNote(note, key);
        note.append(" gave no figure");
        return std::nullopt;
    }
    return Spread::of(runs);
}

CaseLine timed(std::string name, std::string const& library, std::string const& reference,
               std::string referenceName, double target) {
    // The library is looked up first, so its remarks lead the note; allocations are taken from
    // that side alone.
    CaseLine line;
    line.name = std::move(name);
    line.referenceName = std::move(referenceName);
    line.target = target;
    line.library = figure(library, false, line.note, &line.allocationsPerOp);
    line.reference = figure(reference, false, line.note);
    return line;
}

std::vector<CaseLine> summary(bench::BenchState const& state, unsigned cores) {
    std::vector<CaseLine> lines;
    lines.push_back(timed("compile a filter", "compile:library", "compile:sqlite", "SQLite", 0.4));
    CaseLine evaluate = timed("evaluate a filter", "evaluate:library", "evaluate:sqlite",
                              "SQLite, values bound", 0.5);
    // An empty optional means no count was reported and draws no remark.
    if (evaluate.allocationsPerOp && *evaluate.allocationsPerOp > 0) {
        addNote(evaluate.note, "an evaluation allocates (target: none)");
    }
    lines.push_back(evaluate);
    CaseLine read = timed("initial read", "read:library", "read:sqlite", "SQLite", 0.7);
    if (read.allocationsPerOp && state.expectedMatches > 0) {
        // The allocation target: at most 2 per match plus a constant.
        char buffer[128];
        // The total is printed whether or not the target is met; 250 allocations for 100 matches
        // would be 2.5 per match.
        std::snprintf(buffer, sizeof buffer,
                      "%.1f allocations for %zu matches (target: at most 2 per match + a constant)",
                      *read.allocationsPerOp, state.expectedMatches);
        addNote(read.note, buffer);
    }
    lines.push_back(read);
    // This line and the next two share the key "update:library", so a failure of that case appears
    // in the notes of all three.
    lines.push_back(timed("subscription update", "update:library", "update:sqlite",
                          "SQLite client, by keys", 0.2));
    lines.push_back(timed("update, full re-query", "update:library", "update-requery:sqlite",
                          "SQLite, 10 re-queries", 0.001));
    lines.push_back(timed("update scaling", "update:library", "update-small:library",
                          "library, 10,000 rows", 1.6));
    // qf's grouped result kept live: an update's cost against the table's size.
    lines.push_back(timed("live aggregate update", "aggregate:library", "aggregate-small:library",
                          "qf, 10,000 rows", 1.5));

    // Built by hand because timed() reads seconds, while this line compares items per second,
    // where higher is better and the target is a floor.
    CaseLine parallel;
    parallel.name = "parallel evaluation";
    parallel.referenceName = "library, 1 thread";
    parallel.unit = Unit::PerSecond;
    parallel.atMost = false;
    parallel.target = 7.0;
    parallel.library =
        figure("parallel:library#8", true, parallel.note, &parallel.allocationsPerOp);
    parallel.reference = figure("parallel:library", true, parallel.note);
    {
        // The diagnostic: the same with one engine per thread.
        std::string ignored;
        // Lookup failures go into a discarded string, so a missing diagnostic leaves the note
        // alone. With medians of 2 and 13 million items per second the remark says 6.50.
        auto const one = figure("parallel-private:library", true, ignored);
        auto const eight = figure("parallel-private:library#8", true, ignored);
        if (one && eight && one->median > 0) {
            char buffer[96];
            std::snprintf(buffer, sizeof buffer, "with one engine per thread the ratio is %.2f",
                          eight->median / one->median);
            addNote(parallel.note, buffer);
        }
    }
    // The line is still reported with its measured figures; the remark only explains why the
    // target may be out of reach.
    if (cores < 8) {
        addNote(parallel.note, "only " + std::to_string(cores));
        parallel.note.append(" cores: the target needs 8 or more");
    }
    lines.push_back(parallel);

    CaseLine memory;
    memory.name = "memory";
    memory.referenceName = "SQLite";
    memory.unit = Unit::Bytes;
    // Memory comes from the state, not from benchmark runs, so the state must still be alive when
    // the summary is made.
    memory.library = Spread::of(state.libraryBytes);
    memory.reference = Spread::of(state.sqliteBytes);
    memory.target = 1.0;
    lines.push_back(memory);
    return lines;
}

} // namespace

// Returns 2 for bad arguments and 1 when the run or the JSON output fails. The program's own
// options are held back from the list given to Google Benchmark, which would otherwise report them
// as unrecognized.
int main(int argc, char** argv) {
    std::string jsonPath;
    std::size_t rows = 1000000;
    std::vector<char*> rest;
    rest.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
        if (arg.rfind("--json=", 0) == 0) {
            jsonPath = arg.substr(7);
        } else if (arg.rfind("--rows=", 0) == 0) {
            // Text that does not start with a number parses as 0 and is turned away by the minimum
            // below.
            rows = std::size_t(std::strtoull(arg.c_str() + 7, nullptr, 10));
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (rows < 100) {
        std::cerr << "qf_bench: --rows needs at least 100 rows\n";
        return 2;
    }
    // Counted before the null terminator is added, since argc does not include it.
    int restCount = int(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&restCount, rest.data());
    // Initialize() has removed the flags it knows and lowered the count, so whatever remains
    // besides the program name is an error.
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) {
        return 2;
    }

    try {
        unsigned const cores = std::thread::hardware_concurrency();
        std::cout << "Generating " << rows << " alarm records and filling both sides...\n"
                  << std::flush;
        auto state = std::make_unique<bench::BenchState>(rows);
        // The cases fetch their tables through benchState(), so the pointer has to be set before
        // they run.
        bench::setBenchState(state.get());
        bench::registerCases();
        bench::registerLiveAggregateCases();
        CapturingReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);

        auto const lines = summary(*state, cores);
        bench::printTable(std::cout, lines, cores, rows);
        if (!jsonPath.empty()) {
            std::ofstream out(jsonPath);
            bench::writeJson(out, lines, cores, rows);
            // A failed open leaves the stream in a failed state, so this one test covers opening
            // as well as writing. The table has already been printed by then.
            if (!out) {
                std::cerr << "qf_bench: cannot write " << jsonPath << "\n";
                return 1;
            }
        }
        state.reset();
        bench::setBenchState(nullptr);
    } catch (std::exception const& e) {
        std::cerr << "qf_bench: " << e.what() << "\n";
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
