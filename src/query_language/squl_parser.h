// Facade of the query language front end: parses one query text into a result holder.
#pragma once

#include "query_language/syntax_tree.h"

#include <string>

namespace squlp {

class SQULParser {
public:
    // Nothing needs an instance; constructing one only writes a warning.
    SQULParser();

    // Parses text (up to its first nul) and adds its statements to result; on failure fills the
    // error fields of result. The result is not cleared first. True only when the text was
    // accepted.
    static bool parse(SQLParsingData& result, const char* text);
    static bool parse(SQLParsingData& result, std::string const& text);
};

} // namespace squlp
