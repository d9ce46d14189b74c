// Statement rebuilding: the canonical text of the compiled query's statement
// and the texts of its clauses. DISTINCT, GROUP BY and HAVING are rendered
// here but never applied: nothing in the evaluation groups or collapses rows.
#include <string>

#include "evaluation/eval_codes.h"
#include "evaluation/query_select.h"
#include "query_language/rendering.h"

namespace Hmi::QF {

namespace {

// Appends the items rendered and separated by ", ".
void appendList(squlp::ExprList const& items, std::string& out, bool useAlias,
                bool showCastSource) {
    // One buffer serves all items, which saves a new string for each.
    std::string part;
    bool first = true;
    for (auto const& item : items) {
        // The separator goes before every item but the first, so three items a, b and c give "a,
        // b, c" and an empty list adds nothing.
        if (!first) {
            out += ", ";
        }
        first = false;
        out += squlp::toQueryText(item.get(), part, useAlias, showCastSource);
    }
}

// One TextVar per item, rendered without cast sources.
void listTexts(squlp::ExprList const& items, Hmi::DynVar& texts, bool useAlias) {
    std::string part;
    for (auto const& item : items) {
        // part is read right after the call without being cleared between items, so this relies on
        // toQueryText replacing the old content and not appending to it.
        squlp::toQueryText(item.get(), part, useAlias, false);
        texts.append(Hmi::TextVar(std::string_view(part)));
    }
}

} // namespace

// Builds the text in a local string, clause by clause in SQL order, and leaves out each clause the
// statement lacks. text is emptied first and set only at the end, so it never holds half a query.
Hmi::Result QuerySelect::GetQueryString(Hmi::TextVar& text, bool useAlias, bool showCastSource) {
    text = Hmi::TextVar();
    squlp::SelectStatement const* s = statement();
    if (s == nullptr) {
        return QS_NOT_PARSED;
    }
    std::string out = "SELECT ";
    if (s->distinct) {
        out += "DISTINCT ";
    }
    // showCastSource takes effect in the select list, WHERE and HAVING; the GROUP BY and ORDER BY
    // lists are rendered with false whatever the caller asks.
    appendList(s->selectList, out, useAlias, showCastSource);
    if (s->fromTable) {
        out += " FROM ";
        out += s->fromTable->fullName();
    }
    std::string part;
    if (s->whereClause) {
        out += " WHERE ";
        out += squlp::toQueryText(s->whereClause.get(), part, useAlias, showCastSource);
    }
    // HAVING is written only together with the GROUP BY columns.
    if (s->groupBy && !s->groupBy->columns.empty()) {
        out += " GROUP BY ";
        appendList(s->groupBy->columns, out, useAlias, false);
        if (s->groupBy->having) {
            out += " HAVING ";
            out += squlp::toQueryText(s->groupBy->having.get(), part, useAlias, showCastSource);
        }
    }
    // An ORDER BY without items is dropped here, since the bare keywords would not form a valid
    // query; GetOrderBy answers the same state with QS_NOT_PARSED.
    if (s->order && !s->order->items.empty()) {
        out += " ORDER BY ";
        appendList(s->order->items, out, useAlias, false);
    }
    text = Hmi::TextVar(std::string_view(out));
    return QS_OK;
}

Hmi::Result QuerySelect::GetSelectList(Hmi::DynVar& texts, bool useAlias) {
    texts.clear();
    squlp::SelectStatement const* s = statement();
    if (s == nullptr) {
        return QS_NOT_PARSED;
    }
    listTexts(s->selectList, texts, useAlias);
    return QS_OK;
}

Hmi::Result QuerySelect::GetTableNames(Hmi::DynVar& names) {
    names.clear();
    squlp::SelectStatement const* s = statement();
    // A query without FROM gives QS_NOT_PARSED here, not QS_CLAUSE_ABSENT as a missing WHERE does,
    // so this code alone does not tell a caller that parsing failed.
    if (s == nullptr || !s->fromTable) {
        return QS_NOT_PARSED;
    }
    // The statement holds a single table, so the list has exactly one entry on success.
    names.append(Hmi::TextVar(std::string_view(s->fromTable->fullName())));
    return QS_OK;
}

Hmi::Result QuerySelect::GetWhereClause(Hmi::TextVar& text, bool useAlias, char const* openQuote,
                                        char const* closeQuote) {
    text = Hmi::TextVar();
    squlp::SelectStatement const* s = statement();
    if (s == nullptr) {
        return QS_NOT_PARSED;
    }
    if (!s->whereClause) {
        return QS_CLAUSE_ABSENT;
    }
    std::string out;
    // The result is the bare condition without the WHERE keyword. The quote strings go straight to
    // the renderer; GetQueryString passes none and so gets the renderer's defaults.
    squlp::toQueryText(s->whereClause.get(), out, useAlias, false, openQuote, closeQuote);
    text = Hmi::TextVar(std::string_view(out));
    return QS_OK;
}

Hmi::Result QuerySelect::GetOrderBy(Hmi::DynVar& texts, bool useAlias) {
    texts.clear();
    squlp::ExprList const* items = nullptr;
    // On a refusal texts is already empty, so entries from an earlier call cannot be taken for
    // this query's.
    if (Hmi::Result const r = orderItems(items); r != QS_OK) {
        return r;
    }
    listTexts(*items, texts, useAlias);
    return QS_OK;
}

} // namespace Hmi::QF
