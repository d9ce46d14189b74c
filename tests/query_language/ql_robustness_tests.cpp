// Hostile input: every byte value, texts of 1 MiB, nesting at and beyond the limits; the parse
// gives a result or a syntax error, and every walk over an accepted tree works on a thread with
// a 1 MiB stack.
#include "query_language/rendering.h"
#include "query_language/squl_parser.h"
#include "support/small_stack.h"
#include "tree_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

namespace {

using namespace squlp;

using qftest::onSmallStack;

// Parses, renders every expression and destroys the tree, all on a 1 MiB stack.
void parseRenderDestroy(std::string const& text, bool& accepted, std::string& message) {
    onSmallStack([&] {
        auto data = std::make_unique<SQLParsingData>();
        accepted = SQULParser::parse(*data, text);
        message = data->errorMessage;
        if (accepted) {
            std::string out;
            auto* s = ql_test::firstSelect(*data);
            for (auto const& item : s->selectList)
                toQueryText(item.get(), out, true, true);
            if (s->whereClause)
                toQueryText(s->whereClause.get(), out, false, true);
        }
        data.reset();
    });
}

TEST(QlRobustness, EveryByteValue) {
    testing::internal::CaptureStderr();
    for (int b = 1; b < 256; ++b) {
        for (std::string prefix : {"", "SELECT ", "SELECT a WHERE b = ", "SELECT 'x"}) {
            std::string text = prefix + static_cast<char>(b) + " c";
            SQLParsingData data;
            bool ok = SQULParser::parse(data, text);
            EXPECT_EQ(ok, data.isValid) << b;
            if (!ok) {
                EXPECT_EQ(data.errorMessage.rfind("syntax error, unexpected ", 0), 0u) << b;
                EXPECT_GE(data.errorColumn, 0);
            }
        }
    }
    testing::internal::GetCapturedStderr();
    // The text ends at its first nul character.
    SQLParsingData data;
    std::string withNul("SELECT a\0 garbage (", 19);
    EXPECT_TRUE(SQULParser::parse(data, withNul));
}

TEST(QlRobustness, RandomBytes) {
    std::mt19937 random(12345);
    const char* pieces[] = {
        "SELECT ", "a",    " ",       "(",  ")",       "'",     "\"", "-",      "--",         "\n",
        "=",       "+",    "NOT ",    "IN", "BETWEEN", " AND ", "1",  ".5",     "2020-01-01", ",",
        "CAST(",   " AS ", "INTEGER", "f(", "<1>",     "{",     "}",  "WHERE ", ";"};
    testing::internal::CaptureStderr();
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        int n = 1 + static_cast<int>(random() % 30);
        for (int i = 0; i < n; ++i) {
            if (random() % 5 == 0)
                text += static_cast<char>(1 + random() % 255);
            else
                text += pieces[random() % (sizeof pieces / sizeof *pieces)];
        }
        SQLParsingData data;
        bool ok = SQULParser::parse(data, text);
        EXPECT_EQ(ok, data.isValid);
        if (ok) {
            std::string out;
            for (auto const& st : data.statements) {
                auto* s = static_cast<SelectStatement*>(st.get());
                if (s->whereClause) {
                    // accepted filters round trip here too
                    std::string t1 = toQueryText(s->whereClause.get(), out, false, true);
                    ql_test::ParsedFilter again(t1);
                    ASSERT_TRUE(again.ok) << text << " -> " << t1;
                    std::string t2;
                    EXPECT_EQ(toQueryText(again.where, t2, false, true), t1) << text;
                }
            }
        }
    }
    testing::internal::GetCapturedStderr();
}

TEST(QlRobustness, HugeTexts) {
    constexpr std::size_t MiB = 1 << 20;
    struct Case {
        std::string text;
        bool accepted;
        const char* message;
    };
    std::string longString = "SELECT a WHERE b = '" + std::string(MiB, 'x') + "'";
    std::string openString = "SELECT a WHERE b = '" + std::string(MiB, 'x');
    std::string longName = "SELECT " + std::string(MiB, 'n');
    std::string longComment = "SELECT a -- " + std::string(MiB, 'c');
    std::string longList = "SELECT a WHERE b IN (1";
    while (longList.size() < MiB)
        longList += ", 1";
    longList += ")";
    std::string plusChain = "SELECT a WHERE 1";
    while (plusChain.size() < MiB)
        plusChain += "+1";
    std::string isChain = "SELECT a WHERE b";
    while (isChain.size() < MiB)
        isChain += " IS NULL";
    std::string notChain = "SELECT a WHERE ";
    while (notChain.size() < MiB)
        notChain += "NOT ";
    notChain += "b";
    std::string parens = "SELECT " + std::string(MiB, '(');
    std::string statements;
    while (statements.size() < MiB)
        statements += "SELECT a;";
    const Case cases[] = {
        {longString, true, ""},
        {openString, false, "syntax error, unexpected $end"},
        {longName, true, ""},
        {longComment, true, ""},
        {longList, true, ""},
        {plusChain, true, ""}, // a flat chain of any length
        {isChain, false, "memory exhausted"},
        {notChain, false, "memory exhausted"},
        {parens, false, "memory exhausted"},
        {statements, true, ""},
    };
    testing::internal::CaptureStderr();
    for (auto const& c : cases) {
        bool accepted = false;
        std::string message;
        parseRenderDestroy(c.text, accepted, message);
        EXPECT_EQ(accepted, c.accepted) << c.text.substr(0, 40);
        EXPECT_EQ(message, c.message) << c.text.substr(0, 40);
    }
    testing::internal::GetCapturedStderr();
}

std::string plusChain(int operators, const char* op = "+") {
    std::string text = "SELECT a WHERE x";
    for (int i = 0; i < operators; ++i)
        text += std::string(" ") + op + " x";
    return text;
}

// "b IS NULL IS NULL ...": a postfix chain, each link one level deeper.
std::string isChain(int links) {
    std::string text = "b";
    for (int i = 0; i < links; ++i)
        text += " IS NULL";
    return text;
}

// A left-deep chain of one precedence level counts once toward the depth, so generated filters
// of any length are accepted, and every walk goes along it in a loop on a 1 MiB stack.
TEST(QlRobustness, FlatChainsOfEveryLevelHaveNoLength) {
    constexpr int kTerms = 100000;
    for (const char* op : {"OR", "AND", "XOR", "+", "-", "*", "/", "%", "&", "^", "|", "||"}) {
        bool accepted = false;
        std::string message;
        parseRenderDestroy(plusChain(kTerms, op), accepted, message);
        EXPECT_TRUE(accepted) << op << ": " << message;
    }
    // Links of one level mixed: still one chain.
    std::string mixed = "SELECT a WHERE x";
    for (int i = 0; i < kTerms; ++i)
        mixed += i % 2 ? " + x" : " - x";
    bool accepted = false;
    std::string message;
    parseRenderDestroy(mixed, accepted, message);
    EXPECT_TRUE(accepted) << message;
}

// Nested input keeps the depth limit (leaf included); deeper texts fail at the token that
// crosses it, like a full stack.
TEST(QlRobustness, TreeDepthLimit) {
    const int limit = kMaxExpressionDepth; // nodes on the longest path, leaf included
    ASSERT_GE(limit - 1, 1000);
    // Each "IS NULL + x" puts a chain link over a postfix node: two levels a pair.
    auto alternating = [](int pairs) {
        std::string text = "SELECT a WHERE x";
        for (int i = 0; i < pairs; ++i)
            text += " IS NULL + x";
        return text;
    };
    struct Case {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"SELECT a WHERE " + isChain(limit - 1), true},
        {"SELECT a WHERE " + isChain(limit), false},
        {alternating(limit / 2 - 1), true},
        {alternating(limit / 2), false},
        // a chain in a function argument counts the call too
        {"SELECT f(" + isChain(limit - 2) + ")", true},
        {"SELECT f(" + isChain(limit - 1) + ")", false},
        // a bracketed chain is no link of the chain around it
        {"SELECT a WHERE (x OR x) OR (x OR x) OR x", true},
    };
    for (auto const& c : cases) {
        bool accepted = false;
        std::string message;
        parseRenderDestroy(c.text, accepted, message);
        EXPECT_EQ(accepted, c.accepted) << c.text.size();
        if (!c.accepted) {
            EXPECT_EQ(message, "memory exhausted");
        }
    }
    SQLParsingData data;
    std::string const tooDeep = "SELECT a WHERE " + isChain(limit);
    ASSERT_FALSE(SQULParser::parse(data, tooDeep));
    // Reported at the last NULL, the token that completes the deepest node.
    EXPECT_EQ(data.errorLine, 0);
    EXPECT_EQ(data.errorColumn, static_cast<int>(tooDeep.size()) - 4);
}

// The depth of a node counts a chain once: only brackets or another level start a new one.
TEST(QlRobustness, DepthCountsAChainOnce) {
    struct Case {
        const char* filter;
        int depth;
    };
    const Case cases[] = {
        {"a OR b", 2},
        {"a OR b OR c OR d", 2},
        {"a + b - c + d", 2},
        {"(a OR b) OR c", 3},
        {"a OR (b OR c)", 3},
        {"a OR b AND c", 3},
        {"a AND b OR c", 3},
        {"a * b + c", 3},
        {"a + b * c", 3},
        {"a = 1 OR a = 2 OR a = 3", 3},
        {"a IS NULL IS NULL", 3},
    };
    for (auto const& c : cases) {
        ql_test::ParsedFilter parsed(c.filter);
        ASSERT_TRUE(parsed.ok) << c.filter;
        EXPECT_EQ(parsed.where->depth, c.depth) << c.filter;
    }
}

// A tree built by hand, deeper than any parse makes, is still destroyed without recursion.
TEST(QlRobustness, DeepTreeDestruction) {
    onSmallStack([] {
        auto root = makeIntLiteral(0);
        for (int i = 0; i < 200000; ++i)
            root = makeUnary(OperatorKind::Not, std::move(root), false);
        root.reset();
    });
    SUCCEED();
}

} // namespace
