// The compiled form of a condition: which shapes get a program, and that the
// program's verdicts are the tree evaluator's, on value sets and bound rows,
// including the kinds it hands back to the tree.
#include <gtest/gtest.h>

#include <string>

#include "data_rows/data_row.h"
#include "data_rows/data_set_header.h"
#include "eval_test_support.h"

namespace {

using Hmi::QF::QuerySelect;

constexpr Hmi::Result kTrue = 0;
constexpr Hmi::Result kFalse = 0x803C9066u;

// Shows whether the query got a program for its WHERE clause.
class Probe : public QuerySelect {
public:
    bool compiled() const { return whereReady() && whereProgram().ready(); }
};

// The verdict of the compiled entry and of the tree alone, which must agree.
Hmi::Result verdictOn(Probe& q, Hmi::MappingVar const& values) {
    Hmi::Result const viaEntry = q.EvaluateWhere(values);
    Hmi::QF::EvalContext ctx;
    ctx.values = &values;
    EXPECT_EQ(viaEntry, q.evaluateCondition(q.statement()->whereClause.get(), ctx));
    return viaEntry;
}

TEST(CompiledPredicate, CoversTheCommonShapesOnly) {
    struct Case {
        char const* condition;
        bool compiled;
    } const cases[] = {
        {"state >= 2 AND priority > 500 AND (area = 'boiler' OR message LIKE '%pump%') AND "
         "NOT (acked = TRUE) AND raised >= 2025-12-08T00:00:00Z",
         true},
        {"5 < a XOR b IS NULL OR c IS NOT NULL", true},
        {"u = {00000000-0000-4000-8000-000000000001}", true},
        {"a > 1 OR TRUE", true},
        {"u < {00000000-0000-4000-8000-000000000001}", false}, // no order: reported by the tree
        {"TRUE = a", false},                                   // a boolean keeps its kind
        {"a + 1 > 2", false},
        {"a = b", false},
        {"a IN (1, 2)", false},
        {"a AND b > 1", false},
        {"id = <1.2.3>", false},
    };
    for (Case const& c : cases) {
        Probe q;
        ASSERT_EQ(q.ParseWhere(Hmi::TextVar(c.condition), nullptr), 0u) << c.condition;
        q.EvaluateWhere(Hmi::MappingVar());
        EXPECT_EQ(q.compiled(), c.compiled) << c.condition;
    }
}

TEST(CompiledPredicate, VerdictsOnValueSetsAreTheLanguagesOwn) {
    struct Case {
        char const* condition;
        Hmi::Result expected;
    } const cases[] = {
        {"a > 5", kTrue},
        {"5 >= a", kFalse},
        {"a <> 6", kFalse},
        {"n <> 7", kFalse}, // NULL makes every comparison false
        {"n IS NULL AND a IS NOT NULL", kTrue},
        {"flag = TRUE AND flag = 1", kTrue}, // a boolean column counts as 1 or 0
        {"1 = flag", kTrue},
        {"x > 2.25 AND x < 2.75", kTrue},
        {"t > 2020-01-01T00:00:00Z", kTrue},
        {"t <= 2020-01-01T00:00:00Z", kFalse},
        {"s = 'the pump' AND s < 'the q' AND 'the' < s", kTrue},
        {"s LIKE 'the%' AND s LIKE '%pump' AND s LIKE '%e p%' AND s LIKE 'the pump'", kTrue},
        {"s LIKE 'the' OR s NOT LIKE '%' OR s LIKE ''", kFalse},
        {"s LIKE 't_e%' AND s LIKE 'the\\ pump' AND 'the pump' LIKE s", kTrue},
        {"n LIKE '%' OR n NOT LIKE '%'", kFalse}, // NULL never matches
        {"u = {00000000-0000-4000-8000-000000000001}", kTrue},
        {"NOT (a > 5) OR FALSE", kFalse},
        // Kinds the program hands to the tree: a numeric text, a float and
        // an integer, a text and a number compared through conversion.
        {"s7 > 5", kTrue},
        {"x > 2", kTrue},
        {"a = '6'", kTrue},
    };
    qftest::Values v;
    v.set("a", Hmi::LongVar(6))
        .setNull("n")
        .set("flag", Hmi::BitVar(true))
        .set("x", Hmi::FloatVar(2.5))
        .set("t", Hmi::TimeVar(1600000000, 1))
        .set("s", Hmi::TextVar("the pump"))
        .set("s7", Hmi::TextVar("7"))
        .set("u", Hmi::UuidVar("00000000-0000-4000-8000-000000000001"));
    for (Case const& c : cases) {
        Probe q;
        ASSERT_EQ(q.ParseWhere(Hmi::TextVar(c.condition), nullptr), 0u) << c.condition;
        EXPECT_EQ(verdictOn(q, v.map()), c.expected) << c.condition;
    }
}

TEST(CompiledPredicate, AFailureAnywhereIsTheTreesEvenBesideAFalseOperand) {
    // "a > 5" alone is false; the missing name must still be reported, as the
    // tree evaluates both operands of AND.
    Probe q;
    ASSERT_EQ(q.ParseWhere(Hmi::TextVar("a > 5 AND missing = 1"), nullptr), 0u);
    qftest::Values v;
    v.set("a", Hmi::LongVar(1));
    EXPECT_EQ(verdictOn(q, v.map()), 0x802C9068u); // value not found
    EXPECT_TRUE(q.compiled());
}

TEST(CompiledPredicate, RowsAreReadByBoundIndexInTheirLanguage) {
    char const* names[] = {"n", "s", "l", "f"};
    Hmi::QF::DataSetHeader header(4);
    for (std::uint32_t i = 0; i < 4; ++i) {
        header.SetColumnValue(i, Hmi::TextVar(names[i]), i + 1, 0);
    }
    Hmi::CHmiQIPtr<Hmi::QF::IDataRow> row(new Hmi::QF::DataRow(Hmi::LongVar(1), 4));
    row->SetColumnValue(0, Hmi::LongVar(3));
    row->SetColumnValue(1, Hmi::TextVar("valve 7"));
    Hmi::LangText text;
    text.setText(1, "Pumpe");
    text.setText(2, "pump");
    row->SetColumnValue(2, Hmi::LangTextVar(text));
    row->SetColumnValue(3, Hmi::AnyTypeVar(Hmi::BitVar(false))); // held in a holder

    struct Case {
        char const* condition;
        std::uint32_t language;
        Hmi::Result expected;
    } const cases[] = {
        {"n = 3 AND s LIKE 'valve%' AND f = FALSE", 0, kTrue},
        {"l = 'pump'", 2, kTrue},
        {"l = 'pump'", 1, kFalse},
        {"l LIKE 'Pum%'", 1, kTrue},
        {"n > 3 OR s = 'valve 8'", 0, kFalse},
    };
    for (Case const& c : cases) {
        Probe q;
        Hmi::DynVar indexes;
        ASSERT_EQ(q.ParseQuery(Hmi::TextVar(std::string("SELECT * WHERE ") + c.condition), &header,
                               indexes),
                  0u)
            << c.condition;
        Hmi::Result const viaEntry = q.EvaluateRow(row, c.language);
        EXPECT_TRUE(q.compiled()) << c.condition;
        Hmi::QF::EvalContext ctx;
        ctx.row = row.get();
        ctx.languageId = c.language;
        EXPECT_EQ(viaEntry, c.expected) << c.condition;
        EXPECT_EQ(q.evaluateCondition(q.statement()->whereClause.get(), ctx), c.expected)
            << c.condition;
    }
}

} // namespace
