// The bench's summary: one line per case with this library's figure, the
// reference figure, their ratio, the target and whether it is met; printed
// as a text table and, on request, written as JSON.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// The figures of the repeated runs of one side of a case.
struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
    std::size_t runs = 0;

    // Median, minimum and maximum of the runs; runs must not be empty.
    static Spread of(std::vector<double> runs);
};

// How a figure reads: seconds per operation, operations per second, bytes.
enum class Unit { Seconds, PerSecond, Bytes };

struct CaseLine {
    std::string name;
    std::string referenceName; // what the reference side is ("SQLite", ...)
    Unit unit = Unit::Seconds;
    std::optional<Spread> library;
    std::optional<Spread> reference;
    bool atMost = true; // the ratio must be <= target (else >=)
    double target = 1.0;
    std::optional<double> allocationsPerOp; // this library's, where measured
    std::string note;                       // why a figure is missing, or a remark

    // The ratio of the two medians.
    std::optional<double> ratio() const;
    // Met only with both figures present and the ratio on the right side.
    bool met() const;
};

// A figure with its unit, for example "1.23 us", "4.5 M/s", "96.0 MB".
std::string formatFigure(Unit unit, double value);

void printTable(std::ostream& out, std::vector<CaseLine> const& lines, unsigned cores,
                std::size_t rows);
void writeJson(std::ostream& out, std::vector<CaseLine> const& lines, unsigned cores,
               std::size_t rows);

} // namespace bench
