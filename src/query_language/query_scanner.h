// QueryScanner: the lexer of the query language over one text; one instance per parse, no
// shared state, so parses on several threads never meet.
#pragma once

#include "query_language/syntax_tree.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace squlp {

// Semantic value of a token or grammar symbol. Texts and nodes are owned by whoever holds the
// value and are freed also when it is discarded.
union TokenValue {
    std::int64_t ival;
    double fval;
    std::string* str;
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
    // Takes its own copy of the text. Check valid() afterwards: creation may fail.
    QueryScanner(const char* text, std::size_t length);
    QueryScanner(QueryScanner const&) = delete;
    QueryScanner& operator=(QueryScanner const&) = delete;
    ~QueryScanner();

    bool valid() const { return m_scanner != nullptr; }
    // Kind of the next token (0 at the end of the text); fills value for value tokens and
    // advances location. After an internal failure (out of memory) it returns the parser's
    // error token and failed() is true.
    int nextToken(TokenValue& value, TokenLocation& location);
    bool failed() const { return m_failed; }

private:
    void* m_scanner = nullptr;
    bool m_finished = false;
    bool m_failed = false;
};

} // namespace squlp
