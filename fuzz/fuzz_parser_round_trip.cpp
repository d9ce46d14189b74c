// Fuzz target for the query language front end: any text either parses or is
// refused with a syntax error, and an accepted statement's WHERE clause and
// select items, rendered back to text, parse again and render the same.
#include "query_language/rendering.h"
#include "query_language/squl_parser.h"
#include "query_language/syntax_tree.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Aborts with both texts, so that libFuzzer keeps the input as a crash.
[[noreturn]] void mismatch(char const* what, std::string const& first, std::string const& second) {
    std::fprintf(stderr, "round trip mismatch (%s):\n  first:  %s\n  second: %s\n", what,
                 first.c_str(), second.c_str());
    std::abort();
}

squlp::SelectStatement const* firstSelect(squlp::SQLParsingData const& data) {
    if (data.statements.empty()) {
        return nullptr;
    }
    return static_cast<squlp::SelectStatement const*>(data.statements.front().get());
}

// An operator in brackets keeps them when rendered, a literal does not; so a
// bracketed minus before a number, "(-(24))", renders as "(-24)", which reads
// back as the literal -24 and renders without them. Both mean the same number:
// the brackets directly around a negative number are left out of the
// comparison, and nothing else is: not the brackets of a call, "f(-2)", whose
// one argument may be the number that lost its own, "f((-(2)))".
bool closesName(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '"' || c == ']' ||
           c == '`';
}

std::string withoutNumberBrackets(std::string const& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "(-") == 0 && (i == 0 || !closesName(text[i - 1]))) {
            std::size_t end = i + 2;
            while (end < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '.' ||
                    ((text[end] == '+' || text[end] == '-') &&
                     (text[end - 1] == 'e' || text[end - 1] == 'E'))))
                ++end;
            bool const number =
                end > i + 2 && std::isdigit(static_cast<unsigned char>(text[i + 2]));
            if (number && end < text.size() && text[end] == ')') {
                out.append(text, i + 1, end - i - 1);
                i = end;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Renders node, parses the rendering inside prefix, and renders the matching
// node of the new tree; both renderings must agree.
template <typename Pick>
void roundTrip(char const* what, squlp::ExprNode const* node, std::string const& prefix,
               Pick pick) {
    std::string first;
    squlp::toQueryText(node, first, false, true);
    squlp::SQLParsingData again;
    if (!squlp::SQULParser::parse(again, prefix + first)) {
        mismatch(what, first, "refused: " + again.errorMessage);
    }
    squlp::SelectStatement const* s = firstSelect(again);
    squlp::ExprNode const* node2 = s != nullptr ? pick(*s) : nullptr;
    if (node2 == nullptr) {
        mismatch(what, first, "(no node)");
    }
    std::string second;
    squlp::toQueryText(node2, second, false, true);
    if (first != second && withoutNumberBrackets(first) != withoutNumberBrackets(second)) {
        mismatch(what, first, second);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);
    squlp::SQLParsingData parsed;
    bool const accepted = squlp::SQULParser::parse(parsed, text);
    if (accepted != parsed.isValid) {
        std::abort();
    }
    if (!accepted) {
        // A refusal always says why.
        if (parsed.errorMessage.empty()) {
            std::abort();
        }
        return 0;
    }
    for (auto const& statement : parsed.statements) {
        auto const* s = static_cast<squlp::SelectStatement const*>(statement.get());
        if (s->whereClause) {
            roundTrip("where", s->whereClause.get(), "SELECT * WHERE ",
                      [](squlp::SelectStatement const& t) { return t.whereClause.get(); });
        }
        for (auto const& item : s->selectList) {
            // A star stands alone in a select list; everything else parses as one item.
            roundTrip("select item", item.get(), "SELECT ", [](squlp::SelectStatement const& t) {
                return t.selectList.size() == 1 ? t.selectList.front().get() : nullptr;
            });
        }
    }
    return 0;
}
