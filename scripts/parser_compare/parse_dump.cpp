// Reads query texts separated by NUL bytes on the standard input and writes, for each, what the
// front end made of it: accepted or not, the error message and position, and every field of
// every statement, table and expression node. Built once over each of two versions of the
// front end, the outputs are compared byte for byte (scripts/compare-parser.sh).
#include "query_language/squl_parser.h"
#include "query_language/syntax_tree.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

using namespace squlp;

// The indent counts levels, each two blanks wide, so level 3 starts in column 7. Only the first
// line of the text is indented: line breaks inside it are written as they are.
void line(std::string& out, unsigned indent, std::string const& text) {
    out.append(indent * 2, ' ');
    out += text;
    out += '\n';
}

// Takes a view, so that one dump serves trees whose texts are strings and trees whose are views.
std::string quoted(std::string_view s) {
    // The brackets show an empty text as [] and make blanks at either end visible. Nothing inside
    // is escaped.
    return "[" + std::string(s) + "]";
}

// Declared ahead because dumpList and dumpExpr call each other.
void dumpExpr(std::string& out, unsigned indent, ExprNode const* n);

void dumpList(std::string& out, unsigned indent, char const* label, ExprList const* list) {
    if (list == nullptr) {
        line(out, indent, std::string(label) + ": none");
        return;
    }
    // The count keeps an empty list ("label: 0") apart from an absent one ("label: none").
    line(out, indent, std::string(label) + ": " + std::to_string(list->size()));
    for (auto const& item : *list)
        dumpExpr(out, indent + 1, item.get());
}

void dumpExpr(std::string& out, unsigned indent, ExprNode const* n) {
    if (n == nullptr) {
        line(out, indent, "null");
        return;
    }
    char number[64];
    // Seventeen significant digits tell any two different doubles apart, where std::to_string
    // would stop at six decimals: 0.1 is written as 0.10000000000000001.
    std::snprintf(number, sizeof number, "%.17g", n->floatValue);
    // Enumerations are written as their numbers, so reordering an enumeration changes the output
    // even if the tree means the same. The milliseconds are not padded: 5 ms gives ".5" and 500 ms
    // gives ".500".
    line(out, indent,
         "kind " + std::to_string(int(n->kind)) + " fn " + std::to_string(int(n->function)) +
             " op " + std::to_string(int(n->op)) + " cast " + std::to_string(int(n->castTarget)) +
             " dir " + std::to_string(int(n->orderDirection)) + " part " +
             std::to_string(n->isPartName) + " br " + std::to_string(n->inBrackets) + " q " +
             std::to_string(n->isQuotedName) + " int " + std::to_string(n->intValue) + " fl " +
             number + " dt " + std::to_string(n->dateTime) + "." + std::to_string(n->dateMillis) +
             " ql " + std::to_string(n->qualifierLength) + " ci " + std::to_string(n->columnIndex) +
             " depth " + std::to_string(n->depth));
    line(out, indent,
         "text " + quoted(n->text) + " name " + quoted(n->name) + " alias " + quoted(n->alias) +
             " fname " + quoted(n->functionName));
    // An absent child writes nothing here. The second operand gets a label, so a node with only
    // that one differs from a node with only the first.
    if (n->operand)
        dumpExpr(out, indent + 1, n->operand.get());
    if (n->operand2) {
        line(out, indent, "operand2");
        dumpExpr(out, indent + 1, n->operand2.get());
    }
    if (n->arguments)
        dumpList(out, indent, "arguments", n->arguments.get());
}

void dumpSelect(std::string& out, unsigned indent, SelectStatement const* s);

// Writes the table itself, then its subselect, list members and join sides, each one level deeper.
// A subselect leads back to dumpSelect, so nesting is followed to any depth.
void dumpTable(std::string& out, unsigned indent, TableRef const* t) {
    if (t == nullptr) {
        line(out, indent, "table none");
        return;
    }
    line(out, indent,
         "table " + std::to_string(int(t->type)) + " schema " + quoted(t->schema) + " name " +
             quoted(t->name) + " alias " + quoted(t->alias));
    if (t->select)
        dumpSelect(out, indent + 1, t->select.get());
    if (t->list)
        for (auto const& item : *t->list)
            dumpTable(out, indent + 1, item.get());
    // Both sides and the condition are written even when null, as "table none" or "null", so a
    // join has a fixed order of entries.
    if (t->join) {
        line(out, indent, "join " + std::to_string(int(t->join->type)));
        dumpTable(out, indent + 1, t->join->left.get());
        dumpTable(out, indent + 1, t->join->right.get());
        dumpExpr(out, indent + 1, t->join->condition.get());
    }
}

void dumpSelect(std::string& out, unsigned indent, SelectStatement const* s) {
    line(out, indent, "select distinct " + std::to_string(s->distinct));
    dumpList(out, indent, "list", &s->selectList);
    dumpTable(out, indent, s->fromTable.get());
    // The label is written without a clause too, followed by "null"; grouping and ordering leave
    // no line when absent.
    line(out, indent, "where");
    dumpExpr(out, indent + 1, s->whereClause.get());
    if (s->groupBy) {
        dumpList(out, indent, "group", &s->groupBy->columns);
        line(out, indent, "having");
        dumpExpr(out, indent + 1, s->groupBy->having.get());
    }
    if (s->order)
        dumpList(out, indent, "order", &s->order->items);
}

} // namespace

int main() {
    // Stream buffer iterators keep blanks and line breaks, which formatted input would skip. The
    // extra parentheses stop the line from being read as a function declaration.
    std::string const input((std::istreambuf_iterator<char>(std::cin)),
                            std::istreambuf_iterator<char>());
    std::string out;
    std::size_t at = 0;
    // A NUL ends a text rather than opening another: "a", NUL, NUL, "b" gives the three texts "a",
    // "" and "b", while "a", NUL gives only "a".
    for (std::size_t n = 0; at < input.size(); ++n) {
        std::size_t end = input.find('\0', at);
        if (end == std::string::npos)
            end = input.size();
        std::string const text = input.substr(at, end - at);
        at = end + 1;
        // Made anew for each text, so no result carries over into the next.
        SQLParsingData data;
        bool const ok = SQULParser::parse(data, text);
        // The return value and isValid are written separately, so a disagreement between them
        // shows.
        out += "## " + std::to_string(n) + (ok ? " ok " : " failed ") +
               std::to_string(data.isValid) + " " + std::to_string(data.statements.size()) + " " +
               quoted(data.errorMessage) + " " + std::to_string(data.errorLine) + ":" +
               std::to_string(data.errorColumn) + "\n";
        for (auto const& statement : data.statements)
            dumpSelect(out, 1, static_cast<SelectStatement const*>(statement.get()));
        // Output is flushed once it passes 1 MiB (1,048,576 bytes). The test runs between texts,
        // so one large dump can still exceed that size.
        if (out.size() > (1u << 20)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    // Writes what is left since the last flush.
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
