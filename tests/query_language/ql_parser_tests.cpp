// Grammar: token numbering, syntax error messages with line and column, stack limits,
// precedence and the shapes of statements and table references.
#include "query_language/squl_parser.h"
#include "query_language/token_names.h"
#include "tree_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace squlp;
using ql_test::firstSelect;
using ql_test::treeText;

// The generated parser numbers its tokens in table order; its own names differ only for the
// end and undefined tokens, whose printed names the error reporter takes from the table.
TEST(QlParser, SymbolOrderMatchesTokenTable) {
    // A mismatch stops the test here, because the loop below asks both tables for each kind under
    // kTokenKindCount.
    ASSERT_EQ(parserTokenCount(), kTokenKindCount);
    for (int kind = 0; kind < kTokenKindCount; ++kind) {
        // For these two kinds only the printed names are pinned, after the loop; what the parser
        // itself calls them stays unchecked.
        if (kind == 0 || kind == 2)
            continue;
        EXPECT_EQ(parserSymbolName(kind), tokenName(kind)) << "kind " << kind;
    }
    EXPECT_EQ(tokenName(0), "$end");
    EXPECT_EQ(tokenName(2), "$undefined");
}

struct ErrorCase {
    std::string text;
    const char* message;
    int line;
    // When the input simply runs out, this is the start of the last piece that was read, blanks
    // included. "SELECT a FROM" gives 9, where FROM begins, but with one trailing blank it gives
    // 13, the place of that blank.
    int column;
};

TEST(QlParser, SyntaxErrors) {
    // The tokens after "expecting" are not all that the grammar takes at that point. After "SELECT
    // a b" only $end is named, yet the Statements test parses a FROM behind an alias. Some
    // messages name no expected token at all. The cases also pin limits of the grammar: one JOIN
    // per FROM, no chained '<', no bare sign on a BETWEEN bound, and no operators in an ORDER BY
    // item.
    const ErrorCase cases[] = {
        {"", "syntax error, unexpected $end, expecting SELECT or '('", 0, 0},
        {";", "syntax error, unexpected ';', expecting SELECT or '('", 0, 0},
        {"SELECT a;;", "syntax error, unexpected ';', expecting $end", 0, 9},
        {"SELECT a FROM", "syntax error, unexpected $end, expecting IDENTIFIER or '('", 0, 9},
        {"SELECT a FROM ", "syntax error, unexpected $end, expecting IDENTIFIER or '('", 0, 13},
        {"SELECT FROM", "syntax error, unexpected FROM", 0, 7},
        {"SELECT a b c", "syntax error, unexpected IDENTIFIER, expecting $end", 0, 11},
        {"SELECT COUNT(*)", "syntax error, unexpected '*', expecting IDENTIFIER or DISTINCT", 0,
         13},
        {"SELECT a FROM (SELECT b FROM c)",
         "syntax error, unexpected $end, expecting IDENTIFIER or AS", 0, 30},
        {"SELECT a FROM t JOIN u ON a = b JOIN v ON c",
         "syntax error, unexpected JOIN, expecting $end", 0, 32},
        {"SELECT a ? b", "syntax error, unexpected $undefined, expecting $end", 0, 9},
        {"SELECT a WHERE a < b < c", "syntax error, unexpected '<'", 0, 21},
        {"SELECT x WHERE x BETWEEN -1 AND 2", "syntax error, unexpected '-'", 0, 25},
        {"((SELECT a) ORDER BY a)", "syntax error, unexpected ORDER, expecting ')'", 0, 12},
        {"SELECT a FROM t\nWHERE", "syntax error, unexpected $end", 1, 0},
        {"SELECT a WHERE\n  b = ", "syntax error, unexpected $end", 1, 5},
        {"SELECT TIMESTAMP", "syntax error, unexpected TIMESTAMP", 0, 7},
        {"SELECT a ORDER BY a + 1", "syntax error, unexpected '+', expecting $end", 0, 20},
        {"SELECT SUBSTRING(a, -1, 2)", "syntax error, unexpected '-', expecting INTVAL", 0, 20},
        // an unknown character ends the input where it stands
        {"SELECT a WHERE b = $ 1", "syntax error, unexpected $end", 0, 19},
        {"SELECT a,\n  #", "syntax error, unexpected $end", 1, 2},
    };
    for (auto const& c : cases) {
        // Each case needs a fresh holder, since parse adds to what is already there.
        SQLParsingData data;
        // Keeps lexer messages, such as those for the unknown characters in the last two cases,
        // out of the test log. The text is dropped, but it must still be fetched below, because
        // gtest allows only one stderr capture at a time.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(SQULParser::parse(data, c.text)) << c.text;
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(data.isValid) << c.text;
        EXPECT_EQ(data.errorMessage, c.message) << c.text;
        EXPECT_EQ(data.errorLine, c.line) << c.text;
        EXPECT_EQ(data.errorColumn, c.column) << c.text;
    }
}

// Brackets one column: nested(2) gives "SELECT ((a))".
std::string nested(int pairs) {
    return "SELECT " + std::string(pairs, '(') + "a" + std::string(pairs, ')');
}

// Builds a filter with the given number of operands and one operator fewer: chain(3, "+") ends in
// "WHERE x + x + x". The loop starts at 1 because the first x is already in the text.
std::string chain(int operands, const char* op) {
    std::string text = "SELECT a WHERE x";
    for (int i = 1; i < operands; ++i)
        text += std::string(" ") + op + " x";
    return text;
}

// Nesting and right-grouping operators hold their symbols on the parser stack until the end, so
// they hit its limit. Operators that group to the left are reduced as the parser goes, which is
// why 500 operands with "+" or "OR" still pass.
TEST(QlParser, StackLimit) {
    struct Case {
        std::string text;
        bool accepted;
        int errorColumn; // of the lookahead whose push fills the stack
    };
    // The columns follow from the text. In nested(195) the brackets fill columns 7 to 201 and "a"
    // is at 202, so the first ")" is at 203. In chain(98, "=") the first "=" is at 17 and each
    // further one 4 columns on, so the 97th is at 17 + 96 * 4 = 401.
    const Case cases[] = {
        {nested(194), true, -1},     {nested(195), false, 203},    // the first ")"
        {chain(97, "="), true, -1},  {chain(98, "="), false, 401}, // the last "="
        {chain(500, "+"), true, -1}, {chain(500, "OR"), true, -1},
    };
    for (auto const& c : cases) {
        SQLParsingData data;
        EXPECT_EQ(SQULParser::parse(data, c.text), c.accepted) << c.text.size();
        EXPECT_EQ(data.errorMessage, c.accepted ? "" : "memory exhausted") << c.text.size();
        // An accepted text leaves line and column at -1, the values that mean no error.
        EXPECT_EQ(data.errorLine, c.accepted ? -1 : 0) << c.text.size();
        EXPECT_EQ(data.errorColumn, c.errorColumn) << c.text.size();
    }
}

// Expected trees are in prefix form, operator first, so the grouping can be read directly from the
// brackets.
TEST(QlParser, Precedence) {
    struct Case {
        const char* filter;
        const char* tree;
    };
    // Several rules differ from C. The bit operators bind tighter than '*' and '/', and XOR binds
    // tighter than AND. '=' groups to the right, while '-' groups to the left. LIKE takes only the
    // b of "a = b", but NOT LIKE takes the whole comparison; BETWEEN does the same with '=' and
    // '<'. A minus directly before a number becomes part of the literal, before anything else it
    // is a NEG node.
    const Case cases[] = {
        {"NOT a = 1 AND b XOR c OR d", "(OR (AND (NOT (= a 1)) (XOR b c)) d)"},
        {"a + b * c & d", "(+ a (* b (& c d)))"},
        {"a = b = c", "(= a (= b c))"},
        {"a < b IS NULL", "(< a (ISNULL b))"},
        {"a + b IS NULL", "(ISNULL (+ a b))"},
        {"a = b BETWEEN 1 AND 2", "(= a (BETWEEN b 1 2))"},
        {"a < b BETWEEN 1 AND 2", "(BETWEEN (< a b) 1 2)"},
        {"- a * b", "(* (NEG a) b)"},
        {"a = b NOT LIKE c", "(NOTLIKE (= a b) c)"},
        {"a = b LIKE c", "(= a (LIKE b c))"},
        {"a AND b NOT LIKE c", "(AND a (NOTLIKE b c))"},
        {"a - b - c", "(- (- a b) c)"},
        {"a OR b AND c", "(OR a (AND b c))"},
        {"a && b || c == d <> e", "(OR (AND a b) (= c (!= d e)))"},
        {"NOT NOT a", "(NOT (NOT a))"},
        {"a IS NOT NULL IS NULL", "(ISNULL (ISNOTNULL a))"},
        {"x NOT BETWEEN (a + 1) AND f(b)", "(NOTBETWEEN x (+ a 1) #9)"},
        {"x IN (1, 2) AND y NOT IN ('a')", "(AND (IN x 1 2) (NOTIN y 'a'))"},
        {"-5 + -2.5 - -(a)", "(- (+ -5 -2.5) (NEG a))"},
        {"(a OR b) AND c", "(AND (OR a b) c)"},
        {"a <= b AND c >= d", "(AND (<= a b) (>= c d))"},
        {"a % b / c ^ d | e", "(/ (% a b) (| (^ c d) e))"},
    };
    for (auto const& c : cases) {
        ql_test::ParsedFilter parsed(c.filter);
        ASSERT_TRUE(parsed.ok) << c.filter << ": " << parsed.data.errorMessage;
        EXPECT_EQ(treeText(parsed.where), c.tree) << c.filter;
    }
}

TEST(QlParser, Statements) {
    SQLParsingData data;
    ASSERT_TRUE(SQULParser::parse(data, "SELECT a;"));
    EXPECT_EQ(data.statements.size(), 1u);
    ASSERT_TRUE(SQULParser::parse(data, std::string("SELECT b; SELECT c")));
    // One statement from the first call and two from the second.
    ASSERT_EQ(data.statements.size(), 3u); // the facade does not clear
    EXPECT_EQ(firstSelect(data)->selectList[0]->name, "a");
    EXPECT_EQ(static_cast<SelectStatement*>(data.statements[2].get())->selectList[0]->name, "c");
    EXPECT_EQ(data.statements[0]->type(), StatementKind::Select);

    // A failing second statement leaves the first one in the holder.
    data.clear();
    // "SELECT a" is complete at the semicolon, so it is stored before the error is found.
    EXPECT_FALSE(SQULParser::parse(data, "SELECT a; SELECT"));
    EXPECT_EQ(data.statements.size(), 1u);
    data.clear();
    // After clear a holder that saw a failure is as good as new and can be used again.
    EXPECT_TRUE(data.isValid);
    EXPECT_EQ(data.errorLine, -1);
    EXPECT_TRUE(data.statements.empty());

    // A select may stand in brackets with its ORDER BY inside them; SyntaxErrors shows that ORDER
    // BY after the inner bracket is refused.
    ASSERT_TRUE(SQULParser::parse(data, "(SELECT a)"));
    ASSERT_TRUE(SQULParser::parse(data, "((SELECT a ORDER BY a))"));
    EXPECT_TRUE(SQULParser::parse(data,
                                  "SELECT DISTINCT a AS x, b y, c + 1 z FROM t "
                                  "WHERE a GROUP BY a, b HAVING COUNT(a) > 1 ORDER BY a DESC, b"));
    // Takes the last statement, because the two bracketed selects parsed before it are still in
    // the holder.
    auto* s = static_cast<SelectStatement*>(data.statements.back().get());
    EXPECT_TRUE(s->distinct);
    ASSERT_EQ(s->selectList.size(), 3u);
    EXPECT_EQ(s->selectList[0]->alias, "x");
    EXPECT_EQ(s->selectList[1]->alias, "y");
    EXPECT_EQ(s->selectList[2]->alias, "z");
    ASSERT_TRUE(s->groupBy);
    EXPECT_EQ(s->groupBy->columns.size(), 2u);
    // HAVING is stored with the grouping, not in the select itself.
    EXPECT_EQ(s->groupBy->having->kind, ExprKind::ComparisonOp);
    ASSERT_TRUE(s->order);
    ASSERT_EQ(s->order->items.size(), 2u);
    EXPECT_EQ(s->order->items[0]->orderDirection, OrderDirection::Descending);
    // Ascending is the default when no direction is written.
    EXPECT_EQ(s->order->items[1]->orderDirection, OrderDirection::Ascending);
}

TEST(QlParser, ConstructorOnlyWarns) {
    testing::internal::CaptureStderr();
    SQULParser parser;
    (void)parser;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "SQULParser only has static methods atm! Do not initialize!\n");
}

// The lexer reports the character and ends the input there. The parse succeeds if the text before
// it is a complete statement, as here, and fails if it is not, as with "b = $ 1" in SyntaxErrors.
TEST(QlParser, UnknownCharacterEndsAcceptedText) {
    SQLParsingData data;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(SQULParser::parse(data, "SELECT a WHERE b = 1 $ rest"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[SQL-Lexer-Error] Unknown Character: $\n");
    EXPECT_EQ(treeText(firstSelect(data)->whereClause.get()), "(= b 1)");
    data.clear();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(SQULParser::parse(data, "SELECT a\r\nFROM t"));
    testing::internal::GetCapturedStderr();
    // The carriage return ended the input, so the FROM on the next line was never read.
    EXPECT_FALSE(firstSelect(data)->fromTable);
}

TEST(QlParser, TableReferences) {
    struct Case {
        const char* text;
        TableRefKind kind;
        const char* fullName;
    };
    // A full name is schema, dot and name, then a blank and the alias, without AS and without
    // blanks around the dot. A subquery has no name, so its text begins with the blank: " q". A
    // join gives an empty text.
    const Case cases[] = {
        {"SELECT a FROM s.t", TableRefKind::Name, "s.t"},
        {"SELECT a FROM s . t x", TableRefKind::Name, "s.t x"},
        {"SELECT a FROM t AS x", TableRefKind::Name, "t x"},
        {"SELECT a FROM (SELECT b FROM c) q", TableRefKind::Select, " q"},
        {"SELECT a FROM t LEFT JOIN (SELECT b) q ON t.a = q.b", TableRefKind::Join, ""},
    };
    for (auto const& c : cases) {
        SQLParsingData data;
        ASSERT_TRUE(SQULParser::parse(data, c.text)) << c.text << data.errorMessage;
        TableRef const* table = firstSelect(data)->fromTable.get();
        ASSERT_TRUE(table);
        EXPECT_EQ(table->type, c.kind) << c.text;
        EXPECT_EQ(table->fullName(), c.fullName) << c.text;
    }
    SQLParsingData data;
    ASSERT_TRUE(SQULParser::parse(data, "SELECT a FROM t LEFT JOIN (SELECT b) q ON t.a = q.b"));
    // The reference points into data and is dead after the clear below, so the last check fetches
    // the table again.
    JoinDefinition const& join = *firstSelect(data)->fromTable->join;
    EXPECT_EQ(join.type, JoinKind::Left);
    EXPECT_EQ(join.left->name, "t");
    EXPECT_EQ(join.right->type, TableRefKind::Select);
    EXPECT_EQ(join.right->select->selectList[0]->name, "b");
    EXPECT_EQ(treeText(join.condition.get()), "(= t.a q.b)");
    data.clear();
    ASSERT_TRUE(SQULParser::parse(data, "SELECT a FROM t JOIN u ON 1"));
    // JOIN without a further word is an inner join.
    EXPECT_EQ(firstSelect(data)->fromTable->join->type, JoinKind::Inner);
}

} // namespace
