// Evaluating a parsed filter makes no heap allocation: literals are built
// once per parse, constants and column values are borrowed, and the values
// that operators produce stay in the inline buffers of their holders. This
// program counts every operator new to show it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "data_rows/data_row.h"
#include "data_rows/data_set_header.h"
#include "eval_test_support.h"
#include "query_language/syntax_tree.h"

#include "qftest/counting_new.h"

namespace {

using Hmi::QF::QuerySelect;

constexpr char const* kFilter =
    "a > 5 AND b = 'abc' AND c < 2.5 AND d = TRUE AND e BETWEEN 1 AND 9 AND TYPE_OF(c) = LREAL "
    "AND t > 2020-01-01T00:00:00Z AND id = <1.2.3> AND u = {00000000-0000-0000-0000-00000000000a}";

TEST(EvaluationAllocations, CounterSeesAllocationsOfTheHostLibrary) {
    EXPECT_GT(allocationsOf([] {
                  Hmi::DynVar list;
                  list.append(Hmi::LongVar(1));
              }),
              0);
}

TEST(EvaluationAllocations, FilterOnAValueSetAllocatesNothing) {
    qftest::Values v;
    v.set("a", Hmi::LongVar(6))
        .set("b", Hmi::TextVar("abc"))
        .set("c", Hmi::FloatVar(1.0))
        .set("d", Hmi::BitVar(true))
        .set("e", Hmi::LongVar(3))
        .set("t", Hmi::TimeVar(1600000000, 0))
        .set("id", Hmi::OsmarIdentifierVar(Hmi::OsmarIdentifier(1, 2, 3, 4, 5, 6)))
        .set("u", Hmi::UuidVar("00000000-0000-0000-0000-00000000000a"));
    QuerySelect q;
    ASSERT_EQ(q.ParseWhere(Hmi::TextVar(kFilter), nullptr), 0u);
    ASSERT_EQ(q.EvaluateWhere(v.map()), 0u); // the first evaluation builds the plan
    Hmi::Result r = 1;
    EXPECT_EQ(allocationsOf([&] {
                  for (int i = 0; i < 100; ++i)
                      r = q.EvaluateWhere(v.map());
              }),
              0);
    EXPECT_EQ(r, 0u);

    v.set("a", Hmi::LongVar(5)); // and a verdict of false costs nothing either
    EXPECT_EQ(allocationsOf([&] { r = q.EvaluateWhere(v.map()); }), 0);
    EXPECT_EQ(r, 0x803C9066u);
}

// A host sets the values of one layout anew before each evaluation: a refill
// of the same kinds reuses the values in place, long texts included.
TEST(EvaluationAllocations, RefillingAValueSetAndEvaluatingAllocatesNothing) {
    Hmi::MappingVar values;
    values.setAt(Hmi::TextVar("a"), Hmi::LongVar(1));
    values.setAt(Hmi::TextVar("b"), Hmi::TextVar("a text too long for the inline buffer"));
    values.setAt(Hmi::TextVar("t"), Hmi::TimeVar(1600000000, 0));
    values.setAt(Hmi::TextVar("d"), Hmi::BitVar(false));
    QuerySelect q;
    ASSERT_EQ(q.ParseWhere(Hmi::TextVar("a > 5 AND b LIKE '%pump%' AND t > 2020-01-01T00:00:00Z "
                                        "AND d = TRUE"),
                           nullptr),
              0u);
    ASSERT_EQ(q.EvaluateWhere(values), 0x803C9066u);
    Hmi::LongVar const a(6);
    Hmi::TextVar const b("the pump of the second line");
    Hmi::TimeVar const t(1700000000, 5);
    Hmi::BitVar const d(true);
    Hmi::Result r = 1;
    EXPECT_EQ(allocationsOf([&] {
                  values.setValueAt(0, &a);
                  values.setValueAt(1, &b);
                  values.setValueAt(2, &t);
                  values.setValueAt(3, &d);
                  r = q.EvaluateWhere(values);
              }),
              0);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(values.getValueAt(1)->as<Hmi::TextVar>()->view(), "the pump of the second line");
    EXPECT_EQ(*values.getValueAt(2), t);

    Hmi::TextVar const other("9"); // another kind still replaces the value
    values.setValueAt(0, &other);
    EXPECT_EQ(values.getValueAt(0)->type(), Hmi::VT_TEXT);
}

TEST(EvaluationAllocations, FilterOnABoundRowAllocatesNothing) {
    char const* names[] = {"a", "b", "c", "d", "e", "t", "id", "u"};
    Hmi::QF::DataSetHeader header(8);
    for (std::uint32_t i = 0; i < 8; ++i) {
        header.SetColumnValue(i, Hmi::TextVar(names[i]), i + 1, 0);
    }
    Hmi::CHmiQIPtr<Hmi::QF::IDataRow> row(new Hmi::QF::DataRow(Hmi::LongVar(1), 8));
    row->SetColumnValue(0, Hmi::LongVar(6));
    row->SetColumnValue(1, Hmi::TextVar("abc"));
    row->SetColumnValue(2, Hmi::FloatVar(1.0));
    row->SetColumnValue(3, Hmi::BitVar(true));
    row->SetColumnValue(4, Hmi::LongVar(3));
    row->SetColumnValue(5, Hmi::TimeVar(1600000000, 0));
    row->SetColumnValue(6, Hmi::OsmarIdentifierVar(Hmi::OsmarIdentifier(1, 2, 3, 4, 5, 6)));
    row->SetColumnValue(7, Hmi::UuidVar("00000000-0000-0000-0000-00000000000a"));

    QuerySelect q;
    Hmi::DynVar indexes;
    ASSERT_EQ(q.ParseQuery(Hmi::TextVar((std::string("SELECT * WHERE ") + kFilter).c_str()),
                           &header, indexes),
              0u);
    ASSERT_EQ(q.EvaluateRow(row, 0), 0u);
    Hmi::Result r = 1;
    EXPECT_EQ(allocationsOf([&] {
                  for (int i = 0; i < 100; ++i)
                      r = q.EvaluateRow(row, 0);
              }),
              0);
    EXPECT_EQ(r, 0u);
}

// Freeing a tree needs no memory of its own, so a destructor never fails when
// memory runs out: a node with many arguments, each a chain, is freed without
// a single allocation.
TEST(EvaluationAllocations, FreeingAWideAndDeepTreeAllocatesNothing) {
    auto list = std::make_unique<squlp::ExprList>();
    for (int i = 0; i < 200; ++i) {
        auto arg = squlp::makeIntLiteral(i);
        for (int depth = 0; depth < 50; ++depth)
            arg = squlp::makeBinary(std::move(arg), squlp::OperatorKind::Plus,
                                    squlp::makeUnary(squlp::OperatorKind::UnaryMinus,
                                                     squlp::makeIntLiteral(depth), false));
        list->push_back(std::move(arg));
    }
    auto root =
        squlp::makeMembership(squlp::makeColumn("", "a"), squlp::OperatorKind::In, std::move(list));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(allocationsOf([&] { root.reset(); }), 0);
}

} // namespace

// The query processor sorts whole answers with CompareRows: named keys,
// multilingual texts and unnamed keys producing small values cost nothing.
TEST(EvaluationAllocations, RowComparisonAllocatesNothing) {
    char const* names[] = {"n", "s", "l"};
    Hmi::QF::DataSetHeader header(3);
    for (std::uint32_t i = 0; i < 3; ++i) {
        header.SetColumnValue(i, Hmi::TextVar(names[i]), i + 1, 0);
    }
    auto makeRow = [](std::int64_t n, char const* s, char const* l) {
        Hmi::CHmiQIPtr<Hmi::QF::IDataRow> row(new Hmi::QF::DataRow(Hmi::LongVar(n), 3));
        row->SetColumnValue(0, Hmi::LongVar(n));
        row->SetColumnValue(1, Hmi::TextVar(s));
        Hmi::LangText text;
        text.setText(9, l);
        row->SetColumnValue(2, Hmi::LangTextVar(text));
        return row;
    };
    auto a = makeRow(1, "same text that is rather long", "alpha");
    auto b = makeRow(1, "same text that is rather long", "beta");

    QuerySelect q;
    Hmi::DynVar indexes;
    ASSERT_EQ(
        q.ParseQuery(Hmi::TextVar("SELECT * ORDER BY n DESC, s, POWER(n, 2), l"), &header, indexes),
        0u);
    std::int32_t verdict = 0;
    ASSERT_EQ(q.CompareRows(a, b, 9, verdict), 0u); // the first call builds the key plan
    EXPECT_EQ(verdict, -1);
    EXPECT_EQ(allocationsOf([&] {
                  for (int i = 0; i < 100; ++i)
                      q.CompareRows(b, a, 9, verdict);
              }),
              0);
    EXPECT_EQ(verdict, 1);
}
