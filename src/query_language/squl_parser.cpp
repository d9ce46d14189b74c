// SQULParser: creates a scanner over the text, runs the generated parser, destroys the scanner.
#include "query_language/squl_parser.h"

#include "query_grammar.h"
#include "query_language/query_scanner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace squlp {

namespace {
constexpr std::size_t kMessageRoom = 32;
// Arena room per byte of text for its tree and the evaluator's plan of it: a token of about six
// bytes becomes a node and a plan node of some 540 bytes together. Capped, so that a huge text
// does not take its estimate at once; the arena grows by doubling from there.
constexpr std::size_t kTreeRoomPerByte = 96;
constexpr std::size_t kMostTreeRoom = 64 * 1024;
} // namespace

SQULParser::SQULParser() {
    std::fputs("SQULParser only has static methods atm! Do not initialize!\n", stderr);
}

bool SQULParser::parse(SQLParsingData& result, const char* text) {
    if (!text)
        text = "";
    try {
        // Room for "memory exhausted", so that the parser can report running out of memory
        // without allocating.
        result.errorMessage.reserve(kMessageRoom);
        std::size_t const length = std::strlen(text);
        // The scanner lives in the arena: with its room taken first, only the text's size (too
        // long a text) can keep it from being created. The room taken is also sized for the
        // tree, so that a query mostly fits one block.
        if (length <= QueryScanner::kMaxLength)
            result.arena.reserve(QueryScanner::roomFor(length) +
                                 std::min(kTreeRoomPerByte * length, kMostTreeRoom));
        QueryScanner scanner(text, length, result.arena);
        if (!scanner.valid()) {
            std::fputs("[Error] SQULParser: Error when initializing lexer!\n", stderr);
            return false;
        }
        return squlp_yyparse(&result, &scanner) == 0;
    } catch (...) {
        // Only running out of memory inside the parser gets here; report it as such.
        result.isValid = false;
        try {
            result.errorMessage = "memory exhausted";
        } catch (...) {
            result.errorMessage.clear(); // no room even for the message: the parse still failed
        }
        return false;
    }
}

bool SQULParser::parse(SQLParsingData& result, std::string const& text) {
    return parse(result, text.c_str());
}

} // namespace squlp
