// Rendering of expression trees back to query text.
#pragma once

#include "query_language/syntax_tree.h"

#include <string>

namespace squlp {

// Renders node into out (replacing its content) and returns out.
// useAlias: a column or order item with an alias is written as the alias; any other aliased
// expression is followed by " AS " and the alias. showCastSource: a literal folded from a CAST
// is written as that CAST. openQuote/closeQuote: quote characters of string literals (null: "'",
// empty: none; only the first character counts).
std::string& toQueryText(ExprNode const* node, std::string& out, bool useAlias, bool showCastSource,
                         const char* openQuote = nullptr, const char* closeQuote = nullptr);

// Appends node written as the function call it holds (also an order item made from a call),
// without aliases and with strings in single quotes.
void appendCallText(ExprNode const& node, std::string& out);

} // namespace squlp
