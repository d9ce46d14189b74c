// Names of the token kinds, in the order that syntax error messages list expected tokens.
#pragma once

#include <string_view>

namespace squlp {

inline constexpr int kTokenKindCount = 137;

// Printed name of the token kind at position kind of the table ("$end", "IDENTIFIER", "'('").
std::string_view tokenName(int kind);

// The generated parser's own name for its symbol number kind, and its number of token symbols;
// a test holds them against the table above.
std::string_view parserSymbolName(int kind);
int parserTokenCount();

} // namespace squlp
