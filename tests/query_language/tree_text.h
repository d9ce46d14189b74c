// Test helpers: parse a text and show an expression tree as a bracketed prefix form, so that
// tests can state grouping exactly: (+ a (* b c)).
#pragma once

#include "query_language/literal_text.h"
#include "query_language/squl_parser.h"
#include "query_language/syntax_tree.h"

#include <string>

namespace ql_test {

inline const char* opName(squlp::OperatorKind op) {
    static const char* names[] = {
        "?",   "-",      "+",         "/",       "*",          "%",       "&",
        "^",   "|",      "AND",       "OR",      "XOR",        "=",       "<",
        ">",   "!=",     "<=",        ">=",      "LIKE",       "NOTLIKE", "NOT",
        "NEG", "ISNULL", "ISNOTNULL", "BETWEEN", "NOTBETWEEN", "IN",      "NOTIN"};
    return names[static_cast<int>(op)];
}

inline std::string treeText(squlp::ExprNode const* n) {
    using squlp::ExprKind;
    if (!n)
        return "null";
    switch (n->kind) {
    case ExprKind::IntLiteral:
        return std::to_string(n->intValue);
    case ExprKind::FloatLiteral:
        return squlp::floatText(n->floatValue);
    case ExprKind::StringLiteral:
        return "'" + std::string(n->text) + "'";
    case ExprKind::ColumnRef:
        return std::string(n->name);
    case ExprKind::Star:
        return "*";
    case ExprKind::ArithmeticOp:
    case ExprKind::LogicalOp:
    case ExprKind::ComparisonOp:
    case ExprKind::UnaryOp:
    case ExprKind::ListOp: {
        std::string s = std::string("(") + opName(n->op) + " " + treeText(n->operand.get());
        if (n->operand2)
            s += " " + treeText(n->operand2.get());
        if (n->arguments)
            for (auto const& a : *n->arguments)
                s += " " + treeText(a.get());
        return s + ")";
    }
    default:
        return "#" + std::to_string(static_cast<int>(n->kind));
    }
}

// The first statement of a parse, or null.
inline squlp::SelectStatement* firstSelect(squlp::SQLParsingData& data) {
    if (data.statements.empty())
        return nullptr;
    return static_cast<squlp::SelectStatement*>(data.statements.front().get());
}

// Parses "SELECT x WHERE " + filter and returns the WHERE clause (null on failure).
struct ParsedFilter {
    squlp::SQLParsingData data;
    bool ok = false;
    squlp::ExprNode* where = nullptr;
    explicit ParsedFilter(std::string const& filter) {
        ok = squlp::SQULParser::parse(data, "SELECT x WHERE " + filter);
        if (ok)
            where = firstSelect(data)->whereClause.get();
    }
};

} // namespace ql_test
