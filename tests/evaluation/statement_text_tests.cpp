// Statement rebuilding and the clause texts of a compiled query, and what
// happens to DISTINCT, GROUP BY, HAVING and aggregates: rendered and
// exposed, never applied.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval_test_support.h"

namespace {

using Hmi::QF::QuerySelect;
using qftest::hex;
using Texts = std::vector<std::string>;

// Parses query strings with QuerySelect and compares the text rebuilt from the statement, whole or
// clause by clause, with exact expected strings. Several tests parse twice with one QuerySelect,
// and the accessors then report on the latest parse. Out values are reused between calls, or
// filled beforehand, so that a call which leaves old content in place shows up as a mismatch. The
// last test reads the rebuilt text from the trace instead of an accessor.
Texts texts(Hmi::DynVar const& list) {
    Texts out;
    for (Hmi::Variable const& v : list) {
        out.push_back(v.toString().toStdString());
    }
    return out;
}

// Only EXPECT macros are possible here, because ASSERT returns without a value. After a failed
// parse the helper therefore still renders and returns whatever text it holds, and the caller's
// comparison runs on that.
std::string rebuilt(char const* query, bool useAlias = false, bool showCastSource = false) {
    QuerySelect q;
    EXPECT_EQ(q.Parse(Hmi::TextVar(query), nullptr), 0u) << query;
    Hmi::TextVar text("stale");
    EXPECT_EQ(q.GetQueryString(text, useAlias, showCastSource), 0u) << query;
    return text.value().toStdString();
}

TEST(StatementText, CanonicalTextOfMessyInput) {
    struct Case {
        char const* query;
        char const* expected;
    };
    // The first case shows the normal form: runs of blanks shrink to one, keywords become upper
    // case, c+1 gains spaces around its operator and <> is written as !=. Column and table names
    // keep their spelling. The third case is already in this form and comes back unchanged.
    std::vector<Case> const cases = {
        {"select   a,b ,  c+1   from  alarms   where a>1   and  b<>'x'  order by  a desc ,b",
         "SELECT a, b, c + 1 FROM alarms WHERE a > 1 AND b != 'x' ORDER BY a DESC, b"},
        {"select distinct a from t", "SELECT DISTINCT a FROM t"},
        {"SELECT * WHERE a IS NULL", "SELECT * WHERE a IS NULL"},
        // GROUP BY with HAVING; aggregates are only rendered.
        {"select a, count(b) from t group by a having count(b) > 2",
         "SELECT a, COUNT(b) FROM t GROUP BY a HAVING COUNT(b) > 2"},
        {"select x order by to_string(x) desc", "SELECT x ORDER BY TO_STRING(x) DESC"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(rebuilt(c.query), c.expected) << c.query;
    }
}

TEST(StatementText, AliasesAndCastSources) {
    // With a name map the alias form writes the mapped names.
    QuerySelect q;
    Hmi::MappingVar map;
    // The key is the name as the query writes it, the value is the name to render. Parse takes the
    // map, but each rendering call chooses between the two, so one parse serves both forms.
    map.setAt(Hmi::TextVar("a"), Hmi::TextVar("Alpha"));
    ASSERT_EQ(q.Parse(Hmi::TextVar("SELECT a WHERE a = CAST('5' AS INTEGER) ORDER BY a"), &map),
              0u);
    Hmi::TextVar text;
    ASSERT_EQ(q.GetQueryString(text, true, true), 0u);
    EXPECT_EQ(text.value().toStdString(),
              "SELECT Alpha WHERE Alpha = CAST('5' AS INTEGER) ORDER BY Alpha");
    // Both flags change together: the first brings back the name a, the second replaces the source
    // of the cast by its converted value, an unquoted 5 instead of CAST('5' AS INTEGER).
    ASSERT_EQ(q.GetQueryString(text, false, false), 0u);
    EXPECT_EQ(text.value().toStdString(), "SELECT a WHERE a = 5 ORDER BY a");

    Hmi::DynVar list;
    ASSERT_EQ(q.GetSelectList(list, true), 0u);
    EXPECT_EQ(texts(list), Texts{"Alpha"});
    ASSERT_EQ(q.GetOrderBy(list, false), 0u);
    EXPECT_EQ(texts(list), Texts{"a"});

    // The map renames the GROUP BY columns too, but not HAVING.
    ASSERT_EQ(q.Parse(Hmi::TextVar("SELECT a GROUP BY a HAVING a > 1 ORDER BY a DESC"), &map), 0u);
    ASSERT_EQ(q.GetQueryString(text, true, false), 0u);
    EXPECT_EQ(text.value().toStdString(),
              "SELECT Alpha GROUP BY Alpha HAVING a > 1 ORDER BY Alpha DESC");
}

TEST(StatementText, ClauseAccessors) {
    QuerySelect q;
    ASSERT_EQ(
        q.Parse(Hmi::TextVar("SELECT a, b + 1 FROM s.t WHERE b = 'x' ORDER BY a, b DESC"), nullptr),
        0u);
    Hmi::DynVar list;
    EXPECT_EQ(q.GetSelectList(list, false), 0u);
    EXPECT_EQ(texts(list), (Texts{"a", "b + 1"}));
    EXPECT_EQ(q.GetTableNames(list), 0u);
    EXPECT_EQ(texts(list), Texts{"s.t"});
    // The direction belongs to the text of the entry: b DESC is one element, while an ascending
    // key such as a carries no word for it.
    EXPECT_EQ(q.GetOrderBy(list, false), 0u);
    EXPECT_EQ(texts(list), (Texts{"a", "b DESC"}));
    Hmi::TextVar where;
    EXPECT_EQ(q.GetWhereClause(where, false, nullptr, nullptr), 0u);
    EXPECT_EQ(where.value().toStdString(), "b = 'x'");
    // The two strings replace the opening and closing quote of a text literal, so 'x' becomes [x].
    // Passing null for both, as above, gives single quotes.
    EXPECT_EQ(q.GetWhereClause(where, false, "[", "]"), 0u);
    EXPECT_EQ(where.value().toStdString(), "b = [x]");

    // Absent clauses: 0x1C906F with an empty out value; no FROM is a failure.
    ASSERT_EQ(q.Parse(Hmi::TextVar("SELECT a"), nullptr), 0u);
    // The out value still holds b = [x] from the previous call, so the empty result proves that
    // the accessor clears it.
    EXPECT_EQ(hex(q.GetWhereClause(where, false, nullptr, nullptr)), "0x001C906F");
    EXPECT_TRUE(where.value().empty());
    // GetOrderBy must have something to clear. The list is filled again before GetTableNames
    // because this call has just emptied it.
    list.append(Hmi::LongVar(1));
    EXPECT_EQ(hex(q.GetOrderBy(list, false)), "0x001C906F");
    EXPECT_TRUE(list.empty());
    list.append(Hmi::LongVar(1));
    EXPECT_EQ(hex(q.GetTableNames(list)), "0x802C9065");
    EXPECT_TRUE(list.empty());

    // Not parsed: every accessor fails and leaves its out value empty.
    QuerySelect unparsed;
    Hmi::TextVar text("stale");
    EXPECT_EQ(hex(unparsed.GetQueryString(text, false, false)), "0x802C9065");
    EXPECT_TRUE(text.value().empty());
    EXPECT_EQ(hex(unparsed.GetSelectList(list, false)), "0x802C9065");
    EXPECT_EQ(hex(unparsed.GetWhereClause(text, false, nullptr, nullptr)), "0x802C9065");
    EXPECT_EQ(hex(unparsed.GetOrderBy(list, false)), "0x802C9065");
}

TEST(StatementText, GroupingIsExposedButNeverApplied) {
    QuerySelect q;
    ASSERT_EQ(q.Parse(Hmi::TextVar("SELECT DISTINCT a FROM t GROUP BY a"), nullptr), 0u);
    // DISTINCT and GROUP BY do not collapse equal tuples.
    Hmi::DynVar names;
    names.append(Hmi::TextVar("a"));
    Hmi::DynVar tuples;
    // Each tuple holds one value, matching the single entry in names. All three are equal, so
    // applying either clause would leave one row instead of three.
    for (int i = 0; i < 3; ++i) {
        Hmi::DynVar t;
        t.append(Hmi::LongVar(1));
        tuples.append(t);
    }
    Hmi::DynVar rows;
    EXPECT_EQ(q.SelectFromTuples(names, tuples, rows), 0u);
    EXPECT_EQ(rows.getNumberOfItems(), 3u);

    // Aggregates parse and render but fail when evaluated.
    ASSERT_EQ(q.Parse(Hmi::TextVar("SELECT SUM(a) GROUP BY b"), nullptr), 0u);
    // The rows of the earlier selection are still in the out list, so finding it empty shows that
    // a failed evaluation discards previous results.
    EXPECT_EQ(hex(q.SelectFromTuples(names, tuples, rows)), "0x800C9065");
    EXPECT_TRUE(rows.empty());
}

TEST(StatementText, SuccessfulParseTracesTheRebuiltText) {
    Hmi::TraceControl::configure("QuerySelect", 5, {"Work"});
    // The collector has to exist before Parse runs, since the message is written during that call.
    Hmi::TraceCollector traces;
    QuerySelect q;
    ASSERT_EQ(q.Parse(Hmi::TextVar("select a  where a>1"), nullptr), 0u);
    // The level is lowered before the collected texts are checked, so a failing check below cannot
    // leave level 5 active for later tests.
    Hmi::TraceControl::configure("QuerySelect", 3);
    Texts const t = traces.texts("QuerySelect");
    ASSERT_EQ(t.size(), 1u);
    // The original string appears exactly as passed in, with its double blank, while the rebuilt
    // one is in normal form. The match covers every character, including the CR LF line ends.
    EXPECT_EQ(t[0], "Query string succesfully parsed!\r\n\r\nOriginal string:\r\nselect a  where "
                    "a>1\r\n\r\nRebuilt string:\r\nSELECT a WHERE a > 1");
}

} // namespace
