// Operators of the evaluator by operand kind: arithmetic with its coercion
// direction, division by zero, comparison with the NULL rule, logic, unary
// operators, BETWEEN and IN, identifiers, and reserved names.
#include <gtest/gtest.h>

#include <cmath>

#include "eval_test_support.h"
#include "evaluation/constant_table.h"
#include "evaluation/expression_plan.h"
#include "query_language/squl_parser.h"
#include "query_language/syntax_tree.h"

namespace {

using evaltest::evalSelect;
using Hmi::QF::QuerySelect;
using qftest::describe;
using qftest::hex;

using Case = evaltest::SelectCase;

// A holder whose value is held itself.
Hmi::AnyTypeVar nested(Hmi::AnyTypeVar const& inner) {
    Hmi::AnyTypeVar outer;
    outer.emplace<Hmi::AnyTypeVar>(inner);
    return outer;
}

// The value set every table below evaluates on.
Hmi::MappingVar const& sampleValues() {
    static qftest::Values const v = [] {
        qftest::Values s;
        s.setNull("n")
            .set("i", Hmi::LongVar(7))
            .set("f", Hmi::FloatVar(2.5))
            .set("t", Hmi::TextVar("abc"))
            .set("b", Hmi::BitVar(true))
            .set("r", Hmi::RealVar(1.5f))
            .set("c", Hmi::CharVar(U'x'))
            .set("u", Hmi::UuidVar("00000000-0000-0000-0000-00000000000a"))
            .set("id", Hmi::OsmarIdentifierVar(Hmi::OsmarIdentifier(1, 2, 3, 4, 5, 6)))
            .set("big", Hmi::LongVar(INT64_MIN))
            .set("nan", Hmi::FloatVar(std::nan("")))
            .set("wrapped", Hmi::AnyTypeVar(Hmi::LongVar(4)))
            .set("twiceWrapped", nested(Hmi::AnyTypeVar(Hmi::TextVar("deep"))))
            .set("wrappedEmpty", nested(Hmi::AnyTypeVar()))
            .set("TRUE", Hmi::LongVar(99));
        return s;
    }();
    return v.map();
}

void runTable(std::vector<Case> const& cases) {
    evaltest::expectSelectTable(cases, sampleValues());
}

constexpr Hmi::Result kOk = 0;
constexpr Hmi::Result kUndefined = 0x802C9066u;
constexpr Hmi::Result kMismatch = 0x802C9067u;
constexpr Hmi::Result kNullOperand = 0x802C906Au;
constexpr Hmi::Result kDivZero = 0x802C906Bu;
constexpr Hmi::Result kNotFound = 0x802C9068u;

TEST(EvaluationOperators, ArithmeticByKind) {
    runTable({
        {"7 / 2", kOk, "LINT:3"},
        {"-7 / 2", kOk, "LINT:-3"},
        {"-7 % 2", kOk, "LINT:-1"},
        {"7.0 / 2", kOk, "LREAL:3.5"},
        {"7 + 2.5", kOk, "LINT:9"}, // right converted to the left kind
        {"2.5 + 7", kOk, "LREAL:9.5"},
        {"i * 3 - 1", kOk, "LINT:20"},
        {"6 & 3", kOk, "LINT:2"},
        {"6 | 3", kOk, "LINT:7"},
        {"6 ^ 3", kOk, "LINT:5"},
        {"9223372036854775807 + 1", kOk, "LINT:-9223372036854775808"},
        {"big / -1", kOk, "LINT:-9223372036854775808"},
        {"big % -1", kOk, "LINT:0"},
        {"-big", kOk, "LINT:-9223372036854775808"},
        {"'ab' + 'cd'", kOk, "STRING:abcd"},
        {"t + 1", kOk, "STRING:abc1"},
        {"2020-01-01T00:00:10Z - 2020-01-01T00:00:04Z", kOk, "DATETIME:1970-01-01T00:00:06.000Z"},
        {"2020-01-01T00:00:10.7Z + 1970-01-01T00:00:05.5Z", kOk,
         "DATETIME:2020-01-01T00:00:16.200Z"}, // milliseconds carry
        {"'ab' - 'cd'", kUndefined, ""},
        {"'ab' * 2", kUndefined, ""},
        {"5.5 % 2.0", kUndefined, ""},
        {"1.5 & 1.0", kUndefined, ""},
        {"u + u", kUndefined, ""},
        {"TRUE + TRUE", kUndefined, ""},
        {"2020-01-01T00:00:10Z * 2020-01-01T00:00:04Z", kUndefined, ""},
        {"1 + u", kMismatch, ""},
        {"7 / 0", kDivZero, ""},
        {"7.5 / 0.0", kDivZero, ""},
        {"7 % 0", kDivZero, ""},
        {"n + 1", kNullOperand, ""},
        {"1 - n", kNullOperand, ""},
        {"-n", kNullOperand, ""},
        {"-t", kUndefined, ""},
        {"-f", kOk, "LREAL:-2.5"},
    });
}

TEST(EvaluationOperators, ColumnValuesAreNormalised) {
    // Booleans arrive as integers, single floats as doubles, characters as
    // texts; wrapped values are unwrapped.
    runTable({
        {"b", kOk, "LINT:1"},
        {"r", kOk, "LREAL:1.5"},
        {"c", kOk, "STRING:x"},
        {"wrapped", kOk, "LINT:4"},
        {"twiceWrapped", kOk, "STRING:deep"},
        {"wrappedEmpty", kOk, "NULL"},
        {"n", kOk, "NULL"},
        {"missing", kNotFound, ""},
        {"b = TRUE", kOk, "BOOL:true"}, // TRUE converted to the integer 1
    });
}

TEST(EvaluationOperators, ComparisonByKindAndNullRule) {
    runTable({
        {"1 < 2", kOk, "BOOL:true"},
        {"2 <= 2", kOk, "BOOL:true"},
        {"1.5 > 2", kOk, "BOOL:false"},
        {"nan = nan", kOk, "BOOL:false"}, // IEEE: NaN equals nothing
        {"nan != nan", kOk, "BOOL:true"},
        {"nan < 1.0", kOk, "BOOL:false"},
        {"i = 7.9", kOk, "BOOL:true"}, // 7.9 becomes the integer 7
        {"7.9 = i", kOk, "BOOL:false"},
        {"'abc' < 'abd'", kOk, "BOOL:true"},
        {"'B' < 'a'", kOk, "BOOL:true"},        // byte order
        {"'\xC3\xA9' > 'z'", kOk, "BOOL:true"}, // bytes compare as unsigned
        {"MAXVAL('z', '\xC3\xA9')", kOk, "STRING:\xC3\xA9"},
        {"t >= 'abc'", kOk, "BOOL:true"},
        {"2020-01-01T00:00:00.5Z > 2020-01-01T00:00:00Z", kOk, "BOOL:true"},
        {"u = {00000000-0000-0000-0000-00000000000A}", kOk, "BOOL:true"},
        {"u != {00000000-0000-0000-0000-00000000000B}", kOk, "BOOL:true"},
        {"u < u", kUndefined, ""},
        {"n = 1", kOk, "BOOL:false"},
        {"n != 1", kOk, "BOOL:false"},
        {"n NOT LIKE 'x'", kOk, "BOOL:false"},
        {"n + 1 = 1", kOk, "BOOL:false"}, // a NULL inside arithmetic counts as NULL
        {"(n + 1 = 1) IS NULL", kOk, "BOOL:false"},
        {"1 / 0 = 1", kDivZero, ""},
        {"TRUE = TRUE", kOk, "NULL"}, // booleans have no comparison
        {"TRUE < FALSE", kUndefined, ""},
        {"t LIKE 'a%'", kOk, "BOOL:true"},
        {"t LIKE 'a_c'", kOk, "BOOL:true"},
        {"t LIKE 'A*'", kOk, "BOOL:false"},
        {"t NOT LIKE 'x*'", kOk, "BOOL:true"},
        {"i LIKE '7'", kOk, "BOOL:true"}, // both sides as text
    });
}

TEST(EvaluationOperators, IdentifiersCompareWithWildcardParts) {
    runTable({
        {"id = <1.2.3.4.5.6>", kOk, "BOOL:true"},
        {"id = <1.2.3.4>", kOk, "BOOL:true"}, // unset fifth and sixth parts are skipped
        {"id = <1.2.*.4.9.6>", kOk, "BOOL:false"},
        {"id = '1.2.3'", kOk, "BOOL:true"}, // text read as an identifier
        {"id < <1.2.4>", kOk, "BOOL:true"},
        {"id > <1.2.3.4.5.5>", kOk, "BOOL:true"},
        {"id > <1.2.3.4.4.7>", kOk, "BOOL:false"}, // the sixth part decides before the fifth
        {"id >= <1.2.3>", kOk, "BOOL:true"},
        {"id BETWEEN <1.2.3> AND <1.2.3>", kOk, "BOOL:true"},
        {"id IN (<9>, <1.2>)", kOk, "BOOL:true"},
        {"'1.2' = <1.2>", kOk, "BOOL:true"}, // identifier turned into the text 1.2
        {"'1.2.0' = <1.2.0>", kOk, "BOOL:true"},
        {"'x' = <1>", kOk, "BOOL:false"},
        // A bound that yields no identifier counts as lower than any identifier.
        {"id BETWEEN 1 AND <9>", kOk, "BOOL:true"},
        {"id BETWEEN <1> AND 5", kOk, "BOOL:false"},
        {"id NOT BETWEEN 1 AND <9>", kOk, "BOOL:false"},
        {"id IN (1, 2.5)", kOk, "BOOL:false"},
    });
}

TEST(EvaluationOperators, LogicAndNull) {
    runTable({
        {"1 = 1 AND 2 = 2", kOk, "BOOL:true"},
        {"1 = 1 AND 2 = 3", kOk, "BOOL:false"},
        {"1 = 2 OR 2 = 2", kOk, "BOOL:true"},
        {"1 = 1 XOR 2 = 2", kOk, "BOOL:false"},
        {"1 = 1 XOR 2 = 3", kOk, "BOOL:true"},
        {"i AND 1 = 1", kOk, "BOOL:true"}, // integers take part by their truth
        {"0 OR 0", kOk, "BOOL:false"},
        {"n OR 1 = 1", kOk, "BOOL:false"}, // a NULL operand makes logic false
        {"n AND n", kOk, "BOOL:false"},
        {"t AND 1 = 1", kUndefined, ""},
        {"f OR 1 = 1", kUndefined, ""},
        {"1 = 1 OR 1 / 0 = 1", kDivZero, ""}, // no short cut
        {"NOT 1 = 2", kOk, "BOOL:true"},
        {"NOT n", kUndefined, ""},
        {"NOT i", kUndefined, ""},
        {"n IS NULL", kOk, "BOOL:true"},
        {"i IS NOT NULL", kOk, "BOOL:true"},
        {"(n + 1) IS NULL", kNullOperand, ""},
    });
}

TEST(EvaluationOperators, BetweenAndIn) {
    runTable({
        {"i BETWEEN 7 AND 8", kOk, "BOOL:true"},
        {"i BETWEEN 5 AND 1", kOk, "BOOL:false"},
        {"i NOT BETWEEN 5 AND 1", kOk, "BOOL:true"},
        {"i BETWEEN 6.5 AND 7.5", kOk, "BOOL:true"}, // bounds converted to integers
        {"f BETWEEN 2 AND 3", kOk, "BOOL:true"},
        {"t BETWEEN 'abb' AND 'abd'", kOk, "BOOL:true"},
        {"2020-06-01T00:00:00Z BETWEEN 2020-01-01 AND 2021-01-01", kOk, "BOOL:true"},
        {"i BETWEEN 1 AND n", kOk, "BOOL:false"},
        {"i NOT BETWEEN 1 AND n", kOk, "BOOL:true"},
        {"n BETWEEN 1 AND 2", kOk, "BOOL:false"},
        {"n NOT BETWEEN 1 AND 2", kOk, "BOOL:false"},
        {"u BETWEEN u AND u", kOk, "BOOL:false"}, // no order for UUIDs
        {"i IN (1, 7)", kOk, "BOOL:true"},
        {"i IN (1, '7')", kOk, "BOOL:true"},
        {"i IN (1, n)", kOk, "BOOL:false"},
        {"i NOT IN (1, 2)", kOk, "BOOL:true"},
        {"t IN ('x', 'abc')", kOk, "BOOL:true"},
        {"n IN (1)", kOk, "BOOL:false"},
        {"n NOT IN (1)", kOk, "BOOL:false"},
        {"i IN (7, 1 / 0)", kDivZero, ""}, // every element is evaluated
        // UUID members compare by UUID equality, as = does.
        {"u = {00000000-0000-0000-0000-00000000000a}", kOk, "BOOL:true"},
        {"u IN ({00000000-0000-0000-0000-00000000000a})", kOk, "BOOL:true"},
        {"u IN (1, {00000000-0000-0000-0000-00000000000b}, u)", kOk, "BOOL:true"},
        {"u IN ({00000000-0000-0000-0000-00000000000b})", kOk, "BOOL:false"},
        {"u NOT IN ({00000000-0000-0000-0000-00000000000a})", kOk, "BOOL:false"},
        {"u NOT IN ({00000000-0000-0000-0000-00000000000b}, n)", kOk, "BOOL:true"},
        {"u IN ('00000000-0000-0000-0000-00000000000a')", kOk, "BOOL:true"},
    });
}

// The reserved names with their constants, in table order; 23 and 24 have
// no name.
TEST(EvaluationOperators, ConstantTableInOrder) {
    QuerySelect q;
    std::vector<std::string> got;
    for (auto const& entry : q.constants().map().entries()) {
        got.push_back(entry.key->toString().toStdString() + "=" + describe(entry.value));
    }
    std::vector<std::string> const expected = {
        "TRUE=BOOL:true", "FALSE=BOOL:false", "NONE=LINT:0",     "BOOL=LINT:1",
        "SINT=LINT:2",    "INT=LINT:3",       "DINT=LINT:4",     "LINT=LINT:5",
        "USINT=LINT:6",   "UINT=LINT:7",      "UDINT=LINT:8",    "ULINT=LINT:9",
        "REAL=LINT:10",   "LREAL=LINT:11",    "LTIME=LINT:12",   "DATETIME=LINT:13",
        "STRING=LINT:14", "CHAR=LINT:15",     "LSTRING=LINT:16", "BYTE=LINT:17",
        "WORD=LINT:18",   "DWORD=LINT:19",    "LWORD=LINT:20",   "RAW=LINT:21",
        "UUID=LINT:22",   "DPIDENT=LINT:25",  "REF=LINT:26",     "SREF=LINT:27",
        "UREF=LINT:28",   "ENUM=LINT:29",     "STRUCT=LINT:30",  "STRUCTREF=LINT:31",
    };
    EXPECT_EQ(got, expected);
}

// The grammar never builds an empty list; the evaluator still gives the
// verdict of one: nothing is in it.
TEST(EvaluationOperators, EmptyListsHoldNothing) {
    struct Case {
        char const* label;
        squlp::OperatorKind op;
        char const* tested;
        char const* value;
    };
    std::vector<Case> const cases = {
        {"i IN ()", squlp::OperatorKind::In, "i", "BOOL:false"},
        {"i NOT IN ()", squlp::OperatorKind::NotIn, "i", "BOOL:true"},
        {"n IN ()", squlp::OperatorKind::In, "n", "BOOL:false"},
        {"n NOT IN ()", squlp::OperatorKind::NotIn, "n", "BOOL:false"},
    };
    for (Case const& c : cases) {
        QuerySelect q; // a node of no parse: one query per node
        auto node = squlp::makeMembership(squlp::makeColumn("", c.tested), c.op,
                                          std::make_unique<squlp::ExprList>());
        Hmi::QF::EvalContext ctx;
        ctx.values = &sampleValues();
        Hmi::AnyTypeVar result;
        ASSERT_EQ(q.evaluateExpression(node.get(), ctx, result), 0u) << c.label;
        EXPECT_EQ(describe(&result), c.value) << c.label;
    }
}

TEST(EvaluationOperators, ReservedNamesShadowColumnsAndValues) {
    // The value set has an entry named TRUE (99); the constant wins.
    runTable({
        {"TRUE", kOk, "BOOL:true"},
        {"FALSE", kOk, "BOOL:false"},
        {"INT", kOk, "LINT:3"},
        {"NONE", kOk, "LINT:0"},
        {"DPIDENT", kOk, "LINT:25"},
        {"STRUCTREF", kOk, "LINT:31"},
        {"true", kNotFound, ""}, // names match exactly
    });
}

TEST(EvaluationOperators, UnreadableDateLiteralCannotBeEvaluated) {
    runTable({
        {"2020-01-01T00:00:00.1234567890123456789", 0x800C9065u, ""},
        {"2020-01-01T00:00:00.5Z", kOk, "DATETIME:2020-01-01T00:00:00.500Z"},
    });
}

TEST(EvaluationOperators, AliasFromNameMapIsLookedUpFirst) {
    QuerySelect q;
    Hmi::MappingVar map;
    map.setAt(Hmi::TextVar("x"), Hmi::TextVar("i"));
    map.setAt(Hmi::TextVar("y"), Hmi::AnyTypeVar(Hmi::TextVar("nowhere")));
    ASSERT_EQ(q.Parse(Hmi::TextVar("SELECT x, y"), &map), 0u);
    qftest::Values v;
    v.set("x", Hmi::LongVar(1)).set("y", Hmi::LongVar(2)).set("i", Hmi::LongVar(7));
    Hmi::DynVar result;
    ASSERT_EQ(q.EvaluateSelect(v.map(), result), 0u);
    // x reads its alias i; y's alias is not in the set, so y itself is read.
    EXPECT_EQ(describe(result.getAt(0)), "LINT:7");
    EXPECT_EQ(describe(result.getAt(1)), "LINT:2");

    // An alias that is a key without a value is taken as NULL; the name is
    // not consulted then.
    qftest::Values w;
    w.set("x", Hmi::LongVar(1)).setNull("i").set("y", Hmi::LongVar(2));
    ASSERT_EQ(q.EvaluateSelect(w.map(), result), 0u);
    EXPECT_EQ(describe(result.getAt(0)), "NULL");

    // The provider is asked with the name and the alias.
    qftest::TestProvider provider;
    q.SetValueProvider(&provider);
    EXPECT_EQ(hex(q.EvaluateSelect(qftest::Values().map(), result)), hex(kNotFound));
    EXPECT_EQ(provider.asked, std::vector<std::string>{"x|i"});
    q.SetValueProvider(nullptr);
}

TEST(EvaluationOperators, ProviderAnswersUnresolvedNames) {
    qftest::TestProvider provider;
    provider.values["p"] = std::make_unique<Hmi::LongVar>(5);
    QuerySelect q(&provider);
    EXPECT_EQ(provider.RefCount(), 1u);
    evaltest::Outcome o = evalSelect(q, "p + i", sampleValues());
    EXPECT_EQ(o.code, 0u);
    EXPECT_EQ(o.value, "LINT:12");
    EXPECT_EQ(provider.asked, std::vector<std::string>{"p|"});

    o = evalSelect(q, "unknown", sampleValues());
    EXPECT_EQ(hex(o.code), hex(kNotFound));

    provider.failWith = 0x80001234u;
    o = evalSelect(q, "p", sampleValues());
    EXPECT_EQ(hex(o.code), "0x80001234");

    // Without row and values nothing is read and the provider is not asked.
    provider.asked.clear();
    ASSERT_EQ(q.Parse(Hmi::TextVar("SELECT p"), nullptr), 0u);
    Hmi::AnyTypeVar value;
    EXPECT_EQ(
        q.evaluateExpression(q.statement()->selectList[0].get(), Hmi::QF::EvalContext{}, value),
        0u);
    EXPECT_TRUE(value.isEmpty());
    EXPECT_TRUE(provider.asked.empty());

    q.SetValueProvider(nullptr);
    EXPECT_EQ(provider.RefCount(), 0u);
}

TEST(EvaluationOperators, ErrorsAreTracedWithTheQueryText) {
    struct Case {
        char const* expr;
        char const* message;
        std::uint32_t level;
    };
    std::vector<Case> const cases = {
        {"7 / 0", "Attempt to execute a division per zero", 2},
        {"n + 1", "An Operand of Mathematical or Logical operation is NULL", 3}, // a warning
        {"-n", "An Operand of Mathematical or Logical operation is NULL", 2},
        {"'ab' - 'cd'", "An expression is not well defined", 2},
        {"1 + u", "Type Mismatch found during expression evaluation", 2},
        {"missing", "Required Value not found", 2},
        {"*", "Unknown Error", 2},
        {"CAST(t AS INTEGER)", "The value for requested cast is not valid", 2},
    };
    for (Case const& c : cases) {
        Hmi::TraceCollector traces;
        QuerySelect q;
        evalSelect(q, c.expr, sampleValues());
        std::string const expected =
            std::string("String: SELECT ") + c.expr + " \r\n Error: " + c.message;
        EXPECT_EQ(traces.texts("QuerySelect"), std::vector<std::string>{expected}) << c.expr;
        EXPECT_EQ(traces.textsAtLevel(c.level), std::vector<std::string>{expected}) << c.expr;
    }
    // At level 2 the NULL-operand warning of arithmetic is not written.
    Hmi::TraceControl::configure("QuerySelect", 2);
    Hmi::TraceCollector traces;
    QuerySelect q;
    EXPECT_EQ(hex(evalSelect(q, "n + 1", sampleValues()).code), hex(kNullOperand));
    Hmi::TraceControl::configure("QuerySelect", 3);
    EXPECT_TRUE(traces.texts().empty());
}

} // namespace

// Values of one kind ordered by each operator and function that orders them.
// NaN, a kind with equality only (UUID) and kinds without any comparison
// (booleans) follow a rule of their own at each of them; an identifier
// compares with a text read as one.
TEST(EvaluationOperators, SameKindOrderRulesOfEachCaller) {
    struct Pair {
        char const* x;
        char const* y;
        // Outcomes: describe() of the value, or "undefined" for 0x802C9066.
        char const* eq;
        char const* ne;
        char const* lt;
        char const* in;      // x IN (y)
        char const* between; // x BETWEEN y AND y
        char const* maxval;
        char const* minval;
        char const* nullif;
    };
    char const* const t0 = "2020-01-01T00:00:00Z";
    char const* const t5 = "2020-01-01T00:00:00.5Z";
    char const* const t0Text = "DATETIME:2020-01-01T00:00:00.000Z";
    char const* const t5Text = "DATETIME:2020-01-01T00:00:00.500Z";
    char const* const u2 = "{00000000-0000-0000-0000-00000000000B}";
    char const* const uText = "UUID:00000000-0000-0000-0000-00000000000a";
    char const* const T = "BOOL:true";
    char const* const F = "BOOL:false";
    char const* const U = "undefined";
    std::vector<Pair> const pairs = {
        {"1", "2", F, T, T, F, F, "LINT:2", "LINT:1", "LINT:1"},
        {"2", "2", T, F, F, T, T, "LINT:2", "LINT:2", "NULL"},
        {"nan", "nan", F, T, F, F, F, "LREAL:nan", "LREAL:nan", "LREAL:nan"},
        {"nan", "1.0", F, T, F, F, F, "LREAL:nan", "LREAL:nan", "LREAL:nan"},
        {"1.0", "nan", F, T, F, F, F, "LREAL:1", "LREAL:1", "LREAL:1"},
        {"-0.0", "0.0", T, F, F, T, T, "LREAL:-0", "LREAL:-0", "NULL"},
        {t5, t0, F, T, F, F, F, t5Text, t0Text, t5Text},
        {"'a'", "'ab'", F, T, T, F, F, "STRING:ab", "STRING:a", "STRING:a"},
        {"u", "u", T, F, U, T, F, U, U, "NULL"}, // IN by UUID equality, as =
        {"u", u2, F, T, U, F, F, U, U, uText},
        {"TRUE", "TRUE", "NULL", "NULL", U, F, F, U, U, T},
        {"TRUE", "FALSE", "NULL", "NULL", U, F, F, U, U, T},
        {"<1.2>", "<1>", T, F, F, T, T, "REF:1.2.*.*.*.*", "REF:1.2.*.*.*.*", "NULL"},
        {"<1.2>", "<1.3>", F, T, T, F, F, "REF:1.3.*.*.*.*", "REF:1.2.*.*.*.*", "REF:1.2.*.*.*.*"},
        {"id", "'1.2.4'", F, T, T, F, F, "REF:1.2.3.4.5.6", "REF:1.2.3.4.5.6", "REF:1.2.3.4.5.6"},
    };
    // Each caller's form: '@' stands for x, '#' for y.
    struct Form {
        char const* pattern;
        char const* Pair::*expected;
    };
    Form const forms[] = {
        {"@ = #", &Pair::eq},
        {"@ != #", &Pair::ne},
        {"@ < #", &Pair::lt},
        {"@ IN (#)", &Pair::in},
        {"@ BETWEEN # AND #", &Pair::between},
        {"MAXVAL(@, #)", &Pair::maxval},
        {"MINVAL(@, #)", &Pair::minval},
        {"NULLIF(@, #)", &Pair::nullif},
    };
    QuerySelect q;
    for (Pair const& p : pairs) {
        for (Form const& form : forms) {
            std::string expr;
            for (char const* c = form.pattern; *c != '\0'; ++c) {
                if (*c == '@')
                    expr += p.x;
                else if (*c == '#')
                    expr += p.y;
                else
                    expr += *c;
            }
            evaltest::Outcome const o = evalSelect(q, expr, sampleValues());
            std::string const got = o.code == kUndefined ? "undefined"
                                    : o.code == kOk      ? o.value
                                                         : hex(o.code);
            EXPECT_EQ(got, p.*form.expected) << expr;
        }
    }
}

// A plan is sized by the count the tree keeps as it is built; a tree changed
// by hand afterwards holds more nodes than that count, and is planned in full.
TEST(ExpressionPlan, PlansATreeGrownAfterItsParse) {
    squlp::SQLParsingData data;
    ASSERT_TRUE(squlp::SQULParser::parse(data, "SELECT * WHERE a = 1 OR b = 2"));
    auto& select = static_cast<squlp::SelectStatement&>(*data.statements.front());
    squlp::ExprNode* const where = select.whereClause.get();
    where->operand2->operand2 = squlp::makeBinary(
        squlp::makeColumn({}, "c"), squlp::OperatorKind::Plus, squlp::makeIntLiteral(3));
    Hmi::QF::ExpressionPlan plan;
    Hmi::QF::PlanNode const* const root =
        plan.rootFor(where, Hmi::QF::ConstantTable::shared(), data.arena);
    ASSERT_NE(root, nullptr);
    Hmi::QF::PlanNode const* const sum = root->operand2->operand2;
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->op, squlp::OperatorKind::Plus);
    EXPECT_EQ(sum->operand->name().view(), "c");
    ASSERT_NE(sum->operand2->literal.get(), nullptr);
    EXPECT_EQ(sum->operand2->literal.get()->as<Hmi::LongVar>()->value(), 3);
    EXPECT_EQ(root->operand->operand->name().view(), "a");
    EXPECT_EQ(plan.rootFor(where, Hmi::QF::ConstantTable::shared(), data.arena), root);
    plan.clear(); // before the arena goes
}
