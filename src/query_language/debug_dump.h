// The indented debug dump of expressions on the standard output; statements and tables dump
// themselves through their print() members, written next to it.
#pragma once

#include "query_language/syntax_tree.h"

namespace squlp {

// Debug dump of one expression, four spaces per indent level.
void printExpression(ExprNode const* node, unsigned indent);

} // namespace squlp
