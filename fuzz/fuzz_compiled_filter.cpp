// Differential fuzz target for compiled conditions: a random condition over five
// columns, made mostly of the shapes the compiled program covers (comparisons
// and LIKE of a column with a literal, NULL tests, AND, OR, XOR, NOT) with
// others mixed in, evaluated on random values of every kind, on a value set
// and on a bound data row (also packed, and as the typed cells of row
// objects). Each evaluation runs once through the query's own entry (the
// compiled program, falling back to the tree) and once through the tree
// evaluator alone; any difference in the verdict or failure code, or in the
// traces written, aborts.
#include "qftest/fuzz_values.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "data_rows/data_row.h"
#include "data_rows/data_set_header.h"
#include "data_rows/row_cells.h"
#include "data_rows/row_store.h"
#include "evaluation/query_select.h"
#include "host/trace.h"
#include "plugin_core/trace_channels.h"
#include "qftest/traces.h"

namespace {

char const* const kColumns[] = {"a", "b", "c", "d", "e"};
constexpr std::uint32_t kColumnCount = 5;

void setUpTraces() {
    static bool const done = [] {
        Hmi::TraceControl::setSink(
            [](Hmi::TraceMessage const& m) { qftest::TraceLog::instance().add(m); });
        Hmi::TraceControl::configure("QuerySelect", 7);
        Hmi::QF::TraceChannels::setUp();
        return true;
    }();
    (void)done;
}

std::string literal(FuzzedDataProvider& in) {
    static char const* const fixed[] = {"0",       "1",
                                        "-1",      "2.5",
                                        "-0.0",    "'abc'",
                                        "''",      "'a%'",
                                        "'%b%'",   "'_b_'",
                                        "'%'",     "TRUE",
                                        "FALSE",   "2020-01-01T00:00:00Z",
                                        "<1.2.3>", "{00000000-0000-4000-8000-000000000001}",
                                        "LREAL"};
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return std::to_string(qftest::pickInt(in));
    case 1: {
        std::string text = "'";
        for (char const c : qftest::pickText(in)) {
            text += c == '\'' ? std::string("''") : std::string(1, c);
        }
        return text + "'";
    }
    default:
        return fixed[in.ConsumeIntegralInRange<std::size_t>(0, std::size(fixed) - 1)];
    }
}

std::string column(FuzzedDataProvider& in) {
    return kColumns[in.ConsumeIntegralInRange<std::uint32_t>(0, kColumnCount - 1)];
}

std::string condition(FuzzedDataProvider& in, int depth) {
    static char const* const comparisons[] = {" = ", " <> ", " < ", " > ", " <= ", " >= "};
    static char const* const joins[] = {" AND ", " OR ", " XOR "};
    int const pick = in.ConsumeIntegralInRange(0, depth > 0 ? 9 : 4);
    switch (pick) {
    case 0:
    case 1: {
        std::string const op = comparisons[in.ConsumeIntegralInRange(0, 5)];
        return in.ConsumeBool() ? column(in) + op + literal(in) : literal(in) + op + column(in);
    }
    case 2: {
        std::string const op = in.ConsumeBool() ? " LIKE " : " NOT LIKE ";
        return in.ConsumeBool() ? column(in) + op + literal(in) : literal(in) + op + column(in);
    }
    case 3:
        return column(in) + (in.ConsumeBool() ? " IS NULL" : " IS NOT NULL");
    case 4:
        // Shapes left to the tree: two columns, arithmetic, lists, a bare column.
        switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0:
            return column(in) + " = " + column(in);
        case 1:
            return column(in) + " + 1 > " + literal(in);
        case 2:
            return column(in) + " IN (" + literal(in) + ", " + literal(in) + ")";
        case 3:
            return column(in);
        default:
            return in.ConsumeBool() ? "TRUE" : "FALSE";
        }
    case 5:
        return "NOT (" + condition(in, depth - 1) + ")";
    default:
        return "(" + condition(in, depth - 1) + ")" + joins[in.ConsumeIntegralInRange(0, 2)] + "(" +
               condition(in, depth - 1) + ")";
    }
}

// A value of any kind, sometimes wrapped in a holder (empty or not).
std::unique_ptr<Hmi::Variable> value(FuzzedDataProvider& in) {
    auto v = qftest::makeValue(in);
    if (in.ConsumeIntegralInRange(0, 7) == 0) {
        auto held = std::make_unique<Hmi::AnyTypeVar>();
        if (v != nullptr) {
            held->assign(*v);
        }
        return held;
    }
    return v;
}

struct Outcome {
    Hmi::Result code;
    std::vector<std::string> written;
};

template <class Evaluate> Outcome observe(Evaluate&& evaluate) {
    qftest::TraceLog::instance().take();
    Hmi::Result const code = evaluate();
    return {code, qftest::TraceLog::instance().take()};
}

void requireSame(Outcome const& compiled, Outcome const& tree) {
    if (compiled.code != tree.code || compiled.written != tree.written) {
        std::abort();
    }
}

void onValueSet(std::string const& text, FuzzedDataProvider& in) {
    Hmi::QF::QuerySelect query;
    if (Hmi::failed(query.ParseWhere(Hmi::TextVar(text), nullptr))) {
        return;
    }
    Hmi::MappingVar values;
    for (char const* name : kColumns) {
        if (in.ConsumeIntegralInRange(0, 5) != 0) { // some names stay out of the set
            auto v = value(in);
            values.setAt(Hmi::TextVar(name), v.get());
        }
    }
    Hmi::QF::EvalContext ctx;
    ctx.values = &values;
    for (int round = 0; round < 2; ++round) { // the second with the name hints set
        Outcome const compiled = observe([&] { return query.EvaluateWhere(values); });
        Outcome const tree = observe(
            [&] { return query.evaluateCondition(query.statement()->whereClause.get(), ctx); });
        requireSame(compiled, tree);
    }
}

void onRow(std::string const& text, FuzzedDataProvider& in) {
    Hmi::QF::DataSetHeader header(kColumnCount);
    for (std::uint32_t i = 0; i < kColumnCount; ++i) {
        header.SetColumnValue(i, Hmi::TextVar(kColumns[i]), i + 1, 0);
    }
    Hmi::QF::QuerySelect query;
    Hmi::DynVar indexes;
    if (Hmi::failed(query.ParseQuery(Hmi::TextVar("SELECT * WHERE " + text), &header, indexes))) {
        return;
    }
    Hmi::CHmiQIPtr<Hmi::QF::IDataRow> row(new Hmi::QF::DataRow(Hmi::LongVar(1), kColumnCount));
    for (std::uint32_t i = 0; i < kColumnCount; ++i) {
        if (auto v = value(in)) {
            row->SetColumnValue(i, *v);
        }
    }
    Hmi::QF::EvalContext ctx;
    ctx.row = row.get();
    ctx.languageId = in.ConsumeIntegralInRange<std::uint32_t>(0, 3);
    Outcome const compiled = observe([&] { return query.EvaluateRow(row.get(), ctx.languageId); });
    Outcome const tree =
        observe([&] { return query.evaluateCondition(query.statement()->whereClause.get(), ctx); });
    requireSame(compiled, tree);

    // The same row packed, read as the batch read does: typed cells, and the
    // record's row view for the tree.
    Hmi::QF::storage::RowStore store;
    store.encode(*row, kColumnCount);
    Hmi::LongVar const key(1);
    Hmi::QF::storage::Record const* const record = store.put(key, nullptr);
    Hmi::QF::storage::RecordRowView view(store.codec());
    // A second row without one of the columns: another layout when it had a value.
    Hmi::CHmiQIPtr<Hmi::QF::IDataRow> other(new Hmi::QF::DataRow(Hmi::LongVar(2), kColumnCount));
    std::uint32_t const dropped = in.ConsumeIntegralInRange<std::uint32_t>(0, kColumnCount - 1);
    for (std::uint32_t i = 0; i < kColumnCount; ++i) {
        if (i != dropped && row->GetColumnValue(i) != nullptr) {
            other->SetColumnValue(i, *row->GetColumnValue(i));
        }
    }
    Hmi::QF::EvalContext otherCtx = ctx;
    otherCtx.row = other.get();
    Outcome const otherTree = observe(
        [&] { return query.evaluateCondition(query.statement()->whereClause.get(), otherCtx); });
    store.encode(*other, kColumnCount);
    Hmi::LongVar const otherKey(2);
    Hmi::QF::storage::Record const* const otherRecord = store.put(otherKey, nullptr);
    // The batch entry over rows of both layouts in a fuzzed order: each row's
    // verdict and traces are its tree's.
    std::uint32_t const order = in.ConsumeIntegral<std::uint32_t>();
    auto const isOther = [&](std::size_t i) { return ((order >> i) & 1u) != 0; };
    std::size_t seen = 0;
    qftest::TraceLog::instance().take();
    query.evaluateRowsOf(
        view, &view, ctx.languageId, 0, 8,
        [&](std::size_t i) {
            isOther(i) ? view.load(otherRecord, otherKey) : view.load(record, key);
        },
        [&](std::size_t i, Hmi::Result code) {
            requireSame({code, qftest::TraceLog::instance().take()}, isOther(i) ? otherTree : tree);
            ++seen;
        });
    if (seen != 8) {
        std::abort();
    }
    for (int round = 0; round < 2; ++round) { // the second with the layout remembered
        view.load(record, key);
        Outcome const cells =
            observe([&] { return query.EvaluateCells(view, &view, ctx.languageId); });
        requireSame(cells, tree);
        // The batch read's own run: the view's type known, its reads inline.
        Outcome const inlined =
            observe([&] { return query.evaluateCellsOf(view, &view, ctx.languageId); });
        requireSame(inlined, tree);
    }

    // The row objects as a subscriber reads them: typed cells of the row
    // made by hand, of the one made from the record (which carries its
    // layout), and of that one once a column is set afresh, all through one
    // source, as the rows of changes follow each other.
    Hmi::QF::storage::DataRowCells rowCells;
    auto const onCells = [&](Hmi::QF::DataRow& object) {
        Hmi::QF::EvalContext objectCtx = ctx;
        objectCtx.row = &object;
        Outcome const objectTree = observe([&] {
            return query.evaluateCondition(query.statement()->whereClause.get(), objectCtx);
        });
        rowCells.bind(object);
        requireSame(observe([&] { return query.EvaluateCells(rowCells, &object, ctx.languageId); }),
                    objectTree);
    };
    onCells(static_cast<Hmi::QF::DataRow&>(*row));
    Hmi::CHmiQIPtr<Hmi::QF::DataRow> const copy = store.copyOf(record, key);
    onCells(*copy);
    onCells(*copy);
    std::uint32_t const changed = in.ConsumeIntegralInRange<std::uint32_t>(0, kColumnCount - 1);
    if (in.ConsumeBool()) {
        copy->ClearColumnValue(changed);
    }
    if (auto v = value(in)) {
        copy->SetColumnValue(changed, *v); // refused for another kind than the one held
    }
    onCells(*copy);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    setUpTraces();
    FuzzedDataProvider in(data, size);
    std::string const text = condition(in, 4);
    if (in.ConsumeBool()) {
        onValueSet(text, in);
    } else {
        onRow(text, in);
    }
    return 0;
}
