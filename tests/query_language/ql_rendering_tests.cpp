// Rendering: the documented renderings, quoting, aliases, cast sources, the debug dump, and the
// round trip: a rendered filter parses back to a tree that renders to the same text.
#include "query_language/debug_dump.h"
#include "query_language/rendering.h"
#include "query_language/squl_parser.h"
#include "tree_text.h"

#include <gtest/gtest.h>

namespace {

using namespace squlp;
using ql_test::firstSelect;
using ql_test::ParsedFilter;

// Shared entry to the renderer for the tests below. With open and close left null, string literals
// come out in single quotes.
std::string render(ExprNode const* node, bool useAlias, bool showCastSource,
                   const char* open = nullptr, const char* close = nullptr) {
    // Starts with leftover text, so a renderer that appended to the buffer instead of replacing
    // its content would fail each comparison.
    std::string out = "stale";
    return toQueryText(node, out, useAlias, showCastSource, open, close);
}

// Parses a filter and renders it with aliases on. A filter that does not parse is recorded as a
// failure with its message and yields an empty text, so the tree is not touched and the caller's
// loop goes on.
std::string renderFilter(std::string const& filter, bool showCastSource = false) {
    ParsedFilter parsed(filter);
    EXPECT_TRUE(parsed.ok) << filter << ": " << parsed.data.errorMessage;
    return parsed.ok ? render(parsed.where, true, showCastSource) : std::string();
}

// The renderer writes one fixed spelling for each construct, so the expected text often differs
// from the input, although brackets written in the input are kept.
TEST(QlRendering, Filters) {
    struct Case {
        const char* filter;
        const char* text;
    };
    // Spellings that change include "==" to "=", "<>" to "!=", "&&" and "||" to words, MID to
    // SUBSTRING, IFNULL to ISNULL, GETUTCDATETIME to GETUTCDATE, and the cast types NVARCHAR and
    // FLOAT to TEXT and DOUBLE. A cast of a literal is shown as its result, so CAST('5' AS
    // INTEGER) becomes 5. When that result is negative and follows a minus, brackets are added:
    // -CAST(-5 AS INTEGER) becomes -(-5), since "--5" would start a comment.
    const Case cases[] = {
        {"(a = 1 OR b <> 'x''y') AND c IS NOT NULL", "(a = 1 OR b != 'x''y') AND c IS NOT NULL"},
        {"a == b", "a = b"},
        {"a && b || NOT c", "a AND b OR NOT c"},
        {"x IN (1, 2, 3)", "x IN(1, 2, 3)"},
        {"x NOT IN ('a')", "x NOT IN('a')"},
        {"-(a + b)", "-(a + b)"},
        {"NOT (a OR b)", "NOT (a OR b)"},
        {"COUNT(DISTINCT x) > 1", "COUNT(DISTINCT x) > 1"},
        {"CAST('5' AS INTEGER) = 5", "5 = 5"},
        {"d = 2020-01-01", "d = 2020-01-01"},
        {"g = deadbeef-0000-1111-2222-333344445555", "g = {deadbeef-0000-1111-2222-333344445555}"},
        {"c = <1.2>", "c = <1.2>"},
        {"f() AND GETUTCDATE() > 0", "f() AND GETUTCDATE() > 0"},
        {"\"a\"\"b\" = 1", "\"a\"\"b\" = 1"},
        // Quoted parts of a qualified name are escaped again; a part that
        // begins like an exponent keeps a blank after the dot ("x".e3 would
        // read as the name "x" and the float .e3).
        {"\"a\"\"b\" . c = 1", "\"a\"\"b\".c = 1"},
        {"\"a.b\" . \"c\"\"\" = 1", "\"a.b\".\"c\"\"\" = 1"},
        {"\"x\" . e3 = 1", "\"x\". e3 = 1"},
        {"\"x\" . E5a = \"y\" . e", "\"x\". E5a = \"y\".e"},
        {"t . e3 = 1", "t.e3 = 1"},
        {"x = 1.50", "x = 1.5"},
        {"x BETWEEN 1 AND (a + 1)", "x BETWEEN 1 AND (a + 1)"},
        {"x BETWEEN 1 AND a + 1", "x BETWEEN 1 AND a + 1"},
        {"x BETWEEN (-1) AND 2", "x BETWEEN (-1) AND 2"},
        {"-(-1) = 1", "-(-1) = 1"},
        {"x = -CAST(-5 AS INTEGER)", "x = -(-5)"},
        {"MID(s, 1, 2) LIKE 'a%'", "SUBSTRING(s, 1, 2) LIKE 'a%'"},
        {"IFNULL(a, 0) = 0", "ISNULL(a, 0) = 0"},
        // every operator and function text
        {"a + b - c * d / e % f & g ^ h | i", "a + b - c * d / e % f & g ^ h | i"},
        {"a < 1 OR a > 2 AND a <= 3 XOR a >= 4", "a < 1 OR a > 2 AND a <= 3 XOR a >= 4"},
        {"a LIKE 'x' AND b NOT LIKE 'y' OR c IS NULL",
         "a LIKE 'x' AND b NOT LIKE 'y' OR c IS NULL"},
        {"x NOT BETWEEN 1 AND 2", "x NOT BETWEEN 1 AND 2"},
        {"POWER(a, 2) + DATEPART(yy, d) + DATEADD(day, 1, d) + CHOOSE(1, a) + COALESCE(a, b)",
         "POWER(a, 2) + DATEPART(yy, d) + DATEADD(day, 1, d) + CHOOSE(1, a) + COALESCE(a, b)"},
        {"IIF(c, a, b) + NULLIF(a, b) + MAXVAL(a) + MINVAL(a, b) + GETUTCDATETIME()",
         "IIF(c, a, b) + NULLIF(a, b) + MAXVAL(a) + MINVAL(a, b) + GETUTCDATE()"},
        {"TYPE_OF(a) + TO_DATETIME(a) + TO_STRING(a) + TO_LREAL(a) + TO_ULINT(a) + TO_LINT(a)",
         "TYPE_OF(a) + TO_DATETIME(a) + TO_STRING(a) + TO_LREAL(a) + TO_ULINT(a) + TO_LINT(a)"},
        {"TO_BOOL(a) + COUNT(a) + AVG(b) + MAX(c) + MIN(d) + SUM(e) + my.fn(1, 'x')",
         "TO_BOOL(a) + COUNT(a) + AVG(b) + MAX(c) + MIN(d) + SUM(e) + my.fn(1, 'x')"},
        {"CAST(a AS NVARCHAR) = CAST(b AS FLOAT) OR CAST(c AS DATE) = CAST(d AS INTEGER)",
         "CAST(a AS TEXT) = CAST(b AS DOUBLE) OR CAST(c AS DATE) = CAST(d AS INTEGER)"},
        {"CAST(a AS GUID) = CAST(b AS CREF)", "CAST(a AS GUID) = CAST(b AS CREF)"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(renderFilter(c.filter), c.text) << c.filter;
    // With cast sources on, the same filter shows the cast as it was written instead of its
    // result.
    EXPECT_EQ(renderFilter("CAST('5' AS INTEGER) = 5", true), "CAST('5' AS INTEGER) = 5");
}

// Renders one literal with different quote marks. Its value holds both a single and a double
// quote, so each call shows which of them gets doubled.
TEST(QlRendering, StringQuotes) {
    ParsedFilter parsed("s = 'it''s \"q\"'");
    // The literal is the right side of the comparison; the column s is operand.
    ExprNode const* literal = parsed.where->operand2.get();
    EXPECT_EQ(render(literal, false, false), "'it''s \"q\"'");
    // Naming the single quote gives the same text as the default.
    EXPECT_EQ(render(literal, false, false, "'", "'"), "'it''s \"q\"'");
    // Only the mark in use is doubled: the two double quotes inside are escaped, and the single
    // quote now stands alone.
    EXPECT_EQ(render(literal, false, false, "\"", "\""), "\"it's \"\"q\"\"\"");
    // Empty marks give the bare value, with nothing around it and nothing doubled.
    EXPECT_EQ(render(literal, false, false, "", ""), "it's \"q\"");
    // Only the first character of each mark is used, so "[x" and "]y" act as "[" and "]".
    EXPECT_EQ(render(literal, false, false, "[x", "]y"), "[it's \"q\"]");
}

// An alias changes the text in two ways, depending on the node that carries it, and order items
// add their direction.
TEST(QlRendering, AliasesAndOrderItems) {
    SQLParsingData data;
    ASSERT_TRUE(SQULParser::parse(data, "SELECT price * 2 AS total, a AS x, f() ORDER BY "
                                        "TO_STRING(b) DESC, a ASC, \"q r\" DESC"));
    SelectStatement const& s = *firstSelect(data);
    // A computed item keeps its expression and gets the alias behind it.
    EXPECT_EQ(render(s.selectList[0].get(), true, false), "price * 2 AS total");
    EXPECT_EQ(render(s.selectList[0].get(), false, false), "price * 2");
    // A plain column is replaced by its alias, so a is gone from the text.
    EXPECT_EQ(render(s.selectList[1].get(), true, false), "x");
    EXPECT_EQ(render(s.selectList[1].get(), false, false), "a");
    // Asking for aliases has no effect on an item that has none.
    EXPECT_EQ(render(s.selectList[2].get(), true, false), "f()");
    EXPECT_EQ(render(s.order->items[0].get(), true, false), "TO_STRING(b) DESC");
    // The written ASC is dropped because it is the default; only DESC is rendered.
    EXPECT_EQ(render(s.order->items[1].get(), true, false), "a");
    EXPECT_EQ(render(s.order->items[2].get(), true, false), "\"q r\" DESC");
    // The direction belongs to a node of its own kind that wraps the sorted expression, here the
    // TO_STRING call.
    EXPECT_EQ(s.order->items[0]->kind, ExprKind::OrderItem);
}

// Builds nodes by hand or damages them after building, to pin what the renderer returns for trees
// that are incomplete or carry unknown kinds. It must return some text in each case, not stop.
TEST(QlRendering, UnusualNodes) {
    ExprNode bad(ExprKind::Cast);
    EXPECT_EQ(render(&bad, false, false), ""); // a cast without operand
    auto op = makeBinary(makeIntLiteral(1), OperatorKind::Plus, makeIntLiteral(2));
    // Starts from a valid sum and then swaps in a value outside the known operators. Operands and
    // opening bracket are missing from the result.
    op->op = static_cast<OperatorKind>(99);
    op->inBrackets = true;
    EXPECT_EQ(render(op.get(), false, false), "ERROR!)"); // the closing bracket still follows
    // For an unknown function, "ERROR!" takes the place of the name and its opening bracket, while
    // the arguments and the closing bracket are written as usual.
    auto call = makeFunction(static_cast<FunctionKind>(77), makeIntLiteral(1), makeIntLiteral(2));
    EXPECT_EQ(render(call.get(), false, false), "ERROR!1, 2)");
    auto between =
        makeRange(makeColumn("", "x"), OperatorKind::Between, makeIntLiteral(1), makeIntLiteral(2));
    // Takes away one of the arguments. A range that lacks one gives an empty text, not half a
    // condition.
    between->arguments->pop_back();
    EXPECT_EQ(render(between.get(), false, false), "");
    // This list node gets an operator and an operand but no arguments, and still renders, with
    // empty brackets.
    ExprNode empty(ExprKind::ListOp);
    empty.op = OperatorKind::In;
    empty.operand = makeColumn("", "x");
    EXPECT_EQ(render(&empty, false, false), "x IN()");
}

// True when "--" stands outside quoted strings and names, where it would start a comment.
bool hasCommentStart(std::string const& text) {
    // Zero while outside quotes, otherwise the mark that opened the current quoted part.
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
            // Only the same mark closes the part, so a double quote inside '...' is plain text.
            if (c == quote)
                quote = 0; // a doubled quote closes and reopens: same result
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            // The length check before this keeps a minus at the very end from reading past the
            // text. "--5" is reported, while "-(-5)", "- -5" and "'--x'" are not.
            return true;
        }
    }
    return false;
}

// Every filter that the parser accepts comes back, rendered without aliases and with cast
// sources, as a text that parses to a tree that renders the same.
TEST(QlRendering, RoundTrip) {
    // Chosen to cover operators, functions and literal forms, along with texts that are easily
    // changed on the way: signed bounds that need brackets, nested casts, doubled quotes, names
    // that look like exponents, the largest signed 64-bit integer, a line break inside a string
    // and "--" inside quotes.
    const char* filters[] = {
        "a = 1",
        "a == 1 AND b <> 2 OR c != 3",
        "a < 1 OR a > 2 OR a <= 3 OR a >= 4",
        "a + b - c * d / e % f & g ^ h | i",
        "NOT a XOR b",
        "a LIKE 'x%' AND b NOT LIKE 'y'",
        "a IS NULL OR b IS NOT NULL",
        "x BETWEEN 1 AND 2",
        "x NOT BETWEEN 'a' AND 'b'",
        "x BETWEEN (a + 1) AND (b * 2)",
        "x BETWEEN f(1) AND CAST(a AS TEXT)",
        "x BETWEEN (-1) AND (-2.5)",
        "x BETWEEN (NOT a) AND (-a)",
        "x BETWEEN (*) AND (a IS NULL)",
        "x BETWEEN (CAST(-5 AS INTEGER)) AND 1",
        "x IN (1, 'a', 2.5, b)",
        "x NOT IN (f(1), -2)",
        "-5 = -2.5",
        "-a = -(a + 1)",
        "-(-1) = -(-(a))",

        "-f(x) > -TO_LINT(y)",
        "(a)",
        "((a = 1))",
        "NOT (a AND b)",
        "(a OR b) AND (c OR d)",
        "a = (b = c)",
        "(a < b) < c",
        "(a BETWEEN 1 AND 2) BETWEEN 0 AND 1",
        "(a IN (1)) IN (true)",
        "CAST(5 AS TEXT) = CAST(2.5 AS TEXT)",
        "CAST('12' AS INTEGER) = CAST('1.5' AS DOUBLE)",
        "CAST(1 AS DATE) < CAST('2020-01-01' AS DATE)",
        "CAST(a AS GUID) = CAST(b AS CREF)",
        "CAST(CAST(5 AS TEXT) AS INTEGER) = 5",
        "CAST(-1.9 AS INTEGER) = CAST(x AS NVARCHAR)",
        "CAST(CAST(1 AS DATE) AS TEXT) = ''",
        "CAST(1e999 AS DOUBLE) > 1e999",
        "d = 2020-01-01 OR d = 2020-01-01 10:00:00 OR d = 2020-01-01T10:00:00.5+01:00",
        "d = 2020-01-01T10:00:00.12345678901234567890Z",
        "g = {ABCDEF01-2345-6789-abcd-ef0123456789} AND c = <1.*.3>",
        "s = 'it''s' AND t = '' AND u = ''''",
        "\"a b\" = \"c\"\"d\" AND \"\"\"\" = 1",
        "t.a = t . b AND \"s\" . c = 1 AND a[1].b = 2 AND \"a\"\"b\" . \"c\"\"\" = 3",
        "\"x\" . e3 = \"y\" . E1 AND \"z\" . e3x > 0",
        "x = 0x1F AND y = 9223372036854775807",
        "x = 1.5 AND y = 1e300 AND z = .5 AND w = 1e-9 AND v = -0.0",
        "POWER(a, 2) > GETUTCDATE()",
        "DATEPART(yy, d) = 1 AND DATEADD(\"x\"\"y\", 1, d) > d",
        "SUBSTRING(s, 1, 2) = MID(s, 3, 4)",
        "CHOOSE(1, a, b) = COALESCE(a, b, c)",
        "IIF(a, b, c) = ISNULL(a, b) AND IFNULL(a, b) = NULLIF(a, b)",
        "MAXVAL(a, b) < MINVAL(a)",
        "TYPE_OF(a) = 'x' AND TO_DATETIME(a) > TO_STRING(b)",
        "TO_LREAL(a) + TO_ULINT(b) + TO_LINT(c) = 1 AND TO_BOOL(d)",
        "COUNT(a) + COUNT(DISTINCT b) + AVG(c) + MAX(d) + MIN(e) + SUM(f) > 0",
        "f() AND g(1, 2) AND \"q\"\"f\"(1) AND my.fn(a AS alias)",
        "x IN (1 AS one, 2)",
        "a = *",
        "a = b NOT LIKE c",
        "a AND b NOT LIKE c",
        "NOT a = b",
        "a = NOT b",
        "a IS NULL IS NOT NULL",
        "x = 'line\nbreak' AND y = '--x'",
    };
    // The first rendering may differ from the filter, as "a == 1" becomes "a = 1". From then on
    // the text must stay the same, so the second rendering is compared with the first and not with
    // the input.
    for (const char* filter : filters) {
        ParsedFilter first(filter);
        ASSERT_TRUE(first.ok) << filter << ": " << first.data.errorMessage;
        // Cast sources are needed here. Without them CAST('5' AS INTEGER) would come out as 5, and
        // the reparsed tree would no longer hold a cast.
        std::string text1 = render(first.where, false, true);
        // Checked before parsing again, because two minus signs in a row would turn the rest of
        // the text into a comment and the cause would be hard to see in a later failure.
        ASSERT_FALSE(hasCommentStart(text1)) << filter << " -> " << text1;
        ParsedFilter second(text1);
        ASSERT_TRUE(second.ok) << filter << " -> " << text1 << ": " << second.data.errorMessage;
        // Equal text does not prove that both trees are the same, only that they render alike; the
        // Precedence test in the parser tests checks the shapes themselves.
        EXPECT_EQ(render(second.where, false, true), text1) << filter;
    }
}

// A chain is dumped as its nested form: each link one level below the last.
TEST(QlRendering, DebugDumpOfAChain) {
    // Groups as ((a - b) - c) + (d * e), so the pair read first, a and b, ends up deepest in the
    // dump.
    ParsedFilter filter("a - b - c + d * e");
    ASSERT_TRUE(filter.ok);
    testing::internal::CaptureStdout();
    // The second argument is the starting level; each level indents by 4 blanks.
    printExpression(filter.where, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "+\n"
                                                      "    -\n"
                                                      "        -\n"
                                                      "            a\n"
                                                      "            b\n"
                                                      "        c\n"
                                                      "    *\n"
                                                      "        d\n"
                                                      "        e\n");
}

TEST(QlRendering, DebugDump) {
    // Fixes the time zone for the date in the dump, so that 2020-01-01 prints as midnight on each
    // machine. The change stays in force for the rest of the process.
    setenv("TZ", "UTC0", 1);
    // Makes the C library read the changed TZ before a time is converted.
    tzset();
    SQLParsingData data;
    ASSERT_TRUE(SQULParser::parse(
        data, "SELECT a AS x, 2, 1.5, 's', POWER(a, 2), CAST(a AS INTEGER), 2020-01-01, "
              "{ABCDEF01-2345-6789-abcd-ef0123456789} FROM s . t q "
              "WHERE -a IN (1) ORDER BY b DESC, TO_STRING(c)"));
    testing::internal::CaptureStdout();
    data.statements[0]->print();
    // The dump is for reading only and differs from the query text: strings have no quotes, floats
    // show six decimals, POWER appears as a number, and ascending order is written out as ASC.
    // Schema and alias are printed as labelled children of the node they belong to. Order items
    // are the exception to the tree form, with the whole expression and its direction on one line.
    std::string const expected = "SelectStatement\n"
                                 "    Fields:\n"
                                 "        a\n"
                                 "            Alias\n"
                                 "                x\n"
                                 "        2\n"
                                 "        1.500000\n"
                                 "        s\n"
                                 "        1\n"
                                 "            a\n"
                                 "            2\n"
                                 "        CAST AS INT\n"
                                 "            a\n"
                                 "        2020-01-01 00:00:00.000\n"
                                 "        0\n"
                                 "    Sources:\n"
                                 "        t\n"
                                 "            Schema\n"
                                 "                s\n"
                                 "            Alias\n"
                                 "                q\n"
                                 "    Search Conditions:\n"
                                 "        IN\n"
                                 "            UMINUS\n"
                                 "                a\n"
                                 "            1\n"
                                 "    OrderBy:\n"
                                 "        b DESC\n"
                                 "        TO_STRING(c) ASC\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);

    // Operators print their dump names; a literal kind prints 0, and a cast to GUID no line.
    ParsedFilter filter("NOT a % b != c AND d NOT BETWEEN 1 AND COUNT(DISTINCT e) "
                        "OR f(<1>) IS NOT NULL XOR CAST(g AS GUID)");
    ASSERT_TRUE(filter.ok);
    testing::internal::CaptureStdout();
    printExpression(filter.where, 0);
    // The cast to GUID has no line of its own, so its operand g stands directly under XOR, as if
    // it were the second operand. The call to f is listed as CUSTOM, without its name, and the 0
    // below it is its argument <1>.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "OR\n"
                                                      "    AND\n"
                                                      "        NOT\n"
                                                      "            !=\n"
                                                      "                %\n"
                                                      "                    a\n"
                                                      "                    b\n"
                                                      "                c\n"
                                                      "        NOT BETWEEN\n"
                                                      "            d\n"
                                                      "            1\n"
                                                      "            COUNTDIST\n"
                                                      "                e\n"
                                                      "    XOR\n"
                                                      "        IS NOT NULL\n"
                                                      "            CUSTOM\n"
                                                      "                0\n"
                                                      "            g\n");

    // The capture starts before the parse, so anything the parser wrote to standard output would
    // show up in the comparison as well.
    testing::internal::CaptureStdout();
    SQLParsingData join;
    ASSERT_TRUE(SQULParser::parse(join, "SELECT a FROM t JOIN (SELECT b) u ON 1"));
    // Starts at level 1, which indents the whole dump by 4 blanks.
    firstSelect(join)->fromTable->print(1);
    // The alias u of the subquery is printed inside its SelectStatement block, on the same level
    // as Fields.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "    Join Table\n"
                                                      "        Left\n"
                                                      "            t\n"
                                                      "        Right\n"
                                                      "            SelectStatement\n"
                                                      "                Fields:\n"
                                                      "                    b\n"
                                                      "                Alias\n"
                                                      "                    u\n"
                                                      "        Join Condition\n"
                                                      "            1\n");
}

} // namespace
