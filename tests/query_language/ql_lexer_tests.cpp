// Lexer: every token form, keyword case, comments, literal values, unknown characters and the
// location rules.
#include "query_grammar.h"
#include "query_language/query_scanner.h"
#include "query_language/token_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using squlp::QueryScanner;
using squlp::TokenLocation;
using squlp::TokenValue;

// Name of a token code returned by the scanner: named tokens are numbered in table order after
// the three fixed entries; one-character tokens are their character code.
std::string codeName(int code) {
    if (code == 0)
        return "$end";
    if (code < 256)
        return std::string("'") + static_cast<char>(code) + "'";
    std::vector<std::string_view> named;
    for (int i = 3; i < squlp::kTokenKindCount; ++i)
        if (squlp::tokenName(i).front() != '\'')
            named.push_back(squlp::tokenName(i));
    return std::string(named.at(static_cast<std::size_t>(code - TOK_INTVAL)));
}

// Lexes the whole text into "KIND" or "KIND(value)" items joined by spaces (end excluded).
std::string lex(std::string const& text) {
    squlp::Arena arena;
    QueryScanner scanner(text.data(), text.size(), arena);
    EXPECT_TRUE(scanner.valid());
    TokenLocation loc{};
    std::string out;
    for (int guard = 0; guard < 1000; ++guard) {
        TokenValue value{};
        int code = scanner.nextToken(value, loc);
        if (code == 0)
            break;
        if (!out.empty())
            out += ' ';
        out += codeName(code);
        switch (code) {
        case TOK_INTVAL:
            out += "(" + std::to_string(value.ival) + ")";
            break;
        case TOK_FLOATVAL: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "(%g)", value.fval);
            out += buf;
            break;
        }
        case TOK_DATEVAL:
        case TOK_IDENTIFIER:
        case TOK_STRING:
        case TOK_GUIDVAL:
        case TOK_CREFVAL:
            out += "(";
            out += value.str.view();
            out += ")";
            break;
        default:
            break;
        }
    }
    return out;
}

struct LexCase {
    const char* text;
    const char* tokens;
};

TEST(QlLexer, TokenForms) {
    const LexCase cases[] = {
        // keywords in any case, whole words only, synonyms
        {"select * from T", "SELECT '*' FROM IDENTIFIER(T)"},
        {"sElEcT Select SELECTED", "SELECT SELECT IDENTIFIER(SELECTED)"},
        {"COUNT_1 DATE.x type_of", "IDENTIFIER(COUNT_1) IDENTIFIER(DATE.x) TYPE_OF"},
        {"GETUTCDATETIME descending Ascending", "GETUTCDATE DESC ASC"},
        {"CREATE delete", "IDENTIFIER(CREATE) IDENTIFIER(delete)"},
        {"TO_DATETIME TO_STRING TO_ULINT TO_LREAL TO_BOOL TO_LINT",
         "TO_DATETIME TO_STRING TO_ULINT TO_LREAL TO_BOOL TO_LINT"},
        // operators
        {"== != <> <= >= && || !==",
         "EQUALS NOTEQUALS NOTEQUALS LESSEQ GREATEREQ AND OR NOTEQUALS '='"},
        {"%&()*+,-./:; < = >?^{|}",
         "'%' '&' '(' ')' '*' '+' ',' '-' '.' '/' ':' ';' '<' '=' '>' '?' '^' '{' '|' '}'"},
        // comments end at the line feed
        {"-- note\nSELECT a", "SELECT IDENTIFIER(a)"},
        {"-- note\n  SELECT a", "SELECT IDENTIFIER(a)"},
        {"a--b\nc", "IDENTIFIER(a) IDENTIFIER(c)"},
        {"a -- to the end", "IDENTIFIER(a)"},
        // quoted identifiers keep their outer quotes; a pair inside is one quote
        {"\"a b\"", "IDENTIFIER(\"a b\")"},
        {"\"a\"\"b\"", "IDENTIFIER(\"a\"b\")"},
        {"\"\"\"\"", "IDENTIFIER(\"\"\")"},
        {"\"x\ny\"", "IDENTIFIER(\"x\ny\")"},
        // strings
        {"'it''s' '' ''''", "STRING(it's) STRING() STRING(')"},
        {"'a\nb'", "STRING(a\nb)"},
        // dates
        {"2020-01-01", "DATEVAL(2020-01-01)"},
        {"2020/01.01 2020.12-31", "DATEVAL(2020/01.01) DATEVAL(2020.12-31)"},
        {"2020-01-01 10:20:30", "DATEVAL(2020-01-01 10:20:30)"},
        {"2020-01-01  10:20:30", "DATEVAL(2020-01-01) INTVAL(10) ':' INTVAL(20) ':' INTVAL(30)"},
        {"2020-01-01T10:00:00.123+01:30", "DATEVAL(2020-01-01T10:00:00.123+01:30)"},
        {"2020-01-01t10:00:00,5z", "DATEVAL(2020-01-01t10:00:00,5z)"},
        {"2020-01-01T10:00:00-05", "DATEVAL(2020-01-01T10:00:00-05)"},
        {"2020-01-01T24:00:00", "DATEVAL(2020-01-01) IDENTIFIER(T24) ':' INTVAL(0) ':' INTVAL(0)"},
        {"2020-13-01T00:00:00", "DATEVAL(2020-13-01) IDENTIFIER(T00) ':' INTVAL(0) ':' INTVAL(0)"},
        {"2020-01", "INTVAL(2020) '-' INTVAL(1)"},
        // GUIDs, bare and in braces, case kept
        {"{ABCDEF01-2345-6789-abcd-ef0123456789}", "GUIDVAL(ABCDEF01-2345-6789-abcd-ef0123456789)"},
        {"deadbeef-0000-1111-2222-333344445555", "GUIDVAL(deadbeef-0000-1111-2222-333344445555)"},
        // CREFs: one to six parts, no leading zeros
        {"<1.2.3.4.5.6>", "CREFVAL(1.2.3.4.5.6)"},
        {"<*.0.10>", "CREFVAL(*.0.10)"},
        {"<1.2.3.4.5.6.7>", "'<' FLOATVAL(1.2) FLOATVAL(0.3) FLOATVAL(0.4) FLOATVAL(0.5) "
                            "FLOATVAL(0.6) FLOATVAL(0.7) '>'"},
        {"x<1>2", "IDENTIFIER(x) CREFVAL(1) INTVAL(2)"},
        {"<01>", "'<' INTVAL(1) '>'"},
        // numbers
        {"0x1F 0XfF 007 0x", "INTVAL(31) INTVAL(255) INTVAL(7) INTVAL(0) IDENTIFIER(x)"},
        {"1e5 2E-3 .5 5. 1.e5 .5e3 .e5", "FLOATVAL(100000) FLOATVAL(0.002) FLOATVAL(0.5) "
                                         "FLOATVAL(5) FLOATVAL(100000) FLOATVAL(500) FLOATVAL(0)"},
        {"99999999999999999999 0xFFFFFFFFFFFFFFFFF",
         "INTVAL(9223372036854775807) INTVAL(9223372036854775807)"},
        {"9223372036854775807", "INTVAL(9223372036854775807)"},
        {"1e999 1e-999", "FLOATVAL(inf) FLOATVAL(0)"},
        // names: dotted, indexed, no spaces around the dots
        {"t.col a.b[2].c Tag_1", "IDENTIFIER(t.col) IDENTIFIER(a.b[2].c) IDENTIFIER(Tag_1)"},
        {"a[1]x a[0]", "IDENTIFIER(a[1]) IDENTIFIER(x) IDENTIFIER(a[0])"},
        {"t . col", "IDENTIFIER(t) '.' IDENTIFIER(col)"},
        {"a.5 a.", "IDENTIFIER(a) FLOATVAL(0.5) IDENTIFIER(a) '.'"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(lex(c.text), c.tokens) << "text: " << c.text;
}

// An unknown character ends the input; the rest is never looked at.
TEST(QlLexer, UnknownCharactersEndTheInput) {
    const LexCase cases[] = {
        {"a\r\nb", "IDENTIFIER(a)"},
        {"a ! b", "IDENTIFIER(a)"},
        {"a \"\" b", "IDENTIFIER(a)"},
        {"a ''' b", "IDENTIFIER(a) STRING()"},
        {"a 'open", "IDENTIFIER(a)"},
        {"a # b", "IDENTIFIER(a)"},
        {"a [1] b", "IDENTIFIER(a)"},
        {"a _b", "IDENTIFIER(a)"},
        {"a \x7f b", "IDENTIFIER(a)"},
        {"a \xe4 b", "IDENTIFIER(a)"},
        {"a a[01]", "IDENTIFIER(a) IDENTIFIER(a)"},
    };
    testing::internal::CaptureStderr();
    for (auto const& c : cases)
        EXPECT_EQ(lex(c.text), c.tokens) << "text: " << c.text;
    testing::internal::GetCapturedStderr();
}

// The bytes that no pattern takes, each alone between blanks: the message names the byte and
// the input ends there. Every other byte is lexed without a message.
TEST(QlLexer, UnknownCharacterSet) {
    auto unknown = [](int b) {
        return (b >= 1 && b <= 8) || (b >= 11 && b <= 31) || b >= 127 ||
               std::strchr("!\"'#$@[\\]_`~", b) != nullptr;
    };
    for (int b = 1; b < 256; ++b) {
        std::string const byte(1, static_cast<char>(b));
        testing::internal::CaptureStderr();
        std::string tokens = lex("x " + byte + " c");
        std::string const message = testing::internal::GetCapturedStderr();
        if (unknown(b)) {
            EXPECT_EQ(tokens, "IDENTIFIER(x)") << "byte " << b;
            EXPECT_EQ(message, "[SQL-Lexer-Error] Unknown Character: " + byte + "\n")
                << "byte " << b;
        } else {
            EXPECT_EQ(message, "") << "byte " << b;
            EXPECT_TRUE(tokens.ends_with(" IDENTIFIER(c)")) << "byte " << b << ": " << tokens;
        }
    }
}

TEST(QlLexer, UnknownCharacterMessage) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(lex("a $ b"), "IDENTIFIER(a)");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[SQL-Lexer-Error] Unknown Character: $\n");
}

TEST(QlLexer, Locations) {
    std::string text = "SELECT\ta,\n  \"x\ny\" -- c\n'q'";
    squlp::Arena arena;
    QueryScanner scanner(text.data(), text.size(), arena);
    TokenLocation loc{};
    struct Expect {
        int firstLine, firstColumn, lastLine, lastColumn, total;
    };
    // SELECT, a, ',', the quoted name over two lines, the string after the comment line
    const Expect expected[] = {
        {0, 0, 0, 6, 6}, {0, 7, 0, 8, 8}, {0, 8, 0, 9, 9}, {1, 2, 2, 2, 17}, {3, 0, 3, 3, 26}};
    for (auto const& e : expected) {
        TokenValue value{};
        int code = scanner.nextToken(value, loc);
        ASSERT_NE(code, 0);
        EXPECT_EQ(loc.firstLine, e.firstLine);
        EXPECT_EQ(loc.firstColumn, e.firstColumn);
        EXPECT_EQ(loc.lastLine, e.lastLine);
        EXPECT_EQ(loc.lastColumn, e.lastColumn);
        EXPECT_EQ(loc.totalColumn, e.total);
    }
    // The end token does not move the location.
    TokenValue value{};
    EXPECT_EQ(scanner.nextToken(value, loc), 0);
    EXPECT_EQ(loc.firstLine, 3);
    EXPECT_EQ(loc.firstColumn, 0);
    EXPECT_EQ(scanner.nextToken(value, loc), 0);
}

} // namespace
