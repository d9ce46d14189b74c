// QueryScanner: the lexer of the query language over one text; one instance per parse, no
// shared state, so parses on several threads never meet.
#pragma once

#include "query_language/syntax_tree.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace squlp {
union TokenValue;
struct TokenLocation;
} // namespace squlp

// The generated scanner (query_lexer.l); called inline by QueryScanner, one call per token.
int qscan_yylex(squlp::TokenValue* value, squlp::TokenLocation* location, void* scanner);

namespace squlp {

// A token's text: a view of the scanned input, or of the parse's arena where doubled quotes
// were undone. It owns nothing and stays valid until the parse ends. A plain record, so that it
// may stand in the value union; data is null for "no text".
struct TokenText {
    char const* data;
    std::uint32_t size;
    std::string_view view() const noexcept { return {data, size}; }
};

// Semantic value of a token or grammar symbol. Nodes are owned by whoever holds the value and
// are freed also when it is discarded.
union TokenValue {
    std::int64_t ival;
    double fval;
    TokenText str;
    ExprNode* expr;
    ExprList* list;
    SelectStatement* stmt;
    TableRef* table;
    GroupByDescription* group;
    OrderByDescription* order;
    JoinKind joinKind;
    OrderDirection direction;
    bool flag;
    SQLParsingData* data;
};

class QueryScanner {
public:
    // Takes its own copy of the text; texts that differ from the input go into arena. Check
    // valid() afterwards: creation may fail.
    QueryScanner(const char* text, std::size_t length, Arena& arena);
    QueryScanner(QueryScanner const&) = delete;
    QueryScanner& operator=(QueryScanner const&) = delete;
    ~QueryScanner();

    // Longest text a scanner takes; creating one over a longer text fails.
    static constexpr std::size_t kMaxLength = 0x7ffffffd;
    // Arena room that a scanner over a text of length bytes takes for its own state and copy
    // of the text: reserved first, creating the scanner cannot run out of memory.
    static std::size_t roomFor(std::size_t length) noexcept;

    bool valid() const { return m_scanner != nullptr; }
    // Kind of the next token (0 at the end of the text); fills value for value tokens and
    // advances location. After an internal failure (out of memory) it returns the parser's
    // error token and failed() is true.
    int nextToken(TokenValue& value, TokenLocation& location) {
        if (!m_scanner || m_finished)
            return 0;
        try {
            int const token = qscan_yylex(&value, &location, m_scanner);
            if (token == 0)
                m_finished = true; // after the end (or an unknown character) nothing more is read
            return token;
        } catch (...) {
            return failedScan();
        }
    }
    // The same, moving the scanner's own location: that of the last token read.
    int nextToken(TokenValue& value) { return nextToken(value, m_location); }
    TokenLocation const& location() const noexcept { return m_location; }
    bool failed() const { return m_failed; }

private:
    // Ends the scan after an internal failure; the parser's error token.
    int failedScan() noexcept;

    void* m_scanner = nullptr;
    TokenLocation m_location{};
    bool m_finished = false;
    bool m_failed = false;
};

} // namespace squlp
