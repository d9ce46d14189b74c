// Syntax tree construction: columns, literals, minus folding, cast folding, date reading,
// functions and order items.
#include "query_language/literal_text.h"
#include "query_language/squl_parser.h"
#include "tree_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace {

using namespace squlp;
using ql_test::firstSelect;

// Parses "SELECT <item>" and keeps the first select item.
struct Item {
    // Owns the parsed tree. node points into it, so an Item has to live as long as anything read
    // through node.
    SQLParsingData data;
    // Stays null when the text is refused. The table loops assert it before use, so a refused item
    // fails with its own text instead of ending the run on a null pointer.
    ExprNode* node = nullptr;
    explicit Item(std::string const& item) {
        if (SQULParser::parse(data, "SELECT " + item))
            node = firstSelect(data)->selectList.front().get();
    }
};

// A name that is one quoted identifier is stored without its quotes and marked as quoted: "a""b"
// becomes a"b. A qualified name is joined with plain dots, blanks around the dot dropped, and is
// not marked, because its quoted parts carry their quotes inside the name.
TEST(QlSyntaxTree, Columns) {
    struct Case {
        const char* item;
        const char* name;
        bool quoted;
    };
    const Case cases[] = {
        {"t.a", "t.a", false},
        {"t . a", "t.a", false},
        {"\"a b\"", "a b", true},
        {"\"a\"\"b\"", "a\"b", true},
        {"\"\"\"\"", "\"", true},
        {"\"s\" . b", "\"s\".b", false},
        // Quoted parts of a qualified name stand as the lexer gives them: in
        // their quotes, each inner pair read as one quote.
        {"\"a\"\"b\" . c", "\"a\"b\".c", false},
        {"t . \"x\"\"\"", "t.\"x\"\"", false},
        {"\"a.b\" . \"c\"", "\"a.b\".\"c\"", false},
        {"\"x\" . e3", "\"x\".e3", false},
        {"a[1].b", "a[1].b", false},
    };
    for (auto const& c : cases) {
        Item item(c.item);
        ASSERT_TRUE(item.node) << c.item;
        EXPECT_EQ(item.node->kind, ExprKind::ColumnRef);
        EXPECT_EQ(item.node->name, c.name) << c.item;
        EXPECT_EQ(item.node->isQuotedName, c.quoted) << c.item;
        // The parser has seen no column header, so the index holds -1 for every name in the table.
        EXPECT_EQ(item.node->columnIndex, -1);
    }
}

// A minus directly before a number becomes part of the literal, so -5 is one node with the value
// -5. Before anything else, as in -a, it stays a UnaryOp node with its operand below.
TEST(QlSyntaxTree, LiteralsAndMinusFolding) {
    Item i("-5");
    EXPECT_EQ(i.node->kind, ExprKind::IntLiteral);
    EXPECT_EQ(i.node->intValue, -5);
    Item f("-0.0");
    EXPECT_EQ(f.node->kind, ExprKind::FloatLiteral);
    // The sign bit is tested because -0.0 == 0.0 holds, so an equality check would not notice a
    // lost minus.
    EXPECT_TRUE(std::signbit(f.node->floatValue));
    Item m("-a");
    EXPECT_EQ(m.node->kind, ExprKind::UnaryOp);
    EXPECT_EQ(m.node->op, OperatorKind::UnaryMinus);
    EXPECT_EQ(m.node->operand->name, "a");
    Item p("-(a + 1)");
    // The bracket mark sits on the bracketed node itself, here the sum, and not on the minus above
    // it.
    EXPECT_TRUE(p.node->operand->inBrackets);
    Item g("{ABCDEF01-2345-6789-abcd-ef0123456789}");
    EXPECT_EQ(g.node->kind, ExprKind::GuidLiteral);
    // The braces are dropped while the letter case stays as written: the upper case ABCDEF and the
    // lower case abcd both survive.
    EXPECT_EQ(g.node->text, "ABCDEF01-2345-6789-abcd-ef0123456789");
    Item c("<1.*>");
    EXPECT_EQ(c.node->kind, ExprKind::CrefLiteral);
    EXPECT_EQ(c.node->text, "1.*");
    Item n("NOT (a AND b)");
    EXPECT_TRUE(n.node->operand->inBrackets); // the mark of the operand stays
}

// When a literal can be converted, the cast node takes the literal kind and value of its target;
// otherwise it stays ExprKind::Cast. Both outcomes are parses that succeed, so a cast that does
// not fold is no syntax error.
TEST(QlSyntaxTree, CastFolding) {
    struct Case {
        const char* item;
        ExprKind kind;
        const char* value; // as the test tree text shows it
    };
    // Text to number takes the leading number and ignores the rest: '12abc' gives 12, ' -7' gives
    // -7, while '+-5' has two signs and stays a cast. Float to integer cuts toward zero, 1.9 to 1
    // and -1.9 to -1, and 1e999 ends at the largest 64-bit integer.
    const Case cases[] = {
        {"CAST(5 AS TEXT)", ExprKind::StringLiteral, "'5'"},
        {"CAST(-5 AS NVARCHAR)", ExprKind::StringLiteral, "'-5'"},
        {"CAST(2.50 AS TEXT)", ExprKind::StringLiteral, "'2.5'"},
        {"CAST(100.0 AS TEXT)", ExprKind::StringLiteral, "'100.0'"},
        {"CAST('12abc' AS INTEGER)", ExprKind::IntLiteral, "12"},
        {"CAST(' -7' AS INTEGER)", ExprKind::IntLiteral, "-7"},
        {"CAST('abc' AS INTEGER)", ExprKind::Cast, "#8"},
        {"CAST(1.9 AS INTEGER)", ExprKind::IntLiteral, "1"},
        {"CAST(-1.9 AS INTEGER)", ExprKind::IntLiteral, "-1"},
        {"CAST(1e999 AS INTEGER)", ExprKind::IntLiteral, "9223372036854775807"},
        {"CAST(7 AS FLOAT)", ExprKind::FloatLiteral, "7.0"},
        {"CAST(' 1.25x' AS DOUBLE)", ExprKind::FloatLiteral, "1.25"},
        {"CAST('x' AS DOUBLE)", ExprKind::Cast, "#8"},
        {"CAST(' +2.5' AS DOUBLE)", ExprKind::FloatLiteral, "2.5"},
        {"CAST('+-5' AS DOUBLE)", ExprKind::Cast, "#8"},
        {"CAST('+-5' AS INTEGER)", ExprKind::Cast, "#8"},
        {"CAST('s' AS TEXT)", ExprKind::StringLiteral, "'s'"},
        {"CAST(5 AS INTEGER)", ExprKind::IntLiteral, "5"},
        {"CAST(86400 AS DATE)", ExprKind::DateLiteral, "#3"},
        {"CAST('2020-01-01' AS DATE)", ExprKind::DateLiteral, "#3"},
        {"CAST('2020' AS DATE)", ExprKind::Cast, "#8"},
        {"CAST(1.5 AS DATE)", ExprKind::Cast, "#8"},
        {"CAST(5 AS GUID)", ExprKind::Cast, "#8"},
        {"CAST('<1>' AS CREF)", ExprKind::Cast, "#8"},
        {"CAST(a AS INTEGER)", ExprKind::Cast, "#8"},
    };
    for (auto const& c : cases) {
        Item item(c.item);
        ASSERT_TRUE(item.node) << c.item;
        EXPECT_EQ(item.node->kind, c.kind) << c.item;
        // treeText has no form of its own for dates and casts and prints # with the number of the
        // kind. The strings #3 and #8 therefore depend on the order of ExprKind and change when a
        // kind is inserted before them.
        EXPECT_EQ(ql_test::treeText(item.node), c.value) << c.item;
        EXPECT_TRUE(item.node->operand) << "the cast operand is kept: " << c.item;
    }
    Item t("CAST(5 AS TEXT)");
    // The folded node is a string literal by kind, yet it still knows its cast: the target and the
    // original integer 5 can both be read from it.
    EXPECT_EQ(t.node->castTarget, CastTarget::Text);
    EXPECT_EQ(t.node->operand->kind, ExprKind::IntLiteral);
    Item d("CAST(86400 AS DATE)");
    // An integer is taken as seconds since 1970 without conversion, so 86400 is the start of 2
    // January 1970.
    EXPECT_EQ(d.node->dateTime, 86400);
    Item ds("CAST('2020-01-01T00:00:00.25Z' AS DATE)");
    // The Z fixes the zone, which matters because this test does not set TZ. The fraction .25 goes
    // to dateMillis as 250, and the seconds stay whole.
    EXPECT_EQ(ds.node->dateTime, 1577836800);
    EXPECT_EQ(ds.node->dateMillis, 250);
}

// Date texts without a zone are read as local time, so these tests pin TZ to a fixed offset and
// give the old setting back afterwards.
class QlDateReading : public testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // The value is copied before setenv runs, since the pointer from getenv may no longer be
        // valid after the environment changes.
        m_savedTz = tz ? tz : "";
        // Tells an unset TZ from an empty one, so that TearDown can remove the variable instead of
        // leaving it empty.
        m_hadTz = tz != nullptr;
        // In this notation the sign is the offset to add to reach UTC, so CET-1 lies one hour
        // east. No summer time rule is given, so the offset holds all year.
        setenv("TZ", "CET-1", 1);
        tzset();
    }
    void TearDown() override {
        if (m_hadTz)
            setenv("TZ", m_savedTz.c_str(), 1);
        else
            unsetenv("TZ");
        // The C library may keep the zone it read earlier; without this call later tests in the
        // process could still run in CET-1.
        tzset();
    }
    std::string m_savedTz;
    bool m_hadTz = false;
};

TEST_F(QlDateReading, Forms) {
    constexpr std::int64_t midnight = 1577836800; // 2020-01-01 00:00:00 UTC
    struct Case {
        const char* text;
        bool ok;
        std::int64_t seconds;
        int millis;
    };
    // A date alone means midnight UTC, but with a time and no zone it is local, hence midnight -
    // 3600. A zone is subtracted: 01:30 at +01:30 and 19:00 at -05 on the day before both give
    // midnight. Fractions are cut to milliseconds: .5 is 500, .05 is 50 and .1239 is 123. A text
    // of 35 characters is read, one of 36 is not.
    const Case cases[] = {
        {"2020-01-01", true, midnight, 0},
        {"2020/01.01", true, midnight, 0},
        {"2020-01-01 00:00:00", true, midnight - 3600, 0}, // local time, one hour east
        {"2020-01-01T00:00:00", true, midnight - 3600, 0},
        {"2020-01-01T00:00:00Z", true, midnight, 0},
        {"2020-01-01t00:00:00z", true, midnight, 0},
        {"2020+01+01 00:00:00Z", true, midnight, 0},        // any separator
        {"2020-01-01T00:00:000", true, midnight - 3600, 0}, // three digits of seconds, no zone
        {"2020-01-01T00:00:00,25z", true, midnight, 250},
        {"2020-01-01T01:30:00+01:30", true, midnight, 0},
        {"2019-12-31T19:00:00-05", true, midnight, 0},
        {"2020-01-01T00:00:00.5", true, midnight - 3600, 500},
        {"2020-01-01T00:00:00.05Z", true, midnight, 50},
        {"2020-01-01T00:00:00.1239", true, midnight - 3600, 123},
        {"2020-01-01T00:00:00.123456789012345", true, midnight - 3600, 123},
        {"2020-01-01T00:00:00.1234567890123456", false, 0, 0}, // 36 characters
        {"2020-01-0", false, 0, 0},
        {"2020-01-01 00:00", false, 0, 0},
        {"abcd-01-01", false, 0, 0},
    };
    for (auto const& c : cases) {
        std::int64_t seconds = 0;
        std::uint16_t millis = 0;
        EXPECT_EQ(readDateText(c.text, seconds, millis), c.ok) << c.text;
        // The outputs are compared after a success alone; what a failed read leaves in them is not
        // laid down here.
        if (c.ok) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
            EXPECT_EQ(millis, c.millis) << c.text;
        }
    }
}

TEST_F(QlDateReading, LiteralNodes) {
    Item ok("2020-01-01T00:00:00Z");
    EXPECT_EQ(ok.node->kind, ExprKind::DateLiteral);
    EXPECT_EQ(ok.node->dateTime, 1577836800);
    EXPECT_EQ(ok.node->text, "2020-01-01T00:00:00Z");
    // At 39 characters this is too long for readDateText, but the parse still succeeds. The node
    // becomes a BadDateLiteral that keeps the whole text.
    Item bad("2020-01-01T00:00:00.1234567890123456789");
    EXPECT_EQ(bad.node->kind, ExprKind::BadDateLiteral);
    EXPECT_EQ(bad.node->text, "2020-01-01T00:00:00.1234567890123456789");
}

// Several spellings share one kind: MID is SUBSTRING, IFNULL is ISNULL, and COUNT with DISTINCT
// becomes COUNTDIST with one argument. A name that is not built in gives CUSTOM, with or without a
// dot in it.
TEST(QlSyntaxTree, Functions) {
    struct Case {
        const char* item;
        FunctionKind function;
        std::size_t arguments;
    };
    const Case cases[] = {
        {"POWER(a, 2)", FunctionKind::POWER, 2},
        {"GETUTCDATE()", FunctionKind::GETUTCDATE, 0},
        {"DATEPART(yy, d)", FunctionKind::DATEPART, 2},
        {"DATEADD(day, 1, d)", FunctionKind::DATEADD, 3},
        {"MID(s, 1, 2)", FunctionKind::SUBSTRING, 3},
        {"CHOOSE(1, a, b)", FunctionKind::CHOOSE, 3},
        {"COALESCE(a, b)", FunctionKind::COALESCE, 2},
        {"IIF(c, a, b)", FunctionKind::IIF, 3},
        {"IFNULL(a, b)", FunctionKind::ISNULL, 2},
        {"NULLIF(a, b)", FunctionKind::NULLIF, 2},
        {"MAXVAL(a)", FunctionKind::MAXVAL, 1},
        {"MINVAL(a, b)", FunctionKind::MINVAL, 2},
        {"TYPE_OF(a)", FunctionKind::TYPE_OF, 1},
        {"TO_BOOL(a)", FunctionKind::TO_BOOL, 1},
        {"COUNT(DISTINCT a)", FunctionKind::COUNTDIST, 1},
        {"SUM(a)", FunctionKind::SUM, 1},
        {"f()", FunctionKind::CUSTOM, 0},
        {"my.fn(1, 2)", FunctionKind::CUSTOM, 2},
    };
    for (auto const& c : cases) {
        Item item(c.item);
        ASSERT_TRUE(item.node) << c.item;
        EXPECT_EQ(item.node->kind, ExprKind::FunctionCall) << c.item;
        EXPECT_EQ(item.node->function, c.function) << c.item;
        ASSERT_TRUE(item.node->arguments) << "never absent on a call: " << c.item;
        EXPECT_EQ(item.node->arguments->size(), c.arguments) << c.item;
    }
    Item part("DATEPART(yy, d)");
    // The part name yy is not read as a column: it arrives as a string literal with a mark that
    // tells it from a quoted string.
    ExprNode const& p = *(*part.node->arguments)[0];
    EXPECT_EQ(p.kind, ExprKind::StringLiteral);
    EXPECT_TRUE(p.isPartName);
    EXPECT_EQ(p.text, "yy");
    Item custom("my.fn(1, 2)");
    EXPECT_EQ(custom.node->functionName, "my.fn");
    Item sub("SUBSTRING(s, 2, 3)");
    EXPECT_EQ((*sub.node->arguments)[2]->intValue, 3);
    Item to("TO_STRING(\"x y\")");
    EXPECT_EQ((*to.node->arguments)[0]->name, "x y");
    EXPECT_TRUE((*to.node->arguments)[0]->isQuotedName);
}

// A function in ORDER BY adds no node below the item. The OrderItem carries the function and its
// arguments itself, and its name is then empty; a plain column fills the name instead.
TEST(QlSyntaxTree, OrderItems) {
    SQLParsingData data;
    ASSERT_TRUE(SQULParser::parse(data, "SELECT a ORDER BY TO_STRING(b) DESC, c, f(x) ASC"));
    auto const& items = firstSelect(data)->order->items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]->kind, ExprKind::OrderItem);
    EXPECT_EQ(items[0]->function, FunctionKind::TO_STRING);
    EXPECT_EQ((*items[0]->arguments)[0]->name, "b");
    EXPECT_TRUE(items[0]->name.empty());
    EXPECT_EQ(items[0]->orderDirection, OrderDirection::Descending);
    EXPECT_EQ(items[1]->name, "c");
    // No direction is written after c, so ascending is the default.
    EXPECT_EQ(items[1]->orderDirection, OrderDirection::Ascending);
    EXPECT_EQ(items[2]->functionName, "f");
    // An aggregate is refused as an order item. This parse comes last because it reuses data,
    // which items still refers into.
    EXPECT_FALSE(SQULParser::parse(data, "SELECT a ORDER BY COUNT(a)"));
}

// The text has at most six decimals, rounded, with trailing zeros removed down to one: 2 gives
// 2.0, 0.1234567 gives 0.123457, and 1e-7 rounds away to 0.0.
TEST(QlSyntaxTree, FloatText) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {{1.5, "1.5"},     {2, "2.0"},    {100, "100.0"},
                          {-0.25, "-0.25"}, {1e-7, "0.0"}, {0.1234567, "0.123457"}};
    for (auto const& c : cases)
        EXPECT_EQ(floatText(c.value), c.text);
    // Infinity gets no decimal part, unlike the whole numbers above.
    EXPECT_EQ(floatText(INFINITY), "inf");
}

} // namespace
