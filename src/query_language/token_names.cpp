// The token table: fixed first entries, value tokens, operators, keywords, then the
// one-character tokens and precedence-only entries.
#include "query_language/token_names.h"

namespace squlp {

namespace {

// The position in this array is the token kind, so an entry inserted, dropped or moved shifts the
// names of those after it: 0 is "$end", 6 is "IDENTIFIER" and 136, the last, is "','". A surplus
// name does not compile, but a shortfall does: the tail would then hold empty views. The single
// quotes belong to the names of the one-character tokens.
constexpr std::string_view kNames[kTokenKindCount] = {
    "$end",      "error",    "$undefined", "INTVAL",    "FLOATVAL", "DATEVAL",    "IDENTIFIER",
    "STRING",    "GUIDVAL",  "CREFVAL",    "NOTEQUALS", "LESSEQ",   "GREATEREQ",  "TO_DATETIME",
    "TO_STRING", "TO_ULINT", "TO_LREAL",   "TO_BOOL",   "TO_LINT",  "GETUTCDATE", "SUBSTRING",
    "TIMESTAMP", "COALESCE", "DATEPART",   "DISTINCT",  "NVARCHAR", "BETWEEN",    "CASCADE",
    "DATEADD",   "DEFAULT",  "INTEGER",    "PRIMARY",   "TYPE_OF",  "BEFORE",     "CHOOSE",
    "COLUMN",    "CREATE",   "DELETE",     "DOUBLE",    "EXISTS",   "HAVING",     "IFNULL",
    "INSERT",    "ISNULL",   "MAXVAL",     "MINVAL",    "NULLIF",   "OFFSET",     "SCHEMA",
    "SELECT",    "UNIQUE",   "UPDATE",     "VALUES",    "AFTER",    "ALTER",      "COUNT",
    "CROSS",     "FLOAT",    "GROUP",      "INDEX",     "INNER",    "MINUS",      "ORDER",
    "OUTER",     "POWER",    "RIGHT",      "TABLE",     "USING",    "WHERE",      "CAST",
    "CREF",      "DATE",     "DESC",       "DROP",      "FROM",     "FULL",       "GUID",
    "HASH",      "INTO",     "JOIN",       "LEFT",      "LIKE",     "NULL",       "PART",
    "TEXT",      "VIEW",     "WITH",       "ADD",       "ALL",      "AND",        "ASC",
    "AVG",       "CSV",      "FOR",        "IIF",       "KEY",      "MAX",        "MID",
    "MIN",       "NOT",      "OFF",        "SET",       "SUM",      "TBL",        "TOP",
    "XOR",       "AS",       "BY",         "IF",        "IN",       "IS",         "OF",
    "ON",        "OR",       "TO",         "'='",       "EQUALS",   "'<'",        "'>'",
    "LESS",      "GREATER",  "'+'",        "'-'",       "'*'",      "'/'",        "'%'",
    "'&'",       "'^'",      "'|'",        "UMINUS",    "'['",      "']'",        "'('",
    "')'",       "'.'",      "';'",        "','",
};

} // namespace

// The result views a string literal, so it stays valid for the whole run and nobody frees it.
std::string_view tokenName(int kind) {
    // Negative numbers and those from 137 up get the same text as the real entry 2, so a caller
    // cannot tell the two apart by the name.
    if (kind < 0 || kind >= kTokenKindCount)
        return "$undefined";
    return kNames[kind];
}

} // namespace squlp
