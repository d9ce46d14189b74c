// The debug dump of statements, tables and expressions: one line per item, four spaces per
// indent level, on the standard output.
#include "query_language/debug_dump.h"

#include "query_language/node_texts.h"
#include "query_language/rendering.h"

#include "host/kerrit_time.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace squlp {

namespace {

void printLine(unsigned indent, std::string_view item) {
    for (unsigned i = 0; i < indent; ++i)
        std::fputs("    ", stdout);
    std::fwrite(item.data(), 1, item.size(), stdout);
    std::fputc('\n', stdout);
}

void printNumber(unsigned indent, long long number) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld", number);
    printLine(indent, buffer);
}

// A name from a table, or the number when the table has none.
void printNameOrNumber(unsigned indent, std::string_view name, long long number) {
    if (name.empty())
        printNumber(indent, number);
    else
        printLine(indent, name);
}

void printFloat(unsigned indent, double value) {
    std::string text(400, '\0');
    int n = std::snprintf(text.data(), text.size(), "%f", value);
    text.resize(n > 0 ? static_cast<std::size_t>(std::min<int>(n, 399)) : 0);
    printLine(indent, text);
}

// The date in the local calendar with milliseconds.
void printDate(unsigned indent, ExprNode const& node) {
    std::string line;
    try {
        std::tm local = Hmi::KerritTime(node.dateTime, 0).toTm(false);
        char date[64];
        if (std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local) == 0)
            date[0] = '\0';
        char millis[16];
        std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(node.dateMillis));
        line = std::string(date) + millis;
    } catch (...) {
        line = node.text; // a time the local calendar cannot show
    }
    printLine(indent, line);
}

void printColumn(unsigned indent, ExprNode const& node) {
    printLine(indent, node.name);
    if (!node.alias.empty()) {
        printLine(indent + 1, "Alias");
        printLine(indent + 2, node.alias);
    }
}

void printCast(unsigned indent, ExprNode const& node) {
    // GUID and CREF casts print no line of their own.
    static constexpr const char* names[] = {nullptr, "CAST AS TEXT", "CAST AS INT",
                                            "CAST AS DOUBLE", "CAST AS DATE"};
    auto v = static_cast<std::int32_t>(node.castTarget);
    if (v >= 1 && v <= 4)
        printLine(indent, names[v]);
    printExpression(node.operand.get(), indent + 1);
}

void printFunction(unsigned indent, ExprNode const& node) {
    // POWER alone is dumped by its number.
    std::string_view name =
        node.function == FunctionKind::POWER ? std::string_view() : functionName(node.function);
    printNameOrNumber(indent, name, static_cast<long long>(node.function));
    if (node.arguments)
        for (auto const& arg : *node.arguments)
            printExpression(arg.get(), indent + 1);
}

void printOrderItem(unsigned indent, ExprNode const& node) {
    std::string line;
    if (!node.name.empty())
        line = node.name;
    else
        appendCallText(node, line); // an item made from a function shows the call it was made from
    line += node.orderDirection == OrderDirection::Descending ? " DESC" : " ASC";
    printLine(indent, line);
}

// An operator by its text, then its operands; any other node as the number 0, then its children,
// one level deeper. A chain is dumped in a loop: each link's name one level deeper than the one
// before, the innermost left operand below the last, then the right operands from the inside out.
void printOperatorOrOther(unsigned indent, ExprNode const& node) {
    bool const isOperator = isOperatorNodeKind(node.kind);
    std::vector<ExprNode const*> const chain =
        isOperator ? chainLinks(node) : std::vector<ExprNode const*>{&node};
    for (std::size_t k = 0; k < chain.size(); ++k) {
        std::string_view name = isOperator ? operatorText(chain[k]->op) : std::string_view();
        printNameOrNumber(indent + static_cast<unsigned>(k), name,
                          isOperator ? static_cast<long long>(chain[k]->op) : 0);
    }
    for (std::size_t k = chain.size(); k-- > 0;) {
        ExprNode const& link = *chain[k];
        unsigned const below = indent + static_cast<unsigned>(k) + 1;
        if (k + 1 == chain.size() && link.operand)
            printExpression(link.operand.get(), below);
        if (link.operand2)
            printExpression(link.operand2.get(), below);
        if (link.arguments)
            for (auto const& arg : *link.arguments)
                printExpression(arg.get(), below);
    }
}

} // namespace

void printExpression(ExprNode const* node, unsigned indent) {
    if (!node) {
        printLine(indent, "null");
        return;
    }
    switch (node->kind) {
    case ExprKind::IntLiteral:
        printNumber(indent, static_cast<long long>(node->intValue));
        break;
    case ExprKind::FloatLiteral:
        printFloat(indent, node->floatValue);
        break;
    case ExprKind::StringLiteral:
        printLine(indent, node->text);
        break;
    case ExprKind::DateLiteral:
        printDate(indent, *node);
        break;
    case ExprKind::Star:
        printLine(indent, "*");
        break;
    case ExprKind::ColumnRef:
        printColumn(indent, *node);
        break;
    case ExprKind::Cast:
        printCast(indent, *node);
        break;
    case ExprKind::FunctionCall:
        printFunction(indent, *node);
        break;
    case ExprKind::OrderItem:
        printOrderItem(indent, *node);
        break;
    default:
        printOperatorOrOther(indent, *node);
        break;
    }
}

void SQLStatement::print(unsigned indent) const {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "SQLStatement(%u)", indent);
    printLine(0, buffer);
}

void SelectStatement::print(unsigned indent) const {
    printLine(indent, "SelectStatement");
    printLine(indent + 1, "Fields:");
    for (auto const& field : selectList)
        printExpression(field.get(), indent + 2);
    if (fromTable) {
        printLine(indent + 1, "Sources:");
        fromTable->print(indent + 2);
    }
    if (whereClause) {
        printLine(indent + 1, "Search Conditions:");
        printExpression(whereClause.get(), indent + 2);
    }
    if (order) {
        printLine(indent + 1, "OrderBy:");
        for (auto const& item : order->items)
            printExpression(item.get(), indent + 2);
    }
}

void TableRef::print(unsigned indent) const {
    switch (type) {
    case TableRefKind::Name:
        printLine(indent, name);
        break;
    case TableRefKind::Select:
        if (select)
            select->print(indent);
        break;
    case TableRefKind::Join:
        printLine(indent, "Join Table");
        if (join) {
            printLine(indent + 1, "Left");
            if (join->left)
                join->left->print(indent + 2);
            printLine(indent + 1, "Right");
            if (join->right)
                join->right->print(indent + 2);
            printLine(indent + 1, "Join Condition");
            printExpression(join->condition.get(), indent + 2);
        }
        break;
    }
    if (!schema.empty()) {
        printLine(indent + 1, "Schema");
        printLine(indent + 2, schema);
    }
    if (!alias.empty()) {
        printLine(indent + 1, "Alias");
        printLine(indent + 2, alias);
    }
}

} // namespace squlp
