// The operator and function tables, indexed by the enumeration values, and quote doubling.
#include "query_language/node_texts.h"

#include <cstdint>
#include <iterator>

namespace squlp {

namespace {

// An operator's value is its position here, so entries must keep the order of the enumeration; the
// empty first one belongs to None.
constexpr std::string_view kOperatorTexts[] = {
    "",       "-",       "+",           "/",       "*",           "%",        "&",
    "^",      "|",       "AND",         "OR",      "XOR",         "=",        "<",
    ">",      "!=",      "<=",          ">=",      "LIKE",        "NOT LIKE", "NOT",
    "UMINUS", "IS NULL", "IS NOT NULL", "BETWEEN", "NOT BETWEEN", "IN",       "NOT IN",
};
// Catches a missing or surplus entry, but not two swapped ones, nor an operator added after NotIn,
// which entryOf would give an empty text.
static_assert(std::size(kOperatorTexts) == static_cast<std::size_t>(OperatorKind::NotIn) + 1);

constexpr std::string_view kFunctionNames[] = {
    "",        "POWER",    "GETUTCDATE",  "DATEPART",  "DATEADD",  "SUBSTRING",
    "CHOOSE",  "COALESCE", "IIF",         "ISNULL",    "NULLIF",   "MAXVAL",
    "MINVAL",  "TYPE_OF",  "TO_DATETIME", "TO_STRING", "TO_LREAL", "TO_ULINT",
    "TO_LINT", "TO_BOOL",  "COUNT",       "COUNTDIST", "AVG",      "MAX",
    "MIN",     "SUM",      "CUSTOM",
};
static_assert(std::size(kFunctionNames) == static_cast<std::size_t>(FunctionKind::CUSTOM) + 1);

// The entry of table at index, empty outside it (an enumeration value from elsewhere).
template <std::size_t N>
std::string_view entryOf(std::string_view const (&table)[N], std::int32_t index) noexcept {
    // The debug dump relies on the empty result: it then prints the value's number instead.
    return index >= 0 && static_cast<std::size_t>(index) < N ? table[index] : std::string_view();
}

} // namespace

std::string_view operatorText(OperatorKind op) noexcept {
    return entryOf(kOperatorTexts, static_cast<std::int32_t>(op));
}

std::string_view functionName(FunctionKind kind) noexcept {
    return entryOf(kFunctionNames, static_cast<std::int32_t>(kind));
}

// With a single quote as quote, it's becomes it''s. The text must not be a view into out, whose
// buffer may move as it grows.
void appendDoubled(std::string_view text, char quote, std::string& out) {
    for (char c : text) {
        out += c;
        if (c == quote)
            out += c;
    }
}

void appendQuoted(std::string_view text, char quote, std::string& out) {
    out += quote;
    appendDoubled(text, quote, out);
    out += quote;
}

void appendIdentifierText(std::string_view text, std::string& out) {
    // The outer quotes are stripped and put back so that only inner ones double: "a"b" becomes
    // "a""b". The length test keeps a lone quote, both first and last character, from coming out
    // as two.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        appendQuoted(text.substr(1, text.size() - 2), '"', out);
    else
        out += text;
}

} // namespace squlp
