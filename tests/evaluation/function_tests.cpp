// Built-in functions, conversion functions and casts: results, wrong
// argument counts and kinds, refusals, and TYPE_OF against the type names.
#include <gtest/gtest.h>

#include <cstdlib>

#include "eval_test_support.h"

namespace {

using evaltest::evalSelect;
using Hmi::QF::QuerySelect;
using qftest::hex;

using Case = evaltest::SelectCase;

// The static is built on the first call and lives until the program ends, so callers may keep the
// reference or, as the shapes test below does, its address.
Hmi::MappingVar const& sampleValues() {
    static qftest::Values const v = [] {
        qftest::Values s;
        // `n` is present but NULL, while `missing`, used in the tables below, is never set: the
        // first evaluates to NULL, the second fails with kNotFound.
        s.setNull("n")
            .set("i", Hmi::LongVar(7))
            .set("neg", Hmi::LongVar(-1))
            .set("f", Hmi::FloatVar(2.5))
            .set("r", Hmi::RealVar(0.5f))
            .set("t", Hmi::TextVar("abcdef"))
            .set("digits", Hmi::TextVar(" 42 "))
            .set("b", Hmi::BitVar(true))
            .set("u", Hmi::UuidVar("00000000-0000-0000-0000-00000000000a"))
            .set("id", Hmi::OsmarIdentifierVar(Hmi::OsmarIdentifier(1, 2, 3, 4, 5, 6)))
            .set("d", Hmi::TimeVar(1577836800, 250)) // 2020-01-01T00:00:00.250Z
            .set("nan", Hmi::FloatVar(std::nan("")));
        return s;
    }();
    return v.map();
}

// A case reads as expression, result code, then the kind and value as text. Failing cases carry an
// empty text, while a NULL that comes with success is spelled "NULL".
void runTable(std::vector<Case> const& cases) {
    evaltest::expectSelectTable(cases, sampleValues());
}

constexpr Hmi::Result kOk = 0;
// Expected where POWER cannot work with its arguments, and where MAXVAL or MINVAL is given only
// BOOL or UUID values.
constexpr Hmi::Result kUndefined = 0x802C9066u;
// Aggregates over a plain value end with this code. The ordering tests expect the same number when
// a provider throws.
constexpr Hmi::Result kUnknown = 0x800C9065u;
constexpr Hmi::Result kBadCast = 0x802C906Cu;
constexpr Hmi::Result kNotFound = 0x802C9068u;
constexpr Hmi::Result kDivZero = 0x802C906Bu;

class EvaluationFunctions : public ::testing::Test {
protected:
    // Runs before each TEST_F of this fixture, but not before the plain TEST cases further down.
    // The zone stays set for the rest of the process.
    void SetUp() override {
        // The last argument, 1, replaces a TZ that the environment already has; with 0 an existing
        // zone would stay.
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the new TZ now, as not every time conversion function
        // rereads the variable by itself.
        tzset();
    }
};

// MAXVAL and MINVAL skip NULL and, in the mixed rows, values unlike the first argument: MAXVAL(3,
// n, 7, 'x') compares 3 and 7 only. NaN equals nothing, itself included, so NULLIF(nan, nan) hands
// back its first argument. CHOOSE reads a text index as a number, so '1' picks 'a', while 'x'
// gives NULL.
TEST_F(EvaluationFunctions, PowerAndSelectionFunctions) {
    runTable({
        {"POWER(2, 10)", kOk, "LINT:1024"},
        {"POWER(2, -1)", kOk, "LINT:0"}, // fraction dropped
        {"POWER(2.0, 3)", kOk, "LREAL:8"},
        {"POWER(4, 0.5)", kOk, "LREAL:2"},
        {"POWER(10, 19)", kUndefined, ""}, // no 64-bit integer holds it
        {"POWER(n, 2)", kUndefined, ""},
        {"POWER(t, 2)", kUndefined, ""},
        {"POWER(1 / 0, 2)", kDivZero, ""}, // argument failures come first
        {"COALESCE(n, 1, 2)", kOk, "LINT:1"},
        {"COALESCE(n, n)", kOk, "NULL"},
        {"CHOOSE(2, 'a', 'b', 'c')", kOk, "STRING:b"},
        {"CHOOSE(9, 'a', 'b', 'c')", kOk, "NULL"},
        {"CHOOSE('x', 'a', 'b')", kOk, "NULL"},
        {"CHOOSE('1', 'a', 'b')", kOk, "STRING:a"},
        {"CHOOSE(neg, 'a', 'b')", kOk, "NULL"}, // -1 wraps to 65535
        {"CHOOSE(0, 'a')", kOk, "LINT:0"},      // index 0 is the index itself
        {"CHOOSE(1)", kOk, "NULL"},
        {"GETUTCDATE() > 2020-01-01", kOk, "BOOL:true"},
        {"IIF(1 = 1, 'y', 'n')", kOk, "STRING:y"},
        {"IIF(n, 'y', 'n')", kOk, "STRING:n"},
        {"IIF('true', 1, 2)", kOk, "LINT:1"},
        {"ISNULL(n, 5)", kOk, "LINT:5"},
        {"IFNULL(i, 5)", kOk, "LINT:7"},
        {"ISNULL(n, n)", kOk, "NULL"},
        {"NULLIF(1, 1)", kOk, "NULL"},
        {"NULLIF(1, 1.0)", kOk, "LINT:1"}, // different kinds are never equal
        {"NULLIF(t, 'abcdef')", kOk, "NULL"},
        {"NULLIF(nan, nan)", kOk, "LREAL:nan"},
        {"NULLIF(n, 1)", kOk, "NULL"},
        {"MAXVAL(3, n, 7, 'x')", kOk, "LINT:7"},
        {"MINVAL(3, n, 7, 'x')", kOk, "LINT:3"},
        {"MAXVAL('b', 'a', 3)", kOk, "STRING:b"},
        {"MAXVAL(nan, 1.0)", kOk, "LREAL:nan"},
        {"MINVAL(d, 2019-01-01)", kOk, "DATETIME:2019-01-01T00:00:00.000Z"},
        {"MAXVAL(<1.2>, <1.3>)", kOk, "REF:1.3.*.*.*.*"},
        {"MAXVAL(n)", kOk, "NULL"},
        {"MAXVAL(TRUE, FALSE)", kUndefined, ""},
        {"MINVAL(u, u)", kUndefined, ""},
    });
}

// SUBSTRING counts from 1, takes a start of 0 as 1, and reads a length of 0 as "to the end"; a
// start just past the end gives an empty text, not NULL. DATEADD drops the milliseconds, so the
// 250 in `d` come back as 000. A day the target month lacks rolls over: 2020-02-29 less one year
// becomes 2019-03-01. The quarter row leaves the day unchanged.
TEST_F(EvaluationFunctions, TextAndDateFunctions) {
    runTable({
        {"SUBSTRING('abcdef', 2, 3)", kOk, "STRING:bcd"},
        {"SUBSTRING(t, 0, 2)", kOk, "STRING:ab"},
        {"SUBSTRING(t, 3, 0)", kOk, "STRING:cdef"},
        {"SUBSTRING(t, 7, 1)", kOk, "STRING:"},
        {"SUBSTRING(t, 5, 99)", kOk, "STRING:ef"},
        {"MID(t, 6, 1)", kOk, "STRING:f"},
        {"SUBSTRING(i, 1, 1)", kOk, "STRING:7"},
        {"SUBSTRING('äöü', 2, 1)", kOk, "STRING:ö"}, // characters, not bytes
        {"SUBSTRING(n, 1, 1)", kOk, "NULL"},
        {"DATEPART(year, d)", kOk, "LINT:2020"},
        {"DATEPART(QQ, 2020-08-01)", kOk, "LINT:3"},
        {"DATEPART(m, 2020-08-01)", kOk, "LINT:8"},
        {"DATEPART(dy, 2020-02-01)", kOk, "LINT:32"},
        {"DATEPART(d, 2020-02-03)", kOk, "LINT:3"},
        {"DATEPART(hh, 2020-02-03T04:05:06Z)", kOk, "LINT:4"},
        {"DATEPART(mi, 2020-02-03T04:05:06Z)", kOk, "LINT:5"},
        {"DATEPART(s, 2020-02-03T04:05:06Z)", kOk, "LINT:6"},
        {"DATEPART(week, d)", kOk, "NULL"},
        {"DATEPART(year, n)", kOk, "NULL"},
        {"DATEPART(year, u)", kOk, "NULL"},
        {"DATEPART(year, '2021-05-06')", kOk, "LINT:2021"},
        {"DATEADD(day, 1, d)", kOk, "DATETIME:2020-01-02T00:00:00.000Z"},
        {"DATEADD(mm, 14, 2020-01-31)", kOk, "DATETIME:2021-03-31T00:00:00.000Z"},
        {"DATEADD(ss, 90, 2020-01-01)", kOk, "DATETIME:2020-01-01T00:01:30.000Z"},
        {"DATEADD(yy, -1, 2020-02-29)", kOk, "DATETIME:2019-03-01T00:00:00.000Z"},
        {"DATEADD(quarter, 1, d)", kOk, "DATETIME:2020-01-01T00:00:00.000Z"},
        {"DATEADD(day, 1.5, d)", kOk, "NULL"},
        {"DATEADD(day, 1, n)", kOk, "NULL"},
    });
}

// The amounts are picked so that a cut to 32 bits would show: 4294967297 days would shrink to 1,
// 4294967296 months to 0, and -4294967272 hours to +24. Amounts that leave the representable range
// end at its first or last second instead of wrapping or failing.
TEST_F(EvaluationFunctions, DateAddCountsIn64BitsAndClampsTheResult) {
    Hmi::TimeVar const latest(Hmi::KerritTime::maxSeconds(), 0);
    Hmi::TimeVar const earliest(Hmi::KerritTime::minSeconds(), 0);
    // The limits come from KerritTime rather than from fixed texts. Both strings must be named
    // locals, because the table keeps only their c_str() pointers while it runs.
    std::string const end = qftest::describe(&latest);
    std::string const start = qftest::describe(&earliest);
    runTable({
        {"DATEADD(year, 2147483647, 2020-01-01T00:00:00Z)", kOk, end.c_str()},
        {"DATEADD(day, 4294967297, d)", kOk, "DATETIME:11761241-01-21T00:00:00.000Z"},
        {"DATEADD(ss, 9223372036854775807, d)", kOk, end.c_str()},
        {"DATEADD(yy, -9223372036854775807, d)", kOk, start.c_str()},
        {"DATEADD(hh, -4294967272, d)", kOk, "DATETIME:-487948-06-16T08:00:00.000Z"},
        {"DATEADD(mm, 4294967296, d)", kOk, "DATETIME:357915961-05-01T00:00:00.000Z"},
    });
}

// The result kind need not match the function's name: TO_BOOL(i) turns 7 into LINT:1. TO_LINT
// drops the fraction of 2.5 and accepts the blanks around " 42 ". AVG(missing) gives kNotFound and
// not kUnknown, so the failure of the argument comes before the refusal of the aggregate.
TEST_F(EvaluationFunctions, ConversionFunctionsReadTheStoredValue) {
    runTable({
        {"TO_LINT(digits)", kOk, "LINT:42"},
        {"TO_LINT(f)", kOk, "LINT:2"},
        {"TO_LINT(b)", kOk, "LINT:1"},
        {"TO_LREAL(i)", kOk, "LREAL:7"},
        {"TO_LREAL(r)", kOk, "LREAL:0.5"},
        {"TO_STRING(f)", kOk, "STRING:2.5"},
        {"TO_STRING(u)", kOk, "STRING:00000000-0000-0000-0000-00000000000a"},
        {"TO_DATETIME(i)", kBadCast, ""}, // the host has no integer to time conversion
        {"TO_DATETIME(digits)", kBadCast, ""},
        {"TO_DATETIME(t)", kBadCast, ""},
        {"TO_ULINT(neg)", kOk, "LINT:-1"}, // the same 64 bits
        {"TO_BOOL(i)", kOk, "LINT:1"},
        {"TO_BOOL(t)", kBadCast, ""},
        {"TO_LINT(t)", kBadCast, ""},
        {"TO_LINT(missing)", kNotFound, ""},
        {"TYPE_OF(f) = LREAL", kOk, "BOOL:true"},
        {"TYPE_OF(r) = REAL", kOk, "BOOL:true"}, // the stored kind, not the normalised one
        {"TYPE_OF(b) = BOOL", kOk, "BOOL:true"},
        {"TYPE_OF(i) = LINT", kOk, "BOOL:true"},
        {"TYPE_OF(t) = STRING", kOk, "BOOL:true"},
        {"TYPE_OF(d) = DATETIME", kOk, "BOOL:true"},
        {"TYPE_OF(u) = UUID", kOk, "BOOL:true"},
        {"TYPE_OF(id) = REF", kOk, "BOOL:true"},
        {"TYPE_OF(n) = NONE", kOk, "BOOL:true"},
        {"COUNT(i)", kUnknown, ""},
        {"SUM(i)", kUnknown, ""},
        {"AVG(missing)", kNotFound, ""},
    });
}

// Adding '' makes the operand a computed text instead of a bare literal. A cast to CREF separates
// two outcomes: text that is no reference is refused with kBadCast, while an integer or NULL gives
// NULL with success. GUID text is accepted in upper case and described in lower case.
TEST_F(EvaluationFunctions, CastsOfColumnsAndTheirRefusal) {
    runTable({
        {"CAST(i AS TEXT)", kOk, "STRING:7"},
        {"CAST(f AS INTEGER)", kOk, "LINT:2"},
        {"CAST(digits AS INTEGER)", kOk, "LINT:42"},
        {"CAST(i AS DOUBLE)", kOk, "LREAL:7"},
        {"CAST(i AS DATE)", kBadCast, ""},
        {"CAST('2020-01-01T00:00:00Z' + '' AS DATE)", kOk, "DATETIME:2020-01-01T00:00:00.000Z"},
        {"CAST(t + '' AS GUID)", kBadCast, ""},
        {"CAST('00000000-0000-0000-0000-00000000000A' + '' AS GUID)", kOk,
         "UUID:00000000-0000-0000-0000-00000000000a"},
        {"CAST(t AS INTEGER)", kBadCast, ""},
        {"CAST(u AS INTEGER)", kBadCast, ""},
        {"CAST(t AS CREF)", kBadCast, ""},
        {"CAST('1.2' + '' AS CREF)", kOk, "REF:1.2.0.0.0.0"}, // missing parts are 0
        {"CAST(i AS CREF)", kOk, "NULL"},
        {"CAST(n AS CREF)", kOk, "NULL"},
        {"CAST(missing AS TEXT)", kNotFound, ""},
    });
}

TEST_F(EvaluationFunctions, CustomFunctionsGoToTheProvider) {
    QuerySelect q;
    // Without a provider a custom function fails with a code of its own, before any provider could
    // record the call.
    EXPECT_EQ(hex(evalSelect(q, "twice(i)", sampleValues()).code), "0x802C9069");

    qftest::TestProvider provider;
    q.SetValueProvider(&provider);
    // `i` is 7, so twice(i) gives 14 and the sum 15: the provider's result goes on into the
    // surrounding arithmetic.
    evaltest::Outcome o = evalSelect(q, "twice(i) + 1", sampleValues());
    EXPECT_EQ(o.code, 0u);
    EXPECT_EQ(o.value, "LINT:15");
    o = evalSelect(q, "other()", sampleValues());
    EXPECT_EQ(hex(o.code), "0x80000000");
    // Entries are function name and argument count. The first twice(i) is absent, since no
    // provider was set at that time.
    EXPECT_EQ(provider.calls, (std::vector<std::string>{"twice/1", "other/0"}));
    // Locals are destroyed in reverse order, so `provider` goes before `q`; the query must not
    // still point to it by then.
    q.SetValueProvider(nullptr);
}

TEST(EvaluationFunctionTraces, CastRefusalIsTraced) {
    // Has to exist before the evaluations, as it collects what is traced while it is alive.
    Hmi::TraceCollector traces;
    QuerySelect q;
    evalSelect(q, "CAST(t AS INTEGER)", sampleValues());
    evalSelect(q, "TO_LINT(t)", sampleValues()); // conversion functions do not trace
    evalSelect(q, "COUNT(i)", sampleValues());   // nor do aggregates
    // An ASSERT, because the next check reads element 0. The count of one also proves that the
    // last two calls, which fail as well, leave no trace.
    ASSERT_EQ(traces.texts().size(), 1u);
    EXPECT_EQ(traces.texts()[0], "String: SELECT CAST(t AS INTEGER) \r\n Error: The value for "
                                 "requested cast is not valid");
}

} // namespace

namespace {

// This helper and the next build literal nodes directly, without the parser, so that argument
// lists the grammar rejects can be evaluated. Ownership passes to the function node that takes
// them.
std::unique_ptr<squlp::ExprNode> lit(std::int64_t v) {
    return squlp::makeIntLiteral(v);
}
std::unique_ptr<squlp::ExprNode> str(char const* s) {
    return squlp::makeStringLiteral(s, false);
}

// Argument counts and literal shapes that the grammar never builds still
// give NULL with success, as every other inapplicable call does.
TEST(EvaluationFunctionShapes, WrongCountsGiveNull) {
    using F = squlp::FunctionKind;
    // Hides the table alias of the same name. The owned node makes it move-only, so the cases are
    // pushed one by one: an initializer list would have to copy them.
    struct Case {
        char const* label;
        std::unique_ptr<squlp::ExprNode> node;
        char const* value;
    };
    std::vector<Case> cases;
    cases.push_back({"POWER(2)", squlp::makeFunction(F::POWER, lit(2)), "NULL"});
    cases.push_back({"GETUTCDATE(1)", squlp::makeFunction(F::GETUTCDATE, lit(1)), "NULL"});
    cases.push_back({"DATEPART(year)", squlp::makeFunction(F::DATEPART, str("year")), "NULL"});
    cases.push_back(
        {"DATEADD(day, 1)", squlp::makeFunction(F::DATEADD, str("day"), lit(1)), "NULL"});
    cases.push_back(
        {"SUBSTRING('ab', 1)", squlp::makeFunction(F::SUBSTRING, str("ab"), lit(1)), "NULL"});
    cases.push_back({"IIF(1, 2)", squlp::makeFunction(F::IIF, lit(1), lit(2)), "NULL"});
    cases.push_back({"ISNULL(1)", squlp::makeFunction(F::ISNULL, lit(1)), "NULL"});
    // One argument too many is treated like one too few: NULL with success.
    cases.push_back(
        {"NULLIF(1, 1, 1)", squlp::makeFunction(F::NULLIF, lit(1), lit(1), lit(1)), "NULL"});
    cases.push_back({"TYPE_OF()", squlp::makeFunction(F::TYPE_OF), "NULL"});
    cases.push_back({"COALESCE()", squlp::makeFunction(F::COALESCE), "NULL"});
    cases.push_back({"MAXVAL()", squlp::makeFunction(F::MAXVAL), "NULL"});
    // Negative numbers are taken as unsigned: a start past the end, a length
    // that takes the rest.
    cases.push_back({"SUBSTRING('abcdef', -1, 2)",
                     squlp::makeFunction(F::SUBSTRING, str("abcdef"), lit(-1), lit(2)), "STRING:"});
    cases.push_back({"SUBSTRING('abcdef', 2, -1)",
                     squlp::makeFunction(F::SUBSTRING, str("abcdef"), lit(2), lit(-1)),
                     "STRING:bcdef"});
    // A text length is not converted, even if it holds digits, whereas CHOOSE does accept '1' as
    // an index.
    cases.push_back({"SUBSTRING('abcdef', 1, '2')",
                     squlp::makeFunction(F::SUBSTRING, str("abcdef"), lit(1), str("2")), "NULL"});
    // An unknown kind is a real failure, unlike a wrong argument count, which succeeds with NULL.
    cases.push_back({"unknown kind", squlp::makeFunction(static_cast<F>(99)), "FAIL"});
    for (Case const& c : cases) {
        QuerySelect q; // nodes made here belong to no parse: one query per node
        Hmi::QF::EvalContext ctx;
        // Only the values are filled in; none of these cases needs a provider.
        ctx.values = &sampleValues();
        Hmi::AnyTypeVar result;
        // The evaluator gets a bare pointer, so the case still owns the node and must outlive the
        // call.
        Hmi::Result const r = q.evaluateExpression(c.node.get(), ctx, result);
        // "FAIL" stands for whichever failure code came back, and the result is described only
        // after success.
        EXPECT_EQ(Hmi::failed(r) ? "FAIL" : qftest::describe(&result), std::string(c.value))
            << c.label;
    }
}

} // namespace
