// The query select component: its interface table, and that each slot of
// IQuerySelect reaches the same operation of the embedded query. Every
// operation is run on the component's view and on a bare QuerySelect given
// the same calls, and the two must answer alike.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "data_rows/data_row.h"
#include "data_rows/data_set_header.h"
#include "evaluation/query_select.h"
#include "interfaces/ids.h"
#include "interfaces/query_engine.h"
#include "interfaces/query_expression.h"
#include "interfaces/query_select.h"
#include "query_components/components_support.h"
#include "query_components/query_select_component.h"

namespace {

using Hmi::CHmiQIPtr;
using Hmi::QF::IQuerySelect;
using Hmi::QF::QuerySelect;
using Hmi::QF::QuerySelectComponent;
using qftest::hex;
using qftest::longs;
using qftest::RecordingProvider;
using qftest::textList;
using qftest::toStrings;

// The brackets keep item borders visible: two items a and b give "[a][b]", one empty item gives
// "[]" and an empty list gives nothing.
std::string list(Hmi::DynVar const& d) {
    std::string out;
    for (std::string const& s : toStrings(d)) {
        out += "[" + s + "]";
    }
    return out;
}

std::string exprText(Hmi::QF::IQueryExpression* e) {
    return e == nullptr ? "null" : e->GetDisplayText().value().toStdString();
}

// A missing list reads "null" and an empty one reads as an empty text, so the two cannot be
// mistaken for each other in a comparison.
std::string exprsText(Hmi::QF::IQueryExpressions* e) {
    if (e == nullptr) {
        return "null";
    }
    std::string out;
    for (std::uint64_t i = 0; i < e->GetCount().value(); ++i) {
        out += "[" + exprText(e->GetAt(Hmi::ULongVar(i))) + "]";
    }
    return out;
}

// A two-column header (a, b) and rows over it.
struct Table {
    Table() : header(new Hmi::QF::DataSetHeader(2)) {
        header->SetColumnValue(0, Hmi::TextVar("a"), 1, 0);
        header->SetColumnValue(1, Hmi::TextVar("b"), 2, 0);
    }
    // The row takes its two values in the order of the header's columns, a at index 0 and b at
    // index 1.
    CHmiQIPtr<Hmi::QF::IDataRow> row(std::int64_t a, std::int64_t b) {
        CHmiQIPtr<Hmi::QF::IDataRow> r(new Hmi::QF::DataRow(Hmi::LongVar(a), 2));
        r->SetColumnValue(0, Hmi::LongVar(a));
        r->SetColumnValue(1, Hmi::LongVar(b));
        return r;
    }
    CHmiQIPtr<Hmi::QF::IDataColumns> header;
};

// One line per slot 4 to 25, each the code and what the operation gave.
template <class Q> std::vector<std::string> runAll(Q& q, RecordingProvider& provider, Table& t) {
    // Q is either the interface or the plain query class, so both go through the very same calls.
    // The output variables below are shared between calls: one that leaves its output alone shows
    // the value from an earlier call, which must then happen on both sides.
    std::vector<std::string> out;
    Hmi::DynVar d;
    Hmi::TextVar text;
    Hmi::QF::IQueryExpressions* many = nullptr;
    Hmi::QF::IQueryExpression* one = nullptr;
    // Runs the call first, then describes what it left behind.
    auto add = [&out](char const* slot, Hmi::Result r, std::string const& what = {}) {
        out.push_back(std::string(slot) + " " + hex(r) + " " + what);
    };
    Hmi::Result r = q.SetValueProvider(&provider);
    add("SetValueProvider", r);
    // The result is stored before add is called. Written as one expression, list(d) might be
    // evaluated before the call that fills d, because C++ leaves the order of arguments open.
    r = q.GetVarNames(d);
    add("GetVarNames", r, list(d));
    add("EvaluateWhere", q.EvaluateWhere(longs({{"a", 2}, {"b", 1}})));
    // The values lack a, so this records how a condition on a missing name is answered.
    add("EvaluateWhere(missing)", q.EvaluateWhere(longs({{"b", 1}})));
    r = q.EvaluateSelect(longs({{"a", 2}, {"b", 1}}), d);
    add("EvaluateSelect", r, list(d));
    Hmi::DynVar tuples;
    // Builds the tuples (3, 7), (1, 9) and (2, 8), deliberately unsorted in both columns.
    for (std::int64_t i : {3, 1, 2}) {
        Hmi::DynVar tuple;
        tuple.append(Hmi::LongVar(i));
        tuple.append(Hmi::LongVar(10 - i));
        tuples.append(tuple);
    }
    r = q.SelectFromTuples(textList({"a", "b"}), tuples, d);
    add("SelectFromTuples", r, list(d));
    r = q.SelectFromProvider(textList({"a", "b"}), nullptr, d);
    add("SelectFromProvider", r, list(d));
    r = q.GetQueryString(text, true, false);
    add("GetQueryString", r, text.value().toStdString());
    r = q.GetSelectList(d, false);
    add("GetSelectList", r, list(d));
    r = q.GetTableNames(d);
    add("GetTableNames", r, list(d));
    r = q.GetWhereClause(text, false, "\"", "\"");
    add("GetWhereClause", r, text.value().toStdString());
    r = q.GetOrderBy(d, true);
    add("GetOrderBy", r, list(d));
    r = q.GetSelectExpressions(&many);
    add("GetSelectExpressions", r, exprsText(many));
    r = q.GetWhereExpression(&one);
    add("GetWhereExpression", r, exprText(one));
    r = q.GetOrderByExpressions(&many);
    add("GetOrderByExpressions", r, exprsText(many));
    r = q.GetGroupByExpressions(&many);
    add("GetGroupByExpressions", r, exprsText(many));
    r = q.GetHavingExpression(&one);
    add("GetHavingExpression", r, exprText(one));
    // Binding comes last: it changes the tree that the texts above show.
    Hmi::DynVar indexes;
    Hmi::TextVar const bound("SELECT b WHERE a > 1 ORDER BY b");
    // The call without a header comes first, so its answer is recorded before the binding that the
    // row calls below depend on.
    r = q.ParseQuery(bound, nullptr, indexes);
    add("ParseQuery(null)", r, list(indexes));
    r = q.ParseQuery(bound, t.header.get(), indexes);
    add("ParseQuery", r, list(indexes));
    // The bound condition is a > 1: the row with a = 2 meets it and the one with a = 0 does not.
    add("EvaluateRow", q.EvaluateRow(t.row(2, 1).get(), 0));
    add("EvaluateRow(no match)", q.EvaluateRow(t.row(0, 1).get(), 0));
    // A starting value that shows up in the recorded line if CompareRows does not write its
    // output.
    std::int32_t order = 7;
    // The rows agree in a and differ in b, 5 against 3, and b is the column the bound query orders
    // by.
    r = q.CompareRows(t.row(1, 5).get(), t.row(1, 3).get(), 0, order);
    add("CompareRows", r, std::to_string(order));
    // Brings its own statement: a = 4 passes a > 0 and gives 8. ParseWhere then replaces that
    // statement, and the last GetQueryString shows what is left.
    r = q.ParseAndEvaluate(Hmi::TextVar("SELECT a * 2 WHERE a > 0"), longs({{"a", 4}}), d);
    add("ParseAndEvaluate", r, list(d));
    add("ParseWhere", q.ParseWhere(Hmi::TextVar("a < 3"), nullptr));
    r = q.GetQueryString(text, false, false);
    add("GetQueryString", r, text.value().toStdString());
    // Detaches the provider once the recording is done; this result is not part of the comparison.
    q.SetValueProvider(nullptr);
    return out;
}

// A new component, held through its IHmiUnknown.
CHmiQIPtr<Hmi::IHmiUnknown> makeComponent() {
    // The cast settles which interface of the component is used to reach IHmiUnknown.
    return CHmiQIPtr<Hmi::IHmiUnknown>(
        static_cast<Hmi::IHmiComponent*>(new QuerySelectComponent(Hmi::TextVar("qs"))));
}

// The same preparation is written twice, once for each static type, and the two must stay
// identical or the comparison means nothing.
struct Scenario {
    char const* name;
    std::function<void(IQuerySelect&)> onView;
    std::function<void(QuerySelect&)> onQuery;
};

TEST(SelectComponent, EverySlotAnswersAsTheEmbeddedQuery) {
    // One statement with an alias, a computed column, two conditions and a descending sort key, so
    // that most of the getters have something to show.
    char const* const statement =
        "SELECT a, b AS bee, a + b FROM t WHERE a > 1 AND b < 5 ORDER BY b DESC, a";
    Hmi::MappingVar const nameMap = qftest::texts({{"a", "x"}});
    std::vector<Scenario> const scenarios = {
        {"unparsed", [](IQuerySelect&) {}, [](QuerySelect&) {}},
        {"parsed", [&](IQuerySelect& q) { q.Parse(Hmi::TextVar(statement), nullptr); },
         [&](QuerySelect& q) { q.Parse(Hmi::TextVar(statement), nullptr); }},
        {"name map", [&](IQuerySelect& q) { q.Parse(Hmi::TextVar(statement), &nameMap); },
         [&](QuerySelect& q) { q.Parse(Hmi::TextVar(statement), &nameMap); }},
        {"group by",
         [](IQuerySelect& q) {
             q.Parse(Hmi::TextVar("SELECT a FROM t GROUP BY a HAVING a > 1"), nullptr);
         },
         [](QuerySelect& q) {
             q.Parse(Hmi::TextVar("SELECT a FROM t GROUP BY a HAVING a > 1"), nullptr);
         }},
        {"where only", [](IQuerySelect& q) { q.ParseWhere(Hmi::TextVar("b = 1"), nullptr); },
         [](QuerySelect& q) { q.ParseWhere(Hmi::TextVar("b = 1"), nullptr); }},
    };
    for (Scenario const& s : scenarios) {
        SCOPED_TRACE(s.name);
        Table table;
        // Each side gets a provider of its own, so the requests are logged separately. Both have
        // the same name, which keeps the results comparable.
        RecordingProvider viewProvider("p");
        RecordingProvider queryProvider("p");
        CHmiQIPtr<IQuerySelect> view;
        {
            // The component pointer ends with this block, leaving view as the only holder.
            // Resetting view further down therefore destroys the component.
            CHmiQIPtr<Hmi::IHmiUnknown> const component = makeComponent();
            ASSERT_EQ(view.QueryFrom(component.get(), Hmi::QF::IID_IQuerySelect), 0u);
        }
        QuerySelect reference;
        s.onView(*view);
        s.onQuery(reference);
        std::vector<std::string> const got = runAll(*view, viewProvider, table);
        std::vector<std::string> const expected = runAll(reference, queryProvider, table);
        EXPECT_EQ(got, expected);
        // Equal answers are not enough: both sides must also have asked their provider for the
        // same things in the same order.
        EXPECT_EQ(viewProvider.asked, queryProvider.asked);
        view = nullptr; // destroys the component: its query lets the provider go
        EXPECT_EQ(viewProvider.RefCount(), 0u);
    }
}

TEST(SelectComponent, NewComponentIsUnparsedAndLaterParsesReplaceEarlierOnes) {
    CHmiQIPtr<IQuerySelect> view;
    CHmiQIPtr<Hmi::IHmiUnknown> const component = makeComponent();
    ASSERT_EQ(view.QueryFrom(component.get(), Hmi::QF::IID_IQuerySelect), 0u);
    EXPECT_EQ(hex(view->EvaluateWhere(Hmi::MappingVar())), "0x802C9065");
    // An unparsed query reports a different code for rows, 0x803C9065, than for values,
    // 0x802C9065.
    EXPECT_EQ(hex(view->EvaluateRow(nullptr, 0)), "0x803C9065");

    ASSERT_EQ(view->Parse(Hmi::TextVar("SELECT c FROM t WHERE c = 1"), nullptr), 0u);
    Hmi::QF::IQueryExpression* where = nullptr;
    ASSERT_EQ(view->GetWhereExpression(&where), 0u);
    // Holds the expression across the next parse, so that it can still be asked afterwards.
    CHmiQIPtr<Hmi::QF::IQueryExpression> kept(where);
    ASSERT_EQ(view->ParseWhere(Hmi::TextVar("d > 2"), nullptr), 0u);
    Hmi::DynVar names;
    EXPECT_EQ(view->GetVarNames(names), 0u);
    // Only d is left; c from the first statement must not linger in the list of names.
    EXPECT_EQ(toStrings(names), (std::vector<std::string>{"d"}));
    EXPECT_EQ(view->EvaluateWhere(longs({{"d", 3}})), 0u);
    EXPECT_EQ(kept->GetExpressionType(), 8u); // the first query's view is detached
}

TEST(SelectComponent, InterfaceTable) {
    CHmiQIPtr<Hmi::IHmiUnknown> const component = makeComponent();
    // Starts as a non-null dummy, so the check for null proves that a refused query clears the
    // output.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(component->QueryInterface(Hmi::QF::IID_IQueryEngine, &out), 0x80000009u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(component->QueryInterface(Hmi::QF::IID_IQuerySelect, nullptr), 0x80000006u);
    // Together with component, the two pointers made here bring the count to three, which is why
    // the AddRef below answers 4.
    CHmiQIPtr<IQuerySelect> view(component.get(), Hmi::QF::IID_IQuerySelect);
    CHmiQIPtr<Hmi::IHmiComponent> asComponent(component.get(), Hmi::IID_IHmiComponent);
    ASSERT_NE(view.get(), nullptr);
    ASSERT_NE(asComponent.get(), nullptr);
    // All views share one count.
    EXPECT_EQ(view->AddRef(), 4u);
    // Gives back the extra reference through another view than the one that took it, leaving the
    // three that the pointers release themselves.
    EXPECT_EQ(asComponent->Release(), 3u);
    // Activation does not touch the query.
    view->Parse(Hmi::TextVar("SELECT a WHERE a = 1"), nullptr);
    EXPECT_EQ(asComponent->Activate(nullptr), 0u);
    EXPECT_EQ(asComponent->Deactivate(), 0u);
    // The statement parsed before activation still answers after deactivation.
    EXPECT_EQ(view->EvaluateWhere(longs({{"a", 1}})), 0u);
}

} // namespace
