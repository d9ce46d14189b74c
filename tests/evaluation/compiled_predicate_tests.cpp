// The compiled form of a condition: which shapes get a program, and that the
// program's verdicts are the tree evaluator's, on value sets and bound rows,
// including the kinds it hands back to the tree.
#include <gtest/gtest.h>

#include <string>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "data_rows/data_row.h"
#include "data_rows/data_set_header.h"
#include "data_rows/row_store.h"
#include "eval_test_support.h"

namespace {

using Hmi::QF::QuerySelect;

constexpr Hmi::Result kTrue = 0;
constexpr Hmi::Result kFalse = 0x803C9066u;

// Shows whether the query got a program for its WHERE clause.
class Probe : public QuerySelect {
public:
    bool compiled() const { return whereReady() && whereProgram().ready(); }
    bool answersFromCells(Hmi::QF::CellSource const& cells, std::uint32_t language) const {
        return whereProgram().run(cells, language) != Hmi::QF::CompiledPredicate::Outcome::Unknown;
    }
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
        // TRUE and FALSE lead straight on; alone they decide without a cell.
        {"TRUE OR a > 100", kTrue},
        {"FALSE AND a > 5", kFalse},
        {"NOT TRUE OR a > 5", kTrue},
        {"a > 100 OR NOT FALSE", kTrue},
        {"(TRUE AND FALSE) OR (a = 6 AND TRUE)", kTrue},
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

// '%text%' finds each place of the text's first byte and compares the rest:
// matches at either end, after a false start, overlapping ones and texts
// shorter than the pattern.
TEST(CompiledPredicate, ContainsPatternsFindTheirTextAnywhere) {
    struct Case {
        char const* text;
        char const* pattern;
        Hmi::Result expected;
    } const cases[] = {
        {"pump 12 fault", "%pump%", kTrue},
        {"valve 3 pump", "%pump%", kTrue},
        {"pressure high", "%pump%", kFalse},
        {"pum", "%pump%", kFalse},
        {"", "%p%", kFalse},
        {"pump", "%pump%", kTrue},
        {"aaab", "%aab%", kTrue},
        {"pupup", "%pup%", kTrue},
        {"pupu", "%upu%", kTrue},
        {"xpupx", "%upu%", kFalse},
        {"Pump", "%pump%", kFalse}, // bytes as they are
        {"\xC3\x9C pump", "%pump%", kTrue},
        {"ab", "%b%", kTrue},
        {"ab", "%c%", kFalse},
    };
    for (Case const& c : cases) {
        Probe q;
        std::string const condition = std::string("s LIKE '") + c.pattern + "'";
        ASSERT_EQ(q.ParseWhere(Hmi::TextVar(condition), nullptr), 0u) << condition;
        qftest::Values v;
        v.set("s", Hmi::TextVar(c.text));
        EXPECT_EQ(verdictOn(q, v.map()), c.expected) << c.text << " " << c.pattern;
        EXPECT_TRUE(q.compiled()) << c.pattern;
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

// Conditions past the usual size: many leaves over a few columns, named in
// an order of their own, and the most distinct columns a program reads.
TEST(CompiledPredicate, LargeConditionsKeepTheTreesVerdicts) {
    // Ten groups of eight comparisons: 159 steps, while no chain is deep. In
    // each group only the first comparison can hold (column cN holds 100 + N);
    // in the last group it holds when lastHolds.
    auto groups = [](int count, bool lastHolds) {
        std::string text;
        for (int g = 0; g < count; ++g) {
            text += g == 0 ? "(" : " AND (";
            for (int i = 0; i < 8; ++i) {
                int const column = (g + i) % 5;
                bool const holds = i == 0 && (g < count - 1 || lastHolds);
                text += (i == 0 ? "c" : " OR c") + std::to_string(column) + " = " +
                        std::to_string((holds ? 100 : 150) + column);
            }
            text += ")";
        }
        return text;
    };
    auto columns = [](int count) {
        std::string text;
        for (int i = count - 1; i >= 0; --i) {
            text += (i == count - 1 ? "k" : " OR k") + std::to_string(i) + " = 1";
        }
        return text;
    };
    struct Case {
        std::string condition;
        bool compiled;
        Hmi::Result expected;
    } const cases[] = {
        {groups(10, true), true, kTrue},
        {groups(10, false), true, kFalse},
        {columns(64), true, kTrue},
        {columns(65), false, kTrue},
    };
    qftest::Values v;
    for (int i = 0; i < 5; ++i) {
        v.set(("c" + std::to_string(i)).c_str(), Hmi::LongVar(100 + i));
    }
    for (int i = 0; i < 65; ++i) {
        v.set(("k" + std::to_string(i)).c_str(), Hmi::LongVar(i == 0 ? 1 : 0));
    }
    for (Case const& c : cases) {
        Probe q;
        ASSERT_EQ(q.ParseWhere(Hmi::TextVar(c.condition), nullptr), 0u) << c.condition;
        EXPECT_EQ(verdictOn(q, v.map()), c.expected) << c.condition;
        EXPECT_EQ(q.compiled(), c.compiled) << c.condition;
    }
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
        // Columns named out of their bound order are still read as named.
        {"f = FALSE AND s LIKE 'valve%' AND n = 3", 0, kTrue},
        {"l = 'pump' AND n = 3 AND f = TRUE", 2, kFalse},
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

// Rows stored packed, read once through the record's typed cells and once
// as a row object by the tree: codes must agree on every row, for every
// condition, in every language. The rows mix kinds in one column, leave
// cells without a value (inside the shape and past its end), and hold
// multilingual texts, holders, NaN, -0 and a kind the program never reads.
TEST(CompiledPredicate, RecordCellsGiveTheVerdictsOfTheRowObject) {
    char const* names[] = {"a", "s", "x", "l", "u"};
    Hmi::QF::DataSetHeader header(5);
    for (std::uint32_t i = 0; i < 5; ++i) {
        header.SetColumnValue(i, Hmi::TextVar(names[i]), i + 1, 0);
    }
    Hmi::LangText lang;
    lang.setText(1, "Pumpe");
    lang.setText(2, "pump");
    double const nan = std::numeric_limits<double>::quiet_NaN();
    using Cells = std::vector<std::shared_ptr<Hmi::Variable>>;
    auto v = [](auto value) { return std::make_shared<decltype(value)>(value); };
    std::vector<Cells> const rows = {
        {v(Hmi::LongVar(6)), v(Hmi::TextVar("the pump")), v(Hmi::FloatVar(2.5)),
         v(Hmi::LangTextVar(lang)), v(Hmi::BitVar(true))},
        {nullptr, v(Hmi::TextVar("")), v(Hmi::FloatVar(nan)),
         v(Hmi::AnyTypeVar(Hmi::TextVar("pump"))), v(Hmi::LongVar(1))},
        {v(Hmi::TextVar("7")), v(Hmi::LongVar(5)), v(Hmi::LongVar(3)), v(Hmi::AnyTypeVar()),
         v(Hmi::UShortVar(1))},
        {v(Hmi::BitVar(false)),
         v(Hmi::TextVar("\xC3\x9C"
                        "ber pump")),
         v(Hmi::FloatVar(-0.0))},
        {v(Hmi::TimeVar(1600000000, 5)), v(Hmi::TextVar("the pumps")), nullptr,
         v(Hmi::TextVar("pump")), v(Hmi::RealVar(1.5f))},
        {v(Hmi::LongVar(6)), v(Hmi::TextVar("the pump")), v(Hmi::FloatVar(0.5)),
         v(Hmi::TextVar("Pumpe")), v(Hmi::BitVar(false))},
    };
    char const* const conditions[] = {
        "a > 5",
        "a = '7' OR a IS NULL",
        "a <> 1 AND a IS NOT NULL",
        "NOT (a = 6) OR s = ''",
        "a >= 2020-01-01T00:00:00Z",
        "s LIKE '%pump%' AND s LIKE 'the%'",
        "s LIKE '_he pump' OR s NOT LIKE '%'",
        "s LIKE '\xC3\x9C%' OR s LIKE '%pump'",
        "'the pump' LIKE s",
        "s < 'the q' AND s >= ''",
        "x <> 2.5 OR x < 3.0",
        "x >= -1.5 AND x <= 0.0",
        "x < 3.0 AND a > 5", // reads a column before the one read last
        "l = 'pump' XOR l LIKE 'Pum%'",
        "l IS NULL OR u IS NULL",
        "u = TRUE",
        "u = 1 OR u > 0",
        "u <> 0 AND (a > 5 OR s = 'the pump')",
    };
    std::vector<std::unique_ptr<Probe>> queries;
    for (char const* condition : conditions) {
        queries.push_back(std::make_unique<Probe>());
        Hmi::DynVar indexes;
        ASSERT_EQ(queries.back()->ParseQuery(
                      Hmi::TextVar(std::string("SELECT * WHERE ") + condition), &header, indexes),
                  0u)
            << condition;
    }
    Hmi::QF::storage::RowStore store;
    std::vector<Hmi::QF::storage::Record const*> records;
    std::vector<Hmi::CHmiQIPtr<Hmi::QF::IDataRow>> objects;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        Hmi::LongVar const key(std::int64_t(r) + 1);
        Hmi::CHmiQIPtr<Hmi::QF::DataRow> row(
            new Hmi::QF::DataRow(key, std::uint32_t(rows[r].size())));
        for (std::uint32_t i = 0; i < rows[r].size(); ++i) {
            if (rows[r][i] != nullptr) {
                ASSERT_EQ(row->SetColumnValue(i, *rows[r][i]), 0u);
            }
        }
        store.encode(*row, row->GetColumnCount());
        records.push_back(store.put(key, nullptr));
        objects.emplace_back(row.get());
    }
    // One view for all rows and queries, twice over: what it remembers of
    // one row's layout or one query must never answer for another.
    Hmi::QF::storage::RecordRowView view(store.codec());
    std::size_t answeredByCells = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            Hmi::LongVar const key(std::int64_t(r) + 1);
            for (std::uint32_t language = 1; language <= 2; ++language) {
                view.load(records[r], key);
                for (std::size_t c = 0; c < queries.size(); ++c) {
                    Probe& q = *queries[c];
                    Hmi::Result const viaCells = q.EvaluateCells(view, &view, language);
                    Hmi::QF::EvalContext ctx;
                    ctx.row = objects[r].get();
                    ctx.languageId = language;
                    EXPECT_EQ(qftest::hex(viaCells), qftest::hex(q.evaluateCondition(
                                                         q.statement()->whereClause.get(), ctx)))
                        << conditions[c] << " on row " << r << ", language " << language;
                    EXPECT_EQ(viaCells, q.EvaluateRow(objects[r].get(), language));
                    // The batch read's run, with the view's reads inline.
                    EXPECT_EQ(viaCells, q.evaluateCellsOf(view, &view, language))
                        << conditions[c] << " on row " << r << ", language " << language;
                    answeredByCells += q.answersFromCells(view, language) ? 1 : 0;
                }
            }
        }
    }
    // Most cases are the program's own: the comparison above is not only
    // the tree against itself.
    EXPECT_GT(answeredByCells, rows.size() * queries.size());
}

} // namespace
