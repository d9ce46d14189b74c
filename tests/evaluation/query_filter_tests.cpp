// The filter variant of the compiled query: the prefix, filters that do not
// parse, verdicts on value sets with the filter's own trace channel, the
// filter rendered back, and the operations a filter does not support.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "eval_test_support.h"
#include "evaluation/query_filter.h"

namespace {

using Hmi::QF::QueryFilter;
using qftest::hex;

TEST(QueryFilterParse, PrefixAndVariables) {
    QueryFilter f;
    ASSERT_EQ(f.Parse(Hmi::TextVar("a > 1"), nullptr), 0u);
    EXPECT_EQ(f.queryText(), "SELECT * WHERE a > 1");
    Hmi::DynVar names;
    ASSERT_EQ(f.GetVarNames(names), 0u);
    ASSERT_EQ(names.getNumberOfItems(), 1u);
    EXPECT_EQ(names.getAt(0)->toString().toStdString(), "a");
}

// A qualified name with a quoted part is listed and looked up as the parts
// read: quotes kept, inner pairs read as one quote.
TEST(QueryFilterParse, QuotedPartsOfAQualifiedNameAreReadOnce) {
    QueryFilter f;
    ASSERT_EQ(f.Parse(Hmi::TextVar("\"a\"\"b\" . c = 1"), nullptr), 0u);
    Hmi::DynVar names;
    ASSERT_EQ(f.GetVarNames(names), 0u);
    ASSERT_EQ(names.getNumberOfItems(), 1u);
    EXPECT_EQ(names.getAt(0)->toString().toStdString(), "\"a\"b\".c");
    qftest::Values v;
    v.set("\"a\"b\".c", Hmi::LongVar(1));
    EXPECT_EQ(f.EvaluateFilter(v.map()), 0u);
}

TEST(QueryFilterParse, RejectedFilters) {
    Hmi::TraceCollector traces;
    QueryFilter f;
    // A bare name is not a condition.
    EXPECT_EQ(hex(f.Parse(Hmi::TextVar("flag"), nullptr)), "0x801C9065");
    EXPECT_EQ(
        traces.texts("QuerySelect"),
        std::vector<std::string>{
            "String: SELECT * WHERE flag \r\n Error: Bad or Unsupported WHERE clause definition"});
    EXPECT_EQ(f.Parse(Hmi::TextVar("flag = TRUE"), nullptr), 0u);

    // An empty filter: the parser's message, positioned in the prefixed text.
    traces.clear();
    EXPECT_EQ(hex(f.Parse(Hmi::TextVar(""), nullptr)), "0x801C9065");
    std::vector<std::string> const t = traces.texts("QuerySelect");
    ASSERT_EQ(t.size(), 1u);
    // Counted in the prefixed text: the end token stands on the prefix's last blank.
    EXPECT_EQ(t[0], "String: SELECT * WHERE  \r\n Error: syntax error, unexpected $end"
                    " \r\n  Line: 0 \r\n   Col: 14");
    // The failed parse left nothing to evaluate.
    EXPECT_EQ(hex(f.EvaluateFilter(Hmi::MappingVar())), "0x803C9065");
}

TEST(QueryFilterEvaluate, Verdicts) {
    Hmi::TraceControl::configure("QueryFilter", 2);
    QueryFilter f;
    EXPECT_EQ(hex(f.EvaluateFilter(Hmi::MappingVar())), "0x803C9065"); // never parsed
    struct Case {
        char const* filter;
        qftest::Values values;
        char const* code;
    };
    std::vector<Case> cases(4);
    cases[0].filter = "a > 1 AND b = 'x'";
    cases[0].values.set("a", Hmi::LongVar(2)).set("b", Hmi::TextVar("x"));
    cases[0].code = "0x00000000";
    cases[1].filter = "a > 1 AND b = 'x'";
    cases[1].values.set("a", Hmi::LongVar(1)).set("b", Hmi::TextVar("x"));
    cases[1].code = "0x803C9066";
    cases[2].filter = "a > 1 AND b = 'x'";
    cases[2].values.set("a", Hmi::LongVar(2)); // b is missing
    cases[2].code = "0x802C9068";
    cases[3].filter = "TRUE = TRUE"; // two booleans give no verdict
    cases[3].values.set("a", Hmi::LongVar(1));
    cases[3].code = "0x802C9066";
    for (Case const& c : cases) {
        ASSERT_EQ(f.Parse(Hmi::TextVar(c.filter), nullptr), 0u);
        Hmi::TraceCollector traces;
        EXPECT_EQ(hex(f.EvaluateFilter(c.values.map())), c.code) << c.filter;
        if (std::string(c.code) == "0x802C9066") {
            // The verdict message goes to the filter's own channel.
            EXPECT_EQ(traces.texts("QueryFilter"),
                      std::vector<std::string>{std::string("String: SELECT * WHERE ") + c.filter +
                                               " \r\n Error: An expression is not well defined"});
        } else {
            EXPECT_TRUE(traces.texts("QueryFilter").empty()); // a false verdict is not traced
        }
        if (std::string(c.code) == "0x802C9068") {
            // Evaluation errors of a filter go to the QuerySelect channel.
            EXPECT_EQ(traces.texts("QuerySelect"),
                      std::vector<std::string>{std::string("String: SELECT * WHERE ") + c.filter +
                                               " \r\n Error: Required Value not found"});
        }
    }

    qftest::Values v;
    v.set("x", Hmi::LongVar(3));
    EXPECT_EQ(f.ParseAndEvaluateFilter(Hmi::TextVar("x IN (1, 3)"), v.map()), 0u);
    EXPECT_EQ(hex(f.ParseAndEvaluateFilter(Hmi::TextVar("x IN ("), v.map())), "0x801C9065");
}

// One compiled filter over value sets whose names move between calls: every
// verdict must come from the set at hand, never from where a name stood
// before.
TEST(QueryFilterEvaluate, NamesAreFoundWhereverTheyStand) {
    QueryFilter f;
    ASSERT_EQ(f.Parse(Hmi::TextVar("a > 1 AND b = 'x'"), nullptr), 0u);
    std::vector<std::pair<qftest::Values, char const*>> sets(5);
    sets[0].first.set("a", Hmi::LongVar(2)).set("b", Hmi::TextVar("x"));
    sets[0].second = "0x00000000";
    sets[1].first.set("b", Hmi::TextVar("x")).set("a", Hmi::LongVar(0)); // swapped
    sets[1].second = "0x803C9066";
    sets[2].first.set("b", Hmi::TextVar("x")); // a is gone
    sets[2].second = "0x802C9068";
    sets[3].first.set("z", Hmi::LongVar(5)).set("a", Hmi::LongVar(7)).set("b", Hmi::TextVar("y"));
    sets[3].second = "0x803C9066";
    sets[4].first.set("a", Hmi::LongVar(3)).set("b", Hmi::TextVar("x"));
    sets[4].second = "0x00000000";
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < sets.size(); ++i) {
            EXPECT_EQ(hex(f.EvaluateFilter(sets[i].first.map())), sets[i].second)
                << "set " << i << ", round " << round;
        }
    }
    // A key of another kind where the name stood before is not the name.
    Hmi::MappingVar other;
    other.setAt(Hmi::LongVar(1), Hmi::LongVar(9));
    other.setAt(Hmi::TextVar("b"), Hmi::TextVar("x"));
    EXPECT_EQ(hex(f.EvaluateFilter(other)), "0x802C9068");
}

TEST(QueryFilterEvaluate, SelectOperationsAreNotSupported) {
    QueryFilter f;
    ASSERT_EQ(f.Parse(Hmi::TextVar("a > 1"), nullptr), 0u);
    qftest::Values v;
    v.set("a", Hmi::LongVar(2));
    Hmi::DynVar result;
    result.append(Hmi::LongVar(9));
    EXPECT_EQ(hex(f.EvaluateSelect(v.map(), result)), "0x80000000");
    EXPECT_EQ(hex(f.ParseAndEvaluate(Hmi::TextVar("SELECT a"), v.map(), result)), "0x80000000");
    EXPECT_EQ(result.getNumberOfItems(), 1u); // untouched
    EXPECT_EQ(f.queryText(), "SELECT * WHERE a > 1");
    // The inherited WHERE evaluation gives the same verdict.
    EXPECT_EQ(f.EvaluateWhere(v.map()), 0u);
}

TEST(QueryFilterText, RenderedBackWithoutPrefix) {
    QueryFilter f;
    Hmi::TextVar text("kept");
    EXPECT_EQ(hex(f.GetFilterText(text, false, false)), "0x803C9065");
    EXPECT_EQ(text.value().toStdString(), "kept");

    ASSERT_EQ(f.Parse(Hmi::TextVar("a>1"), nullptr), 0u);
    ASSERT_EQ(f.GetFilterText(text, false, false), 0u);
    EXPECT_EQ(text.value().toStdString(), "a > 1");

    // With a name map the alias form writes the mapped names.
    Hmi::MappingVar map;
    map.setAt(Hmi::TextVar("a"), Hmi::TextVar("Tag.Value"));
    ASSERT_EQ(f.Parse(Hmi::TextVar("a = CAST('2' AS INTEGER) OR b < 'q'"), &map), 0x1C9070u);
    ASSERT_EQ(f.GetFilterText(text, true, true), 0u);
    EXPECT_EQ(text.value().toStdString(), "Tag.Value = CAST('2' AS INTEGER) OR b < 'q'");
    ASSERT_EQ(f.GetFilterText(text, false, false), 0u);
    EXPECT_EQ(text.value().toStdString(), "a = 2 OR b < 'q'");
}

} // namespace
