// Typed cells of the cache's row objects: every condition gets the code that
// the tree gives on the row through IDataRow, for rows made by hand, rows
// made from records (which carry their record's layout) and such rows once a
// column gained or lost its kind, all read through one source that
// remembers the layouts it checked.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "data_rows/data_row.h"
#include "data_rows/data_set_header.h"
#include "data_rows/row_cells.h"
#include "data_rows/row_store.h"
#include "evaluation/query_select.h"
#include "host/values.h"
#include "qftest/result_text.h"
#include "support/trace_environment.h"

namespace {

using Hmi::CHmiQIPtr;
using Hmi::QF::DataRow;

::testing::Environment* const kTraces =
    qftest::addTraceEnvironment([](Hmi::TraceMessage const&) {}, {{"QuerySelect", 3}});

// Shows whether the program, not the tree, answered on a cell source.
class Probe : public Hmi::QF::QuerySelect {
public:
    bool answersFromCells(Hmi::QF::CellSource const& cells, std::uint32_t language) const {
        return whereProgram().run(cells, language) != Hmi::QF::CompiledPredicate::Outcome::Unknown;
    }
};

using Values = std::vector<std::shared_ptr<Hmi::Variable>>;

template <class T> std::shared_ptr<Hmi::Variable> v(T value) {
    return std::make_shared<T>(std::move(value));
}

CHmiQIPtr<DataRow> handMade(Hmi::Variable const& key, Values const& values) {
    CHmiQIPtr<DataRow> row(new DataRow(key, std::uint32_t(values.size())));
    for (std::uint32_t i = 0; i < values.size(); ++i) {
        if (values[i] != nullptr) {
            EXPECT_EQ(row->SetColumnValue(i, *values[i]), 0u);
        }
    }
    return row;
}

TEST(DataRowCells, GiveTheVerdictsOfTheRowObject) {
    char const* names[] = {"a", "s", "x", "l"};
    Hmi::QF::DataSetHeader header(4);
    for (std::uint32_t i = 0; i < 4; ++i) {
        header.SetColumnValue(i, Hmi::TextVar(names[i]), i + 1, 0);
    }
    Hmi::LangText lang;
    lang.setText(1, "Pumpe");
    lang.setText(2, "pump");
    double const nan = std::numeric_limits<double>::quiet_NaN();
    // Rows 0 and 1 share a layout, as do 2 and 3: their objects made from
    // records are checked once per layout and query.
    std::vector<Values> const rows = {
        {v(Hmi::LongVar(6)), v(Hmi::TextVar("the pump")), v(Hmi::FloatVar(2.5)), nullptr},
        {v(Hmi::LongVar(1)), v(Hmi::TextVar("")), v(Hmi::FloatVar(nan)), nullptr},
        {v(Hmi::TextVar("7")), v(Hmi::LongVar(5)), v(Hmi::TimeVar(1600000000, 5)),
         v(Hmi::LangTextVar(lang))},
        {v(Hmi::TextVar("x")), v(Hmi::LongVar(0)), v(Hmi::TimeVar(0, 0)),
         v(Hmi::AnyTypeVar(Hmi::TextVar("pump")))},
        {v(Hmi::BitVar(true)), nullptr, v(Hmi::FloatVar(-0.0)), v(Hmi::UShortVar(1))},
    };
    char const* const conditions[] = {
        "a > 5",
        "a = '7' OR a IS NULL",
        "s LIKE '%pump%' OR s = 5",
        "x >= -1.5 AND x <= 2.5",
        "x >= 2020-01-01T00:00:00Z",
        "l = 'pump' XOR l IS NULL",
        "l LIKE 'Pum%' AND a <> 0",
        "x < 3.0 AND a > 5", // reads a column before the one read last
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

    // After each row's object made from its record come, where a change is
    // listed for the row, a copy of it whose columns then change kind (and
    // that copy's clone): they must not pass for their record's layout,
    // which the source has just checked.
    using Change = void (*)(DataRow&);
    Change const changes[] = {
        [](DataRow& row) { EXPECT_EQ(row.SetColumnValue(3, Hmi::UShortVar(1)), 0u); },
        [](DataRow& row) {
            EXPECT_EQ(row.ClearColumnValue(0), 0u);
            EXPECT_EQ(row.SetColumnValue(0, Hmi::TextVar("7")), 0u);
        },
        [](DataRow& row) { EXPECT_EQ(row.ClearColumnValue(2), 0u); },
        nullptr,
        nullptr,
    };
    Hmi::QF::storage::RowStore store;
    std::vector<CHmiQIPtr<DataRow>> objects;
    std::vector<std::string> what;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        Hmi::LongVar const key(std::int64_t(r) + 1);
        std::string const name = "row " + std::to_string(r);
        CHmiQIPtr<DataRow> const made = handMade(key, rows[r]);
        store.encode(*made, made->GetColumnCount());
        Hmi::QF::storage::Record const* const record = store.put(key, nullptr);
        CHmiQIPtr<DataRow> const copy = store.copyOf(record, key);
        ASSERT_NE(copy->layout(), nullptr);
        objects.insert(objects.end(), {made, copy});
        what.insert(what.end(), {name + " made by hand", name + " from its record"});
        if (changes[r] != nullptr) {
            CHmiQIPtr<DataRow> const changed = store.copyOf(record, key);
            changes[r](*changed);
            CHmiQIPtr<Hmi::QF::IDataRow> clone;
            ASSERT_EQ(changed->GetClone(&clone), 0u);
            objects.insert(objects.end(), {changed, static_cast<DataRow*>(clone.get())});
            what.insert(what.end(), {name + " changed", name + " changed, cloned"});
        }
    }

    Hmi::QF::storage::DataRowCells cells;
    std::size_t answeredByCells = 0;
    // Query after query, as a subscription reads its changes.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t c = 0; c < queries.size(); ++c) {
            for (std::uint32_t language = 1; language <= 2; ++language) {
                for (std::size_t o = 0; o < objects.size(); ++o) {
                    Probe& q = *queries[c];
                    cells.bind(*objects[o]);
                    Hmi::Result const viaCells = q.EvaluateCells(cells, objects[o].get(), language);
                    Hmi::QF::EvalContext ctx;
                    ctx.row = objects[o].get();
                    ctx.languageId = language;
                    EXPECT_EQ(qftest::hex(viaCells), qftest::hex(q.evaluateCondition(
                                                         q.statement()->whereClause.get(), ctx)))
                        << conditions[c] << " on " << what[o] << ", language " << language;
                    answeredByCells += q.answersFromCells(cells, language) ? 1 : 0;
                }
            }
        }
    }
    // Most cases are the program's own, so the comparison is not the tree's
    // with itself.
    EXPECT_GT(answeredByCells, objects.size() * queries.size());
}

} // namespace
