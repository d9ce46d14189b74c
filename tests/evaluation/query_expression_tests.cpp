// Expression views of a compiled query: what they tell about their nodes,
// borrowed children that stay the same objects, the clause getters with
// their absent-clause codes, detaching at the next parse while clients still
// hold views, and children that keep their owners alive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval_test_support.h"
#include "evaluation/query_expression.h"
#include "interfaces/ids.h"

namespace {

using Hmi::QF::IQueryExpression;
using Hmi::QF::IQueryExpressions;
using Hmi::QF::QuerySelect;
using qftest::describe;
using qftest::hex;

// Gives type and value in one string, such as "LINT:1", so one comparison checks both. The value
// goes into a local first because describe takes its address.
std::string literal(IQueryExpression* e) {
    Hmi::AnyTypeVar const value = e->GetLiteralValue();
    return describe(&value);
}

std::string text(Hmi::TextVar const& t) {
    return t.value().toStdString();
}

// Parses the query and returns the root of its WHERE tree. The checks are EXPECT because ASSERT
// cannot be used in a function that returns a value; on failure the result can be null, so callers
// test it before use. The pointer is borrowed: callers do not release it, and it shows the tree
// only until q parses again or is destroyed.
IQueryExpression* whereOf(QuerySelect& q, char const* query) {
    EXPECT_EQ(q.Parse(Hmi::TextVar(query), nullptr), 0u) << query;
    IQueryExpression* where = nullptr;
    EXPECT_EQ(q.GetWhereExpression(&where), 0u) << query;
    return where;
}

TEST(QueryExpressionViews, ComparisonTree) {
    QuerySelect q;
    IQueryExpression* where = whereOf(q, "SELECT * WHERE a > 1");
    ASSERT_NE(where, nullptr);
    // An operator node has type 5, whatever its operator. The operator class then tells the kinds
    // apart, and 3 is the class of comparisons.
    EXPECT_EQ(where->GetExpressionType(), 5u);
    EXPECT_EQ(where->GetOperatorClass(), 3u);
    EXPECT_EQ(text(where->GetOperator()), ">");
    EXPECT_EQ(where->GetParent(), nullptr);
    EXPECT_EQ(text(where->GetDisplayText()), "a > 1");

    IQueryExpression* left = where->GetOperand();
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->GetExpressionType(), 1u);
    EXPECT_EQ(text(left->GetName()), "a");
    EXPECT_EQ(text(left->GetColumnName()), "a");
    EXPECT_EQ(left->GetOperatorClass(), 0u);
    // Compared by address: the child must lead back to the very object it was taken from, not to a
    // second view of the same node.
    EXPECT_EQ(left->GetParent(), where);
    // A column is a leaf, so asking it for an operand gives null and no error.
    EXPECT_EQ(left->GetOperand(), nullptr);

    IQueryExpression* right = where->GetOperand2();
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(right->GetExpressionType(), 2u);
    EXPECT_EQ(right->GetLiteralType(), 5u);
    EXPECT_EQ(literal(right), "LINT:1");

    // Borrowed children are made once and handed out again.
    EXPECT_EQ(where->GetOperand(), left);
    EXPECT_EQ(where->GetOperand2(), right);
    // The clause getter follows the same rule as the operand getters: a second call without a new
    // parse returns the same root object.
    IQueryExpression* again = nullptr;
    EXPECT_EQ(q.GetWhereExpression(&again), 0u);
    EXPECT_EQ(again, where);
}

TEST(QueryExpressionViews, NodeKindsTable) {
    struct Case {
        char const* where;
        std::uint32_t type;
        std::uint32_t operatorClass;
        char const* op;
    };
    // Each row describes the root node only. In "a + 1 = 2" the root is the comparison, so the
    // class is 3 and not the 1 of the addition below it. A negation written inside an operator, as
    // in NOT LIKE or NOT IN, stays part of that operator's text and keeps its class, while a
    // leading NOT is a node of its own with class 4.
    std::vector<Case> const cases = {
        {"a + 1 = 2", 5, 3, "="},
        {"a = 1 AND b = 2", 5, 2, "AND"},
        {"NOT a = 1", 5, 4, "NOT"},
        {"a IS NOT NULL", 5, 5, "IS NOT NULL"},
        {"a NOT IN (1, 2)", 5, 6, "NOT IN"},
        {"a BETWEEN 1 AND 2", 5, 7, "BETWEEN"},
        {"a NOT LIKE 'x'", 5, 3, "NOT LIKE"},
    };
    for (Case const& c : cases) {
        QuerySelect q;
        // The joined string is a temporary that lives to the end of this full expression, so the
        // pointer from c_str() stays valid during the call.
        IQueryExpression* w = whereOf(q, (std::string("SELECT * WHERE ") + c.where).c_str());
        ASSERT_NE(w, nullptr) << c.where;
        EXPECT_EQ(w->GetExpressionType(), c.type) << c.where;
        EXPECT_EQ(w->GetOperatorClass(), c.operatorClass) << c.where;
        EXPECT_EQ(text(w->GetOperator()), c.op) << c.where;
    }

    // Literals, casts and functions in the select list.
    QuerySelect q;
    ASSERT_EQ(
        q.Parse(Hmi::TextVar("SELECT 2.5, 'x', <1.2>, {00000000-0000-0000-0000-00000000000a}, "
                             "CAST(a AS DOUBLE), COALESCE(a, 1, 2), myfn(a), *, "
                             "(a + 1) AS total"),
                nullptr),
        0u);
    IQueryExpressions* list = nullptr;
    ASSERT_EQ(q.GetSelectExpressions(&list), 0u);
    // An ASSERT, because the checks below dereference the entries at 0 to 8 without testing them
    // for null.
    ASSERT_EQ(list->GetCount().value(), 9u);
    // Returns borrowed entries. An index at or past the count gives null, which the last check of
    // this test uses.
    auto at = [&](std::uint64_t i) { return list->GetAt(Hmi::ULongVar(i)); };
    EXPECT_EQ(at(0)->GetLiteralType(), 11u);
    EXPECT_EQ(literal(at(0)), "LREAL:2.5");
    EXPECT_EQ(at(1)->GetLiteralType(), 14u);
    EXPECT_EQ(at(2)->GetLiteralType(), 26u);
    // A CREF literal's value leaves the parts it does not give at 0.
    EXPECT_EQ(literal(at(2)), "REF:1.2.0.0.0.0");
    EXPECT_EQ(at(3)->GetLiteralType(), 22u);
    EXPECT_EQ(at(4)->GetExpressionType(), 4u);
    // The cast reports its target type with the same codes as literals: DOUBLE gives 11, the code
    // that the literal 2.5 has above.
    EXPECT_EQ(at(4)->GetCastType(), 11u);
    IQueryExpression* coalesce = at(5);
    EXPECT_EQ(coalesce->GetExpressionType(), 6u);
    EXPECT_EQ(text(coalesce->GetFunctionName()), "COALESCE");
    EXPECT_EQ(coalesce->GetArgumentCount().value(), 3u);
    // Argument indexes start at 0, so index 2 is the third argument of COALESCE(a, 1, 2), the
    // literal 2.
    IQueryExpression* arg2 = coalesce->GetArgument(Hmi::ULongVar(2));
    ASSERT_NE(arg2, nullptr);
    EXPECT_EQ(literal(arg2), "LINT:2");
    EXPECT_EQ(arg2->GetParent(), coalesce);
    EXPECT_EQ(coalesce->GetArgument(Hmi::ULongVar(2)), arg2);
    EXPECT_EQ(coalesce->GetArgument(Hmi::ULongVar(3)), nullptr); // index = count
    EXPECT_EQ(text(at(6)->GetFunctionName()), "myfn");
    EXPECT_EQ(at(7)->GetExpressionType(), 0u);
    EXPECT_EQ(at(7)->GetArgument(Hmi::ULongVar(0)), nullptr); // no arguments at all
    EXPECT_EQ(text(at(8)->GetAlias()), "total");
    EXPECT_TRUE(at(8)->IsInBrackets().value());
    // The brackets belong to the expression and appear in both texts. The alias is added by the
    // display text but not by this call.
    EXPECT_EQ(text(at(8)->GetText(false, nullptr, nullptr)), "(a + 1)");
    EXPECT_EQ(text(at(8)->GetDisplayText()), "(a + 1) AS total");
    EXPECT_EQ(at(9), nullptr);
}

// Every operator text with its class, and every built-in function name.
TEST(QueryExpressionViews, OperatorTextsAndFunctionNames) {
    // Class 0 marks the rows that are functions; the loop below relies on this to decide which
    // getter must return the text.
    struct Case {
        char const* expr;
        std::uint32_t operatorClass;
        char const* text; // GetOperator, or GetFunctionName for a function
    };
    // The expected text is the parser's name for the operation, which can differ from what the
    // query says: "-a" gives UMINUS, and COUNT(DISTINCT a) gives COUNTDIST and not COUNT.
    std::vector<Case> const cases = {
        {"a - 1", 1, "-"},
        {"a + 1", 1, "+"},
        {"a / 1", 1, "/"},
        {"a * 1", 1, "*"},
        {"a % 1", 1, "%"},
        {"a & 1", 1, "&"},
        {"a ^ 1", 1, "^"},
        {"a | 1", 1, "|"},
        {"a = 1 AND b = 1", 2, "AND"},
        {"a = 1 OR b = 1", 2, "OR"},
        {"a = 1 XOR b = 1", 2, "XOR"},
        {"a = 1", 3, "="},
        {"a < 1", 3, "<"},
        {"a > 1", 3, ">"},
        {"a != 1", 3, "!="},
        {"a <= 1", 3, "<="},
        {"a >= 1", 3, ">="},
        {"a LIKE 'x'", 3, "LIKE"},
        {"a NOT LIKE 'x'", 3, "NOT LIKE"},
        {"NOT a = 1", 4, "NOT"},
        {"-a", 4, "UMINUS"},
        {"a IS NULL", 5, "IS NULL"},
        {"a IS NOT NULL", 5, "IS NOT NULL"},
        {"a BETWEEN 1 AND 2", 7, "BETWEEN"},
        {"a NOT BETWEEN 1 AND 2", 7, "NOT BETWEEN"},
        {"a IN (1)", 6, "IN"},
        {"a NOT IN (1)", 6, "NOT IN"},
        {"POWER(a, 2)", 0, "POWER"},
        {"GETUTCDATE()", 0, "GETUTCDATE"},
        {"DATEPART(year, a)", 0, "DATEPART"},
        {"DATEADD(day, 1, a)", 0, "DATEADD"},
        {"SUBSTRING(a, 1, 2)", 0, "SUBSTRING"},
        {"CHOOSE(1, a, b)", 0, "CHOOSE"},
        {"COALESCE(a, b)", 0, "COALESCE"},
        {"IIF(a, 1, 2)", 0, "IIF"},
        {"ISNULL(a, 1)", 0, "ISNULL"},
        {"NULLIF(a, 1)", 0, "NULLIF"},
        {"MAXVAL(a, 1)", 0, "MAXVAL"},
        {"MINVAL(a, 1)", 0, "MINVAL"},
        {"TYPE_OF(a)", 0, "TYPE_OF"},
        {"TO_DATETIME(a)", 0, "TO_DATETIME"},
        {"TO_STRING(a)", 0, "TO_STRING"},
        {"TO_LREAL(a)", 0, "TO_LREAL"},
        {"TO_ULINT(a)", 0, "TO_ULINT"},
        {"TO_LINT(a)", 0, "TO_LINT"},
        {"TO_BOOL(a)", 0, "TO_BOOL"},
        {"COUNT(a)", 0, "COUNT"},
        {"COUNT(DISTINCT a)", 0, "COUNTDIST"},
        {"AVG(a)", 0, "AVG"},
        {"MAX(a)", 0, "MAX"},
        {"MIN(a)", 0, "MIN"},
        {"SUM(a)", 0, "SUM"},
    };
    for (Case const& c : cases) {
        QuerySelect q;
        ASSERT_EQ(q.Parse(Hmi::TextVar((std::string("SELECT ") + c.expr).c_str()), nullptr), 0u)
            << c.expr;
        IQueryExpressions* list = nullptr;
        ASSERT_EQ(q.GetSelectExpressions(&list), 0u) << c.expr;
        IQueryExpression* e = list->GetAt(Hmi::ULongVar(0));
        ASSERT_NE(e, nullptr) << c.expr;
        EXPECT_EQ(e->GetOperatorClass(), c.operatorClass) << c.expr;
        // Type 6 is a function call. The row's class is left out of this decision so that the last
        // check of the loop can compare the two.
        bool const isFunction = e->GetExpressionType() == 6u;
        EXPECT_EQ(text(isFunction ? e->GetFunctionName() : e->GetOperator()), c.text) << c.expr;
        // The getter that does not fit the node must return an empty text, so a client can ask for
        // both names without looking at the type first.
        EXPECT_EQ(text(isFunction ? e->GetOperator() : e->GetFunctionName()), "") << c.expr;
        // Fails if a function reports an operator class or if an operator is taken for a function.
        EXPECT_EQ(isFunction, c.operatorClass == 0) << c.expr;
    }
}

TEST(QueryExpressionViews, ClauseGettersAndAbsentClauses) {
    QuerySelect q;
    // Both pointers start at an address that is no expression and is never dereferenced. Starting
    // from null, the checks below could not tell whether a failing getter resets its output.
    IQueryExpressions* list = reinterpret_cast<IQueryExpressions*>(&q); // must be reset
    IQueryExpression* one = reinterpret_cast<IQueryExpression*>(&q);
    // Without a parsed statement the code has its high bit set, as failures do. A clause that is
    // absent from a parsed query gives 0x001C906F instead, where that bit is clear.
    EXPECT_EQ(hex(q.GetSelectExpressions(&list)), "0x802C9065");
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(hex(q.GetWhereExpression(&one)), "0x802C9065");
    EXPECT_EQ(one, nullptr);

    ASSERT_EQ(q.Parse(Hmi::TextVar("SELECT a"), nullptr), 0u);
    EXPECT_EQ(hex(q.GetWhereExpression(&one)), "0x001C906F");
    EXPECT_EQ(hex(q.GetOrderByExpressions(&list)), "0x001C906F");
    EXPECT_EQ(hex(q.GetGroupByExpressions(&list)), "0x001C906F");
    EXPECT_EQ(hex(q.GetHavingExpression(&one)), "0x001C906F");
    EXPECT_EQ(one, nullptr);
    EXPECT_EQ(list, nullptr);
    // A null output pointer is refused with a code of its own, even though the query has a select
    // list to hand out.
    EXPECT_EQ(hex(q.GetSelectExpressions(nullptr)), "0x80000006");

    ASSERT_EQ(
        q.Parse(Hmi::TextVar("SELECT a, b GROUP BY a, b HAVING b > 1 ORDER BY a DESC, b"), nullptr),
        0u);
    ASSERT_EQ(q.GetOrderByExpressions(&list), 0u);
    ASSERT_EQ(list->GetCount().value(), 2u);
    // An ORDER BY entry is a node of type 7 that carries the sort direction. Its display text
    // therefore includes DESC, while an entry without a direction, like b, counts as ascending.
    EXPECT_EQ(list->GetAt(Hmi::ULongVar(0))->GetExpressionType(), 7u);
    EXPECT_TRUE(list->GetAt(Hmi::ULongVar(0))->IsDescending().value());
    EXPECT_FALSE(list->GetAt(Hmi::ULongVar(1))->IsDescending().value());
    EXPECT_EQ(text(list->GetAt(Hmi::ULongVar(0))->GetDisplayText()), "a DESC");
    ASSERT_EQ(q.GetSelectExpressions(&list), 0u);
    // The same column a stands in the select list too, but the direction belongs to the ORDER BY
    // entry and must not show here.
    EXPECT_FALSE(list->GetAt(Hmi::ULongVar(0))->IsDescending().value());
    ASSERT_EQ(q.GetGroupByExpressions(&list), 0u);
    EXPECT_EQ(list->GetCount().value(), 2u);
    ASSERT_EQ(q.GetHavingExpression(&one), 0u);
    EXPECT_EQ(text(one->GetDisplayText()), "b > 1");
    // GROUP BY without HAVING.
    ASSERT_EQ(q.Parse(Hmi::TextVar("SELECT a GROUP BY a"), nullptr), 0u);
    EXPECT_EQ(hex(q.GetHavingExpression(&one)), "0x001C906F");
}

TEST(QueryExpressionViews, DetachedByTheNextParseWhileHeld) {
    QuerySelect q;
    // The condition is nested on purpose: comparison, function call and argument give held views
    // at three depths, and ORDER BY adds a held list.
    IQueryExpression* where = whereOf(q, "SELECT * WHERE f(a, 2) = 1 ORDER BY a");
    ASSERT_NE(where, nullptr);
    // Each smart pointer holds a reference of its own, so these views survive when the query lets
    // go of them. The plain pointers would not be usable after the next parse.
    Hmi::CHmiQIPtr<IQueryExpression> keptWhere(where);
    Hmi::CHmiQIPtr<IQueryExpression> keptCall(where->GetOperand());
    Hmi::CHmiQIPtr<IQueryExpression> keptArg(keptCall->GetArgument(Hmi::ULongVar(0)));
    IQueryExpressions* order = nullptr;
    ASSERT_EQ(q.GetOrderByExpressions(&order), 0u);
    Hmi::CHmiQIPtr<IQueryExpressions> keptOrder(order);
    ASSERT_EQ(text(keptArg->GetName()), "a");

    // This parse replaces the tree that the held views describe, so it has to detach them first.
    ASSERT_EQ(q.Parse(Hmi::TextVar("SELECT b WHERE b < 3"), nullptr), 0u);
    for (IQueryExpression* e : {keptWhere.get(), keptCall.get(), keptArg.get()}) {
        // Type 8 is what a detached view reports. The other getters answer with empty text, null
        // or 0, as none of them may reach for a node that no longer exists.
        EXPECT_EQ(e->GetExpressionType(), 8u);
        EXPECT_EQ(text(e->GetName()), "");
        EXPECT_EQ(text(e->GetOperator()), "");
        EXPECT_EQ(text(e->GetFunctionName()), "");
        EXPECT_EQ(e->GetOperand(), nullptr);
        EXPECT_EQ(e->GetArgument(Hmi::ULongVar(0)), nullptr);
        EXPECT_EQ(e->GetArgumentCount().value(), 0u);
        EXPECT_EQ(e->GetParent(), nullptr);
        EXPECT_TRUE(e->GetLiteralValue().isNull());
        EXPECT_EQ(text(e->GetDisplayText()), "");
    }
    // A held list is detached as well: it drops to a count of 0, and index 0 is then out of range.
    EXPECT_EQ(keptOrder->GetCount().value(), 0u);
    EXPECT_EQ(keptOrder->GetAt(Hmi::ULongVar(0)), nullptr);

    // The new parse hands out new objects for the new tree.
    IQueryExpression* fresh = nullptr;
    ASSERT_EQ(q.GetWhereExpression(&fresh), 0u);
    // The old view is still held, so its memory cannot have been reused for the new one. Different
    // addresses therefore do mean different objects.
    EXPECT_NE(fresh, keptWhere.get());
    EXPECT_EQ(text(fresh->GetDisplayText()), "b < 3");
}

// A child holds a reference on the object it was made from; a child that a
// client keeps past the query's life is detached, not left dangling.
TEST(QueryExpressionViews, ChildKeepsItsOwnerAlive) {
    // Declared outside the block so that it outlives the query made inside it.
    Hmi::CHmiQIPtr<IQueryExpression> child;
    {
        QuerySelect q;
        IQueryExpression* where = whereOf(q, "SELECT * WHERE a > 1");
        IQueryExpression* operand = where->GetOperand();
        // The reference has to be taken while the query is alive, because operand itself is only
        // borrowed.
        child = operand;
        // A client releases the parent it never held, the query goes away:
        // the child stays usable as an empty view and its owner was freed
        // with the query (the sanitizers see any leak or late use).
    }
    // The query's end has the same effect on a held view as a new parse: the type becomes 8 and
    // the link to the parent is gone.
    EXPECT_EQ(child->GetExpressionType(), 8u);
    EXPECT_EQ(child->GetParent(), nullptr);

    // While attached, holding only a child keeps its parent readable.
    QuerySelect q;
    IQueryExpression* where = whereOf(q, "SELECT * WHERE a > 1");
    Hmi::CHmiQIPtr<IQueryExpression> operand(where->GetOperand());
    // Only the child is held by the test here, yet its way up leads to the same parent object.
    EXPECT_EQ(operand->GetParent(), where);
    // The parent is held by the query's cache and by its child.
    EXPECT_EQ(where->AddRef(), 3u);
    // Release returns the count that remains: one reference from the cache and one from the first
    // operand make 2, and the AddRef before it made 3.
    EXPECT_EQ(where->Release(), 2u);
    // GetOperand2 creates the second child at this point, and that child takes another reference
    // on the parent. The count at rest goes from 2 to 3, which the next two checks read as 4 and
    // 3.
    EXPECT_EQ(operand->GetParent()->GetOperand2()->GetLiteralType(), 5u);
    EXPECT_EQ(where->AddRef(), 4u); // and now by its second child too
    EXPECT_EQ(where->Release(), 3u);
}

// A client that holds only a child may let go of the parent: the child's
// reference keeps it alive. Detaching the parent (as its query does) frees
// it and its other children while the client's child stays usable; the
// sanitizers see a late use or a leak.
TEST(QueryExpressionViews, ParentLivesAsLongAsItsChildHoldsIt) {
    // The views only point into this tree. It is declared before them, so it is destroyed after
    // them.
    auto node = squlp::makeBinary(squlp::makeColumn("", "a"), squlp::OperatorKind::Greater,
                                  squlp::makeIntLiteral(1));
    // A view made directly on a node, without a query. No cache holds it, so its life depends only
    // on the references taken in this test.
    Hmi::CHmiQIPtr<IQueryExpression> parent(new Hmi::QF::QueryExpression(node.get()));
    Hmi::CHmiQIPtr<IQueryExpression> child(parent->GetOperand2());
    // Gives up the test's only reference to the parent. From here the one taken by the child keeps
    // it alive.
    parent = nullptr;
    ASSERT_NE(child->GetParent(), nullptr);
    EXPECT_EQ(text(child->GetParent()->GetOperator()), ">");
    EXPECT_EQ(text(child->GetParent()->GetOperand()->GetName()), "a");
    // The parent pointer is borrowed from the child. Detaching cuts the child's link and its
    // reference with it, so the parent must not be used after this call.
    child->GetParent()->Detach();
    EXPECT_EQ(child->GetParent(), nullptr);
    // The literal 1 reports type 5 while attached, as in the tests above; 0 shows that the
    // detached child no longer reads its node, although the node still exists here.
    EXPECT_EQ(child->GetLiteralType(), 0u);
}

TEST(QueryExpressionViews, QueryInterface) {
    QuerySelect q;
    IQueryExpression* where = whereOf(q, "SELECT * WHERE a > 1");
    IQueryExpressions* list = nullptr;
    ASSERT_EQ(q.GetSelectExpressions(&list), 0u);

    void* out = &q;
    // A successful call adds a reference for the caller, so each one is followed by a Release.
    // Without it the view would outlive the query as a leak.
    EXPECT_EQ(where->QueryInterface(Hmi::QF::IID_IQueryExpression, &out), 0u);
    EXPECT_EQ(out, where);
    where->Release();
    EXPECT_EQ(where->QueryInterface(Hmi::IID_IHmiUnknown, &out), 0u);
    // The output is an untyped pointer, so it is compared with the address of the base interface,
    // which the cast supplies.
    EXPECT_EQ(out, static_cast<Hmi::IHmiUnknown*>(where));
    where->Release();
    // An expression does not answer for the list interface, and the list below does not answer for
    // the expression interface.
    EXPECT_EQ(hex(where->QueryInterface(Hmi::QF::IID_IQueryExpressions, &out)), "0x80000009");
    // The variable still held the pointer of the last successful call, so null proves that a
    // refused request clears its output.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(hex(where->QueryInterface(Hmi::QF::IID_IQueryExpression, nullptr)), "0x80000006");

    EXPECT_EQ(list->QueryInterface(Hmi::QF::IID_IQueryExpressions, &out), 0u);
    EXPECT_EQ(out, list);
    // Pairs with the reference from the successful request; the refused one after it adds none and
    // needs no Release.
    list->Release();
    EXPECT_EQ(hex(list->QueryInterface(Hmi::QF::IID_IQueryExpression, &out)), "0x80000009");
    EXPECT_EQ(out, nullptr);
}

} // namespace
