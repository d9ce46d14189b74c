// SQULParser: creates a scanner over the text, runs the generated parser, destroys the scanner.
#include "query_language/squl_parser.h"

#include "query_grammar.h"
#include "query_language/query_scanner.h"

#include <cstdio>
#include <cstring>

namespace squlp {

SQULParser::SQULParser() {
    std::fputs("SQULParser only has static methods atm! Do not initialize!\n", stderr);
}

bool SQULParser::parse(SQLParsingData& result, const char* text) {
    if (!text)
        text = "";
    try {
        QueryScanner scanner(text, std::strlen(text));
        if (!scanner.valid()) {
            std::fputs("[Error] SQULParser: Error when initializing lexer!\n", stderr);
            return false;
        }
        return squlp_yyparse(&result, &scanner) == 0;
    } catch (...) {
        // Only running out of memory inside the parser gets here; report it as such.
        result.isValid = false;
        result.errorMessage = "memory exhausted";
        return false;
    }
}

bool SQULParser::parse(SQLParsingData& result, std::string const& text) {
    return parse(result, text.c_str());
}

} // namespace squlp
