// The bench's summary: one line per case with this library's figure, the
// reference figure, their ratio, the target and whether it is met; printed
// as a text table and, on request, written as JSON.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// How a figure reads: seconds per operation, operations per second, bytes.
enum class Unit { Seconds, PerSecond, Bytes };

struct CaseLine {
    std::string name;
    std::string referenceName; // what the reference side is ("SQLite", ...)
    Unit unit = Unit::Seconds;
    std::optional<double> library;
    std::optional<double> reference;
    bool atMost = true; // the ratio must be <= target (else >=)
    double target = 1.0;
    std::optional<double> allocationsPerOp; // this library's, where measured
    std::string note;                       // why a figure is missing, or a remark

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
