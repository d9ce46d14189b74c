// The compiled query: parsing checks and their traces, variable names, the
// name map, column binding to a header, and evaluation on value sets and on
// data rows.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data_rows/data_row.h"
#include "data_rows/data_set_header.h"
#include "eval_test_support.h"
#include "query_language/squl_parser.h"

namespace {

using Hmi::QF::QuerySelect;
using qftest::describe;
using qftest::hex;

// One code covers syntax errors, too many statements and unsupported conditions, so only the trace
// tells them apart. An unknown column name gives 0x801C9066 instead.
constexpr Hmi::Result kParseFailed = 0x801C9065u;

// Renders each entry as text, so the type is lost: the number 6 and the text "6" look alike, and a
// null entry reads "NULL".
std::vector<std::string> texts(Hmi::DynVar const& list) {
    std::vector<std::string> out;
    for (Hmi::Variable const& v : list) {
        out.push_back(v.toString().toStdString());
    }
    return out;
}

// The whole trace of a syntax error: the frame around the parser's own
// message and its zero-based position.
std::string syntaxErrorTrace(char const* text) {
    // The parser runs directly on the same text, so message and position are taken from it and not
    // written down here. The tests then check the frame that the query puts around them.
    squlp::SQLParsingData parsed;
    squlp::SQULParser::parse(parsed, std::string(text));
    // Guards the helper against a text that parses: a valid result with at least one statement
    // would make the expected trace meaningless.
    EXPECT_FALSE(parsed.isValid && !parsed.statements.empty()) << text;
    return std::string("String: ") + text + " \r\n Error: " + parsed.errorMessage +
           " \r\n  Line: " + std::to_string(parsed.errorLine) +
           " \r\n   Col: " + std::to_string(parsed.errorColumn);
}

TEST(EvaluationParsing, RejectedTextsAndTheirTraces) {
    struct Case {
        char const* text;
        std::string trace;
    };
    // The first two rows fail in the parser and carry a position. The others parse as a grammar
    // but are refused afterwards, so their traces end after the message.
    std::vector<Case> const cases = {
        {"", syntaxErrorTrace("")},
        {"SELECT a,\n  FROM", syntaxErrorTrace("SELECT a,\n  FROM")}, // second line
        {"SELECT a; SELECT b",
         "String: SELECT a; SELECT b \r\n Error: Too many statements. Only one is supported!"},
        {"SELECT * WHERE a",
         "String: SELECT * WHERE a \r\n Error: Bad or Unsupported WHERE clause definition"},
        {"SELECT * WHERE f(a)",
         "String: SELECT * WHERE f(a) \r\n Error: Bad or Unsupported WHERE clause definition"},
        {"SELECT a GROUP BY a HAVING a",
         "String: SELECT a GROUP BY a HAVING a \r\n Error: Bad or Unsupported HAVING clause "
         "definition"},
    };
    // The empty text fails at its very start.
    std::string const atStart = " \r\n  Line: 0 \r\n   Col: 0";
    // The position closes the trace, so only the tail of that length is compared and the parser's
    // wording stays open.
    EXPECT_EQ(cases[0].trace.substr(cases[0].trace.size() - atStart.size()), atStart);
    EXPECT_NE(cases[1].trace.find("Line: 1 "), std::string::npos) << cases[1].trace;
    for (Case const& c : cases) {
        // Collector and query are new for each text, so a trace of one case cannot count in the
        // next.
        Hmi::TraceCollector traces;
        QuerySelect q;
        EXPECT_EQ(hex(q.Parse(Hmi::TextVar(c.text), nullptr)), hex(kParseFailed)) << c.text;
        EXPECT_EQ(traces.texts("QuerySelect"), std::vector<std::string>{c.trace}) << c.text;
        // The rejection writes a single entry at level 2, not one from the parser and a second
        // from the query.
        EXPECT_EQ(traces.textsAtLevel(2).size(), 1u) << c.text;
        // Errors are level 2: a channel at level 1 writes none of them.
        Hmi::TraceControl::configure("QuerySelect", 1);
        Hmi::TraceCollector quiet;
        EXPECT_EQ(hex(q.Parse(Hmi::TextVar(c.text), nullptr)), hex(kParseFailed)) << c.text;
        // Put back before the check, so that the next case writes its errors again.
        Hmi::TraceControl::configure("QuerySelect", 3);
        EXPECT_TRUE(quiet.texts("QuerySelect").empty()) << c.text;
    }
}

TEST(EvaluationParsing, ConditionKindsAreAccepted) {
    for (char const* where : {"a = 1", "a = 1 AND b = 2", "NOT a = 1", "a IS NULL",
                              "a BETWEEN 1 AND 2", "a IN (1, 2)", "a LIKE 'x*'"}) {
        QuerySelect q;
        EXPECT_EQ(q.ParseWhere(Hmi::TextVar(where), nullptr), 0u) << where;
        // The query keeps the text with its prefix, not the bare condition. This is also the text
        // that traces quote.
        EXPECT_EQ(q.queryText(), std::string("SELECT * WHERE ") + where);
    }
}

TEST(EvaluationParsing, FailedParsesAndStatementLessOperations) {
    QuerySelect q;
    Hmi::DynVar names;
    qftest::Values v;
    Hmi::DynVar result;
    // Never parsed, then a syntax error: both leave no statement.
    for (char const* text : {static_cast<char const*>(nullptr), "SELECT FROM WHERE"}) {
        // The null entry is the round without any parse. Its cast gives both entries of the list
        // the same type, which the loop needs to deduce one.
        if (text) {
            ASSERT_EQ(hex(q.Parse(Hmi::TextVar(text), nullptr)), hex(kParseFailed));
        }
        // Created after the parse, so the syntax error's own trace is not collected and only the
        // one from GetVarNames remains.
        Hmi::TraceCollector traces;
        EXPECT_EQ(hex(q.GetVarNames(names)), "0x802C9065");
        // A query that was never parsed is traced with an empty text, while one that failed still
        // quotes the text it was given.
        EXPECT_EQ(traces.texts("QuerySelect"),
                  std::vector<std::string>{std::string("String: ") + (text ? text : "") +
                                           " \r\n Error: The query is not valid"});
        EXPECT_EQ(hex(q.EvaluateSelect(v.map(), result)), "0x802C9065");
        EXPECT_EQ(hex(q.EvaluateWhere(v.map())), "0x802C9065");
        // Row evaluation reports the missing statement with 0x803C9065, not with the 0x802C9065 of
        // the calls on value sets. The statement is checked before the row, which is null here.
        EXPECT_EQ(hex(q.EvaluateRow(nullptr, 0)), "0x803C9065");
    }
    // Too many statements fails, but the first statement stays usable.
    EXPECT_EQ(hex(q.Parse(Hmi::TextVar("SELECT a, b WHERE c = 1; SELECT d"), nullptr)),
              hex(kParseFailed));
    ASSERT_EQ(q.GetVarNames(names), 0u);
    // These names come from the first statement, WHERE included; d of the second one does not
    // appear.
    EXPECT_EQ(texts(names), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(EvaluationNames, VarNamesAreDistinctInOrderWithoutConstants) {
    QuerySelect q;
    ASSERT_EQ(q.Parse(Hmi::TextVar("SELECT b, a + b, TYPE_OF(c) WHERE d = TRUE AND a != NONE "
                                   "AND TYPE_OF(e) = LREAL GROUP BY g HAVING h = 1 ORDER BY f, b"),
                      nullptr),
              0u);
    Hmi::DynVar names;
    // An entry from earlier use, which must be gone afterwards: the call replaces the list and
    // does not append to it.
    names.append(Hmi::TextVar("stale"));
    ASSERT_EQ(q.GetVarNames(names), 0u);
    // Each name appears where it is first met: b, then a from a + b, then c from inside TYPE_OF, d
    // and e from WHERE, and f from ORDER BY. The constants TRUE, NONE and LREAL are left out, and
    // so are g of GROUP BY and h of HAVING.
    EXPECT_EQ(texts(names), (std::vector<std::string>{"b", "a", "c", "d", "e", "f"}));
}

TEST(EvaluationNames, NameMapWithAMissingNameStillApplies) {
    QuerySelect q;
    Hmi::MappingVar map;
    map.setAt(Hmi::TextVar("a"), Hmi::TextVar("alpha"));
    map.setAt(Hmi::TextVar("b"), Hmi::LongVar(1)); // not a text: no alias
    map.setAt(Hmi::TextVar("c"), nullptr);         // a key without value counts as missing
    // The high bit of this code is clear: some names had no usable alias, but the query is parsed
    // and can be evaluated. A caller that accepts only 0 would reject it.
    ASSERT_EQ(hex(q.ParseWhere(Hmi::TextVar("a = 1 AND b = 2 AND c = 3"), &map)), "0x001C9070");
    squlp::SelectStatement const* s = q.statement();
    ASSERT_NE(s, nullptr);
    auto const& where = *s->whereClause;
    // AND groups from the left, as (a = 1 AND b = 2) AND c = 3. The first operand step leads to
    // the inner AND, the second to a = 1 and the third to the column a.
    EXPECT_EQ(where.operand->operand->operand->alias, "alpha");
    EXPECT_EQ(where.operand->operand2->operand->alias, "");

    qftest::Values v;
    // The name a is given as 5 and its alias alpha as 1, so a = 1 holds only if the value is
    // looked up under the alias.
    v.set("alpha", Hmi::LongVar(1)).set("a", Hmi::LongVar(5)).set("b", Hmi::LongVar(2));
    v.set("c", Hmi::LongVar(3));
    EXPECT_EQ(q.EvaluateWhere(v.map()), 0u); // a is read through its alias

    // With a text for each of the three names, the same condition parses with plain 0.
    map.setAt(Hmi::TextVar("b"), Hmi::TextVar("beta"));
    map.setAt(Hmi::TextVar("c"), Hmi::TextVar("gamma"));
    EXPECT_EQ(q.ParseWhere(Hmi::TextVar("a = 1 AND b = 2 AND c = 3"), &map), 0u);
}

TEST(EvaluationSelect, SelectListAndWhereVerdicts) {
    QuerySelect q;
    qftest::Values v;
    // n is present with a null value, which differs from a name that is not in the set: null is a
    // result, a missing name is an error.
    v.set("a", Hmi::LongVar(3)).setNull("n");
    Hmi::DynVar result;
    ASSERT_EQ(q.ParseAndEvaluate(Hmi::TextVar("SELECT a * 2, n, 'x' WHERE a > 1"), v.map(), result),
              0u);
    // With a = 3 the condition 3 > 1 holds, and the list gives 3 * 2 = 6, the null and the
    // constant.
    EXPECT_EQ(texts(result), (std::vector<std::string>{"6", "NULL", "x"}));
    // A failed parse leaves no result of the text before it.
    EXPECT_EQ(hex(q.ParseAndEvaluate(Hmi::TextVar("SELECT a WHERE"), v.map(), result)),
              "0x801C9065");
    EXPECT_EQ(result.getNumberOfItems(), 0u);

    ASSERT_EQ(q.Parse(Hmi::TextVar("SELECT a WHERE a > 5"), nullptr), 0u);
    // A false WHERE, here 3 > 5, has its own code and leaves the result empty, so the select list
    // adds nothing.
    EXPECT_EQ(hex(q.EvaluateSelect(v.map(), result)), "0x803C9066");
    EXPECT_EQ(result.getNumberOfItems(), 0u);

    Hmi::TraceCollector traces;
    ASSERT_EQ(q.Parse(Hmi::TextVar("SELECT a WHERE TRUE = TRUE"), nullptr), 0u);
    // Comparing two booleans gives neither true nor false. This is reported as an undefined
    // expression and not as a row that does not match.
    EXPECT_EQ(hex(q.EvaluateWhere(v.map())), "0x802C9066");
    EXPECT_EQ(
        traces.texts(),
        std::vector<std::string>{
            "String: SELECT a WHERE TRUE = TRUE \r\n Error: An expression is not well defined"});

    // Items before a failing one stay in the result.
    ASSERT_EQ(q.Parse(Hmi::TextVar("SELECT a, missing, a"), nullptr), 0u);
    EXPECT_EQ(hex(q.EvaluateSelect(v.map(), result)), "0x802C9068");
    // The first a adds 3, then the name that is not in the set stops the evaluation, and the third
    // item is not reached. A caller must look at the code before using the list.
    EXPECT_EQ(texts(result), (std::vector<std::string>{"3"}));

    ASSERT_EQ(q.Parse(Hmi::TextVar("SELECT *"), nullptr), 0u);
    EXPECT_EQ(q.EvaluateWhere(v.map()), 0u); // no WHERE: everything matches
    // The star is accepted as a match without WHERE, but it cannot be evaluated as an item on a
    // value set and gives a separate code.
    EXPECT_EQ(hex(q.EvaluateSelect(v.map(), result)), "0x800C9065");
}

// Last use: set at construction and renewed by each evaluation entry point
// only (the filter cache evicts by it).
TEST(EvaluationSelect, EvaluationsRenewTheLastUse) {
    // Times are whole seconds, so the construction is enclosed between two clock readings, and
    // equality is allowed on both sides.
    std::int64_t const before = std::time(nullptr);
    QuerySelect constructed;
    EXPECT_GE(constructed.lastUse(), before);
    EXPECT_LE(constructed.lastUse(), std::int64_t(std::time(nullptr)));

    // One per entry point, and one that is only parsed and read.
    std::vector<std::unique_ptr<QuerySelect>> queries;
    for (int i = 0; i < 4; ++i) {
        queries.push_back(std::make_unique<QuerySelect>());
        ASSERT_EQ(queries.back()->Parse(Hmi::TextVar("SELECT a WHERE a = 1"), nullptr), 0u);
    }
    std::vector<std::int64_t> made;
    for (auto const& q : queries) {
        // Read after parsing, so that the later comparisons see only what the evaluation calls
        // change.
        made.push_back(q->lastUse());
    }
    // Waits for the clock to pass the second of the newest query. In the same second a renewed
    // time would equal the old one and the strict comparison below would fail.
    while (std::time(nullptr) <= made.back()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    qftest::Values v;
    v.set("a", Hmi::LongVar(1));
    Hmi::DynVar out;
    EXPECT_EQ(queries[0]->EvaluateSelect(v.map(), out), 0u);
    EXPECT_EQ(queries[1]->EvaluateWhere(v.map()), 0u);
    EXPECT_EQ(hex(queries[2]->EvaluateRow(nullptr, 0)), "0x803C9066"); // nothing to read: no match
    // The fourth query is parsed again, listed and rendered, but not evaluated, so its time must
    // stay as recorded.
    ASSERT_EQ(queries[3]->Parse(Hmi::TextVar("SELECT b WHERE b = 2"), nullptr), 0u);
    EXPECT_EQ(queries[3]->GetVarNames(out), 0u);
    Hmi::TextVar text;
    EXPECT_EQ(queries[3]->GetQueryString(text, false, false), 0u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_GT(queries[i]->lastUse(), made[i]) << i;
    }
    EXPECT_EQ(queries[3]->lastUse(), made[3]);
}

// A header Value, Name, Flag, Label, TRUE and rows made by the cache's own classes.
class EvaluationRows : public ::testing::Test {
protected:
    // The order of the names fixes the column indexes that the tests expect: Value 0, Name 1, Flag
    // 2, Label 3 and TRUE 4. The rows are filled by the same indexes.
    EvaluationRows() : header(5) {
        char const* names[] = {"Value", "Name", "Flag", "Label", "TRUE"};
        for (std::uint32_t i = 0; i < 5; ++i) {
            header.SetColumnValue(i, Hmi::TextVar(names[i]), i + 1, 0);
        }
    }
    // Keeps a reference for the test's lifetime.
    Hmi::QF::DataRow* row(std::int64_t value, char const* name, bool flag) {
        // The number of rows made so far serves as the first argument, so it differs for each row
        // of a test.
        auto* r = new Hmi::QF::DataRow(Hmi::LongVar(std::int64_t(rows.size())), 5);
        rows.emplace_back(r);
        r->SetColumnValue(0, Hmi::LongVar(value));
        // A null name leaves column 1 unset, and a condition on Name then reads NULL.
        if (name)
            r->SetColumnValue(1, Hmi::TextVar(name));
        r->SetColumnValue(2, Hmi::BitVar(flag));
        Hmi::LangText text;
        // 1031 and 1033 are the Windows language ids for German and for English (United States).
        text.setText(1031, "Hallo");
        text.setText(1033, "Hello");
        r->SetColumnValue(3, Hmi::LangTextVar(text));
        // Column 4 is the one named TRUE. Its 0 differs from the constant, so reading the column
        // by mistake can be noticed.
        r->SetColumnValue(4, Hmi::LongVar(0));
        return r;
    }

    Hmi::QF::DataSetHeader header;
    // Holds the references until the fixture goes away, so the plain pointers from row() can be
    // used throughout a test.
    std::vector<Hmi::CHmiQIPtr<Hmi::QF::DataRow>>
        rows; // as the final class: AddRef is not a virtual call
};

TEST_F(EvaluationRows, BindingIgnoresCaseAndReportsColumns) {
    QuerySelect q;
    Hmi::DynVar indexes;
    ASSERT_EQ(q.ParseQuery(Hmi::TextVar("SELECT name, value + 1, flag WHERE FLAG = TRUE ORDER BY "
                                        "Label"),
                           &header, indexes),
              0u);
    // name is column 1 and flag column 2, although the query writes both in other case than the
    // header.
    EXPECT_EQ(texts(indexes), (std::vector<std::string>{"1", "2"})); // expressions add nothing
    // The columns used anywhere, in the order of their first use: name 1, value 0 from inside the
    // sum, flag 2 and Label 3. Flag stands in the select list and in WHERE but is listed once.
    EXPECT_EQ(texts(q.usedColumns()), (std::vector<std::string>{"1", "0", "2", "3"}));

    ASSERT_EQ(
        q.ParseQuery(Hmi::TextVar("SELECT * WHERE Name = 'a' ORDER BY value"), &header, indexes),
        0u);
    // The star stands for the whole header, so each of the five columns is listed in header order.
    EXPECT_EQ(texts(indexes), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(q.statement()->whereClause->operand->columnIndex, 1);
    EXPECT_EQ(q.statement()->order->items[0]->columnIndex, 0);

    // A reserved name is never bound, even where a column has that name.
    ASSERT_EQ(q.ParseQuery(Hmi::TextVar("SELECT TRUE"), &header, indexes), 0u);
    // An index of -1 means that the name is not bound to a column.
    EXPECT_EQ(q.statement()->selectList[0]->columnIndex, -1);
    EXPECT_TRUE(q.usedColumns().empty());

    Hmi::TraceCollector traces;
    EXPECT_EQ(hex(q.ParseQuery(Hmi::TextVar("SELECT * WHERE Nope = 1"), &header, indexes)),
              "0x801C9066");
    EXPECT_EQ(traces.texts(),
              std::vector<std::string>{
                  "String: SELECT * WHERE Nope = 1 \r\n Error: Bad Column/Attribute Name"});
    // In quotes an unknown name is not an error. It stays unbound, and its value is asked for when
    // a row is evaluated.
    EXPECT_EQ(q.ParseQuery(Hmi::TextVar("SELECT * WHERE \"Nope\" = 1"), &header, indexes), 0u);
    // GROUP BY columns are bound, HAVING is not.
    EXPECT_EQ(hex(q.ParseQuery(Hmi::TextVar("SELECT * GROUP BY Nope"), &header, indexes)),
              "0x801C9066");
    ASSERT_EQ(
        q.ParseQuery(Hmi::TextVar("SELECT name GROUP BY value HAVING Nope = 1"), &header, indexes),
        0u);
    EXPECT_EQ(q.statement()->groupBy->columns[0]->columnIndex, 0);
    // Nope in HAVING is left at -1 without an error, though the same name in GROUP BY is refused
    // just above.
    EXPECT_EQ(q.statement()->groupBy->having->operand->columnIndex, -1);
    EXPECT_EQ(texts(q.usedColumns()), (std::vector<std::string>{"1", "0"}));
    // Without a header nothing is bound.
    EXPECT_EQ(q.ParseQuery(Hmi::TextVar("SELECT a"), nullptr, indexes), 0u);
    // The list is passed from one parse to the next, so it must come back empty when there is no
    // header to bind to.
    EXPECT_TRUE(indexes.empty());
}

TEST_F(EvaluationRows, RowEvaluationReadsBoundColumns) {
    QuerySelect q;
    Hmi::DynVar indexes;
    ASSERT_EQ(q.ParseQuery(Hmi::TextVar("SELECT * WHERE value > 5 AND Name LIKE 'a*' AND flag = "
                                        "TRUE"),
                           &header, indexes),
              0u);
    // The row meets all three conditions; each row after it breaks just one of them. The second
    // has the value 5, and 5 > 5 is false.
    EXPECT_EQ(q.EvaluateRow(row(6, "abc", true), 0), 0u);
    EXPECT_EQ(hex(q.EvaluateRow(row(5, "abc", true), 0)), "0x803C9066");
    EXPECT_EQ(hex(q.EvaluateRow(row(6, "xbc", true), 0)), "0x803C9066");
    EXPECT_EQ(hex(q.EvaluateRow(row(6, "abc", false), 0)), "0x803C9066");
    EXPECT_EQ(hex(q.EvaluateRow(row(6, nullptr, true), 0)), "0x803C9066"); // NULL Name

    ASSERT_EQ(q.ParseQuery(Hmi::TextVar("SELECT * WHERE Name IS NULL"), &header, indexes), 0u);
    // A row without a name does match IS NULL, while LIKE on the same missing name above ended as
    // no match and not as an error.
    EXPECT_EQ(q.EvaluateRow(row(1, nullptr, true), 0), 0u);

    // Multilingual texts are read in the language of the request.
    ASSERT_EQ(q.ParseQuery(Hmi::TextVar("SELECT * WHERE Label = 'Hello'"), &header, indexes), 0u);
    EXPECT_EQ(q.EvaluateRow(row(1, "a", true), 1033), 0u);
    EXPECT_EQ(hex(q.EvaluateRow(row(1, "a", true), 1031)), "0x803C9066");
    // The label has no text for language 7. The comparison then simply fails and does not fall
    // back to the English text that would match.
    EXPECT_EQ(hex(q.EvaluateRow(row(1, "a", true), 7)), "0x803C9066");

    // The column named TRUE holds 0, but TRUE is the constant.
    ASSERT_EQ(q.ParseQuery(Hmi::TextVar("SELECT * WHERE NOT TRUE = FALSE"), &header, indexes), 0u);
    // Two constants compared give no verdict, and NOT does not turn that into one. It is the code
    // TRUE = TRUE gives on a value set.
    EXPECT_EQ(hex(q.EvaluateRow(row(1, "a", true), 0)), "0x802C9066");
}

TEST_F(EvaluationRows, UnboundQuotedNameAsksTheProvider) {
    qftest::TestProvider provider;
    QuerySelect q;
    Hmi::DynVar indexes;
    ASSERT_EQ(q.ParseQuery(Hmi::TextVar("SELECT * WHERE \"extra\" = 4"), &header, indexes), 0u);
    Hmi::TraceCollector traces;
    // Parsing accepted the quoted name, so its absence shows only here: without a provider there
    // is nowhere to get the value from.
    EXPECT_EQ(hex(q.EvaluateRow(row(1, "a", true), 0)), "0x802C9068");
    EXPECT_EQ(traces.texts(),
              std::vector<std::string>{
                  "String: SELECT * WHERE \"extra\" = 4 \r\n Error: Required Value not found"});
    // The provider owns the value; 4 is what the condition compares with.
    provider.values["extra"] = std::make_unique<Hmi::LongVar>(4);
    q.SetValueProvider(&provider);
    // The provider is set on a query that is already parsed, and the same statement now finds its
    // value without another parse.
    EXPECT_EQ(q.EvaluateRow(row(1, "a", true), 0), 0u);
    // One evaluation asks the provider once for the one unbound name.
    EXPECT_EQ(provider.asked, std::vector<std::string>{"extra|"});
    // Takes the provider away from the query before either of them is destroyed.
    q.SetValueProvider(nullptr);
}

} // namespace
