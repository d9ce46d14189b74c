// Regression cases of faults that fuzzing found, kept next to their inputs in
// fuzz/corpus: each case here fails on the faulty code.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "host/kerrit_time.h"
#include "host/values.h"
#include "query_language/rendering.h"
#include "query_language/squl_parser.h"

namespace {

using Hmi::KerritTime;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Times at the edge of the 64-bit range: carried milliseconds and arithmetic
// once overflowed the seconds (undefined behaviour); they now stay at the
// ends of the range with a valid millisecond part.
TEST(ReliabilityRegression, TimesAtTheEdgeOfTheRangeStayDefined) {
    struct Case {
        KerritTime time;
        std::int64_t seconds;
        std::uint32_t millis;
    };
    Case const cases[] = {
        {KerritTime(kMin, -1), kMin, 999},
        {KerritTime(kMax, 1000), kMax, 0},
        {KerritTime(kMax, kMax), kMax, std::uint32_t(kMax % 1000)},
        {KerritTime(0, kMin), kMin / 1000 - 1, std::uint32_t(1000 + kMin % 1000)},
        {KerritTime(kMax, 500) + KerritTime(kMax, 700), kMax, 200},
        {KerritTime(kMin, 0) - KerritTime(kMax, 1), kMin, 999},
        {KerritTime(0, 0) - KerritTime(kMin, 0), kMax, 0},
        {KerritTime(-5, 0) - KerritTime(kMin, 0), kMax - 5 + 1, 0},
        // Ordinary values still carry as before.
        {KerritTime(10, 700) + KerritTime(0, 500), 11, 200},
        {KerritTime(0, 0) - KerritTime(0, 1), -1, 999},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].time.seconds(), cases[i].seconds) << i;
        EXPECT_EQ(cases[i].time.milliseconds(), cases[i].millis) << i;
    }
    // The host value made from such a time still prints.
    EXPECT_FALSE(Hmi::TimeVar(kMin, -1).toString().empty());
}

// The WHERE clause of "SELECT * WHERE " + filter, rendered; "!" when refused.
std::string renderedWhere(std::string const& filter, bool showCastSource) {
    squlp::SQLParsingData data;
    if (!squlp::SQULParser::parse(data, "SELECT * WHERE " + filter) || data.statements.empty()) {
        return "!";
    }
    auto const* s = static_cast<squlp::SelectStatement const*>(data.statements.front().get());
    std::string out;
    return squlp::toQueryText(s->whereClause.get(), out, false, showCastSource);
}

// A minus before a bracketed operand lost the brackets: before a zero it
// rendered as "-0", which the next parse folds into the literal 0, and before
// a string, date, identifier literal or star it rendered text that does not
// parse at all. Both broke the round trip of the rendering.
TEST(ReliabilityRegression, MinusBeforeBracketedOperandsSurvivesTheRoundTrip) {
    struct Case {
        char const* filter;
        char const* rendered;
    };
    Case const cases[] = {
        {"x = -(0)", "x = -(0)"},   {"x = -(-0)", "x = -(0)"}, {"x = -(0x0)", "x = -(0)"},
        {"x = -0", "x = 0"}, // a minus written on the number folds into it
        {"x = -(0.0)", "x = -0.0"}, {"x = -(5)", "x = -5"},    {"x = -(-1)", "x = -(-1)"},
    };
    for (bool showCastSource : {false, true}) {
        for (auto const& c : cases) {
            std::string const first = renderedWhere(c.filter, showCastSource);
            EXPECT_EQ(first, c.rendered) << c.filter;
            EXPECT_EQ(renderedWhere(first, showCastSource), first) << c.filter;
        }
        // A cast folded into a zero literal, written back with or without its source.
        std::string const cast = renderedWhere("x = -CAST(0 AS INTEGER)", showCastSource);
        EXPECT_EQ(renderedWhere(cast, showCastSource), cast) << cast;
    }
}

// A quoted part followed by a part that begins like an exponent rendered as
// "x".e3, which reads back as the name "x" and the float .e3: refused.
TEST(ReliabilityRegression, AQuotedPartBeforeAnExponentLikePartReadsBack) {
    for (char const* filter : {"\"x\" . e3 = 1", "\"a\"\"b\" . E7 = 1", "\"x\" . e3x > 0"}) {
        std::string const first = renderedWhere(filter, false);
        EXPECT_NE(first, "!") << filter;
        EXPECT_EQ(renderedWhere(first, false), first) << filter;
    }
}

} // namespace
