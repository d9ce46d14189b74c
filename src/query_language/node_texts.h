// The texts of the tree's operators and built-in functions as the language
// writes them, and the doubling of quotes inside quoted texts: one table each,
// read by the rendering, the debug dump and the expression views.
#pragma once

#include "query_language/syntax_tree.h"

#include <string>
#include <string_view>

namespace squlp {

// "-", "+", ..., "NOT LIKE", "NOT", "UMINUS" (the unary minus), "IS NULL", "IS NOT NULL",
// "BETWEEN", "NOT BETWEEN", "IN", "NOT IN"; empty for None and values outside the enumeration.
std::string_view operatorText(OperatorKind op) noexcept;

// True for the operators written between their two operands (Minus to NotLike).
constexpr bool isBinaryOperator(OperatorKind op) noexcept {
    return op >= OperatorKind::Minus && op <= OperatorKind::NotLike;
}

// "POWER" to "SUM" (COUNT(DISTINCT ...) is "COUNTDIST"), "CUSTOM" for a custom function; empty
// for None and values outside the enumeration.
std::string_view functionName(FunctionKind kind) noexcept;

// Appends text with every quote character in it doubled, so that it reads back as text.
void appendDoubled(std::string_view text, char quote, std::string& out);

// Appends text between two quote characters, inner ones doubled.
void appendQuoted(std::string_view text, char quote, std::string& out);

// A name that keeps its double quotes in the tree (an alias, a function name, a part of a dotted
// name) appended as it was written, its inner quotes doubled again; any other text as it is.
void appendIdentifierText(std::string_view text, std::string& out);

} // namespace squlp
