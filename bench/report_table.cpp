// Text table and JSON output of the bench's summary.
#include "report_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace bench {

namespace {

std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// Three significant digits, enough to compare with a target.
std::string significant(double value) {
    // The %.3g form drops trailing zeros and turns to an exponent for large values: 0.98765 gives
    // "0.988", 1.0 gives "1" and 12345 gives "1.23e+04".
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3g", value);
    return buffer;
}

std::string targetText(CaseLine const& line) {
    return std::string(line.atMost ? "<= " : ">= ") + significant(line.target);
}

// Widths count bytes. Text as long as the column or longer comes back whole, so a long name pushes
// the rest of its row to the right but loses nothing.
std::string pad(std::string const& text, std::size_t width, bool right = false) {
    if (text.size() >= width) {
        return text;
    }
    std::string const fill(width - text.size(), ' ');
    return right ? fill + text : text + fill;
}

std::string jsonString(std::string const& text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// JSON has no notation for NaN or infinity, so these become null just like an absent value, and
// the output still parses.
std::string jsonNumber(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) {
        return "null";
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6g", *value);
    return buffer;
}

// "1.23 us (1.20-1.31)": the median and the range of the runs.
std::string spreadText(Unit unit, std::optional<Spread> const& s) {
    if (!s) {
        return "-";
    }
    return formatFigure(unit, s->median) + " (" + formatFigure(unit, s->min) + "-" +
           formatFigure(unit, s->max) + ")";
}

std::string jsonSpread(std::optional<Spread> const& s) {
    if (!s) {
        return "null";
    }
    return "{\"median\": " + jsonNumber(s->median) + ", \"min\": " + jsonNumber(s->min) +
           ", \"max\": " + jsonNumber(s->max) + ", \"runs\": " + std::to_string(s->runs) + "}";
}

char const* unitName(Unit unit) {
    switch (unit) {
    case Unit::Seconds:
        return "seconds per operation";
    case Unit::PerSecond:
        return "operations per second";
    case Unit::Bytes:
        return "bytes";
    }
    return "";
}

} // namespace

// Sorts its own copy, so the caller's order stays as it was; the ends of the sorted list are then
// the minimum and maximum. An odd count takes the middle element (5, 1, 3 gives 3), an even one
// the mean of the two middle ones (4, 1, 3, 2 gives 2.5).
Spread Spread::of(std::vector<double> runs) {
    std::sort(runs.begin(), runs.end());
    std::size_t const n = runs.size();
    Spread s;
    s.median = n % 2 == 1 ? runs[n / 2] : (runs[n / 2 - 1] + runs[n / 2]) / 2.0;
    s.min = runs.front();
    s.max = runs.back();
    s.runs = n;
    return s;
}

std::optional<double> CaseLine::ratio() const {
    // Without both sides, or with a reference median of zero or less, there is no ratio; this also
    // keeps the division below from dividing by zero.
    if (!library || !reference || reference->median <= 0.0) {
        return std::nullopt;
    }
    return library->median / reference->median;
}

bool CaseLine::met() const {
    auto const r = ratio();
    // A case that could not be compared counts as not met, whichever way its target points.
    if (!r) {
        return false;
    }
    return atMost ? *r <= target : *r >= target;
}

// Picks the largest unit in which a time reaches 1: 0.0000123 s fails the first two tests, passes
// 1e-6 and reads "12.30 us". The choice comes before rounding, so 0.9999999 s reads "1000.00 ms".
// Rates have no step below thousands: 500 per second reads "0.5 k/s".
std::string formatFigure(Unit unit, double value) {
    switch (unit) {
    case Unit::Seconds:
        if (value >= 1.0) {
            return fixed(value, 2) + " s";
        }
        if (value >= 1e-3) {
            return fixed(value * 1e3, 2) + " ms";
        }
        if (value >= 1e-6) {
            return fixed(value * 1e6, 2) + " us";
        }
        return fixed(value * 1e9, 1) + " ns";
    case Unit::PerSecond:
        if (value >= 1e6) {
            return fixed(value / 1e6, 2) + " M/s";
        }
        return fixed(value / 1e3, 1) + " k/s";
    case Unit::Bytes:
        return fixed(value / (1024.0 * 1024.0), 1) + " MiB";
    }
    return "";
}

void printTable(std::ostream& out, std::vector<CaseLine> const& lines, unsigned cores,
                std::size_t rows) {
    // widths, heads and the cells of each row are matched by position, and the loops run to a
    // literal 8: a new column needs a change in all of these.
    std::size_t const widths[] = {21, 30, 30, 20, 9, 8, 4, 9};
    char const* const heads[] = {"case",  "library", "reference", "(reference is)",
                                 "ratio", "target",  "met",       "allocs/op"};
    out << "\nCores: " << cores << "    rows per large table: " << rows
        << "    figures: median of the runs (min-max)\n";
    std::string rule;
    for (std::size_t i = 0; i < 8; ++i) {
        // Columns 0 and 3 hold names and are left-aligned; the others are right-aligned so that
        // figures line up. The row loop repeats this test to keep cells under their headings.
        out << pad(heads[i], widths[i], i != 0 && i != 3) << (i + 1 < 8 ? "  " : "\n");
        rule += std::string(widths[i], '-') + (i + 1 < 8 ? "  " : "");
    }
    out << rule << "\n";
    for (CaseLine const& line : lines) {
        auto const r = line.ratio();
        // A missing spread or ratio shows as "-", an unmeasured allocation count as a blank. "NO"
        // covers both a missed target and a ratio that could not be formed, so read it together
        // with the ratio cell.
        std::string const cells[] = {line.name,
                                     spreadText(line.unit, line.library),
                                     spreadText(line.unit, line.reference),
                                     line.referenceName,
                                     r ? significant(*r) : "-",
                                     targetText(line),
                                     line.met() ? "yes" : "NO",
                                     line.allocationsPerOp ? fixed(*line.allocationsPerOp, 2) : ""};
        for (std::size_t i = 0; i < 8; ++i) {
            out << pad(cells[i], widths[i], i != 0 && i != 3) << (i + 1 < 8 ? "  " : "\n");
        }
        if (!line.note.empty()) {
            out << "    note: " << line.note << "\n";
        }
    }
    out.flush();
}

// Figures are written unscaled in the unit named beside them, unlike in the table, so a reader
// needs no suffix parsing. The target stays a string because it carries its direction, such as "<=
// 1".
void writeJson(std::ostream& out, std::vector<CaseLine> const& lines, unsigned cores,
               std::size_t rows) {
    out << "{\n  \"cores\": " << cores << ",\n  \"rows\": " << rows << ",\n  \"cases\": [\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        CaseLine const& line = lines[i];
        out << "    {\"case\": " << jsonString(line.name)
            << ", \"unit\": " << jsonString(unitName(line.unit))
            << ", \"library\": " << jsonSpread(line.library)
            << ", \"reference\": " << jsonSpread(line.reference)
            << ", \"reference_is\": " << jsonString(line.referenceName)
            << ", \"ratio\": " << jsonNumber(line.ratio())
            << ", \"target\": " << jsonString(targetText(line))
            << ", \"met\": " << (line.met() ? "true" : "false")
            << ", \"allocations_per_op\": " << jsonNumber(line.allocationsPerOp)
            << ", \"note\": " << jsonString(line.note) << "}" << (i + 1 < lines.size() ? "," : "")
            << "\n";
    }
    out << "  ]\n}\n";
}

} // namespace bench
