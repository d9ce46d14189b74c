// Rendering of expression trees back to query text, and the debug dump of statements, tables and
// expressions. The text is written so that the grammar reads it back to the same rendering:
// written brackets come back, BETWEEN bounds get the brackets they need, and two minus signs
// never stand together (that would start a comment).
#include "query_language/rendering.h"

#include "host/kerrit_time.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace squlp {

namespace {

struct RenderOptions {
    bool useAlias;
    bool showCastSource;
    char openQuote;  // 0: none
    char closeQuote; // 0: none
};

void appendExpr(ExprNode const* node, std::string& out, RenderOptions const& options);

// A name written as a double-quoted identifier keeps its quotes in the tree (aliases, function
// names, part names); its inner quotes must be doubled again to read back the same.
void appendIdentifierText(std::string_view text, std::string& out) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        out += '"';
        for (char c : text.substr(1, text.size() - 2)) {
            out += c;
            if (c == '"')
                out += '"';
        }
        out += '"';
    } else {
        out += text;
    }
}

void appendQuotedName(std::string_view name, std::string& out) {
    out += '"';
    for (char c : name) {
        out += c;
        if (c == '"')
            out += '"';
    }
    out += '"';
}

void appendColumnName(ExprNode const& node, std::string& out) {
    if (node.isQuotedName)
        appendQuotedName(node.name, out);
    else
        out += node.name;
}

void appendStringLiteral(std::string_view text, std::string& out, RenderOptions const& options) {
    if (options.openQuote)
        out += options.openQuote;
    char doubled = (options.openQuote == '\'' || options.openQuote == '"') ? options.openQuote : 0;
    for (char c : text) {
        out += c;
        if (doubled && c == doubled)
            out += c;
    }
    if (options.closeQuote)
        out += options.closeQuote;
}

// Literal rendering of a float; infinity (from an overlong literal) is written as a literal that
// reads back as infinity, since "inf" would read back as a column name.
void appendFloat(double value, std::string& out) {
    if (std::isinf(value)) {
        out += value < 0 ? "-1e999" : "1e999";
        return;
    }
    if (std::isnan(value)) {
        out += "CAST('nan' AS DOUBLE)";
        return;
    }
    out += floatText(value);
}

// The operand that a folded cast kept: with aliases, without cast sources, in single quotes.
void appendCastSource(ExprNode const& node, const char* targetText, std::string& out) {
    static constexpr RenderOptions sourceOptions{true, false, '\'', '\''};
    out += "CAST(";
    appendExpr(node.operand.get(), out, sourceOptions);
    out += targetText;
}

const char* castTargetText(CastTarget target) {
    switch (target) {
    case CastTarget::Text:
        return " AS TEXT)";
    case CastTarget::Integer:
        return " AS INTEGER)";
    case CastTarget::Double:
        return " AS DOUBLE)";
    case CastTarget::Date:
        return " AS DATE)";
    case CastTarget::Guid:
        return " AS GUID)";
    case CastTarget::Cref:
        return " AS CREF)";
    default:
        return nullptr;
    }
}

const char* functionOpening(FunctionKind kind) {
    static constexpr const char* openings[] = {
        nullptr,    "POWER(",    "GETUTCDATE(",  "DATEPART(",       "DATEADD(",  "SUBSTRING(",
        "CHOOSE(",  "COALESCE(", "IIF(",         "ISNULL(",         "NULLIF(",   "MAXVAL(",
        "MINVAL(",  "TYPE_OF(",  "TO_DATETIME(", "TO_STRING(",      "TO_LREAL(", "TO_ULINT(",
        "TO_LINT(", "TO_BOOL(",  "COUNT(",       "COUNT(DISTINCT ", "AVG(",      "MAX(",
        "MIN(",     "SUM(",
    };
    auto v = static_cast<std::int32_t>(kind);
    if (v < 1 || v > 25)
        return nullptr;
    return openings[v];
}

void appendList(ExprList const* list, std::string& out, RenderOptions const& options) {
    if (!list)
        return;
    bool first = true;
    for (auto const& item : *list) {
        if (!first)
            out += ", ";
        first = false;
        appendExpr(item.get(), out, options);
    }
}

void appendFunction(ExprNode const& node, std::string& out, RenderOptions const& options) {
    if (node.function == FunctionKind::CUSTOM) {
        appendIdentifierText(node.functionName, out);
        out += '(';
    } else if (const char* opening = functionOpening(node.function)) {
        out += opening;
    } else {
        out += "ERROR!"; // an unknown function has no opening parenthesis
    }
    appendList(node.arguments.get(), out, options);
    out += ')';
}

bool isOperatorKind(ExprKind kind) {
    return kind >= ExprKind::ArithmeticOp && kind <= ExprKind::ListOp;
}

// A BETWEEN bound stands bare only where the grammar takes it bare (literal, column,
// function-like expression); anything else, a negative number included, goes in brackets.
void appendBound(ExprNode const* bound, std::string& out, RenderOptions const& options) {
    std::size_t start = out.size();
    appendExpr(bound, out, options);
    bool needsBrackets = !bound || bound->kind == ExprKind::Star ||
                         (isOperatorKind(bound->kind) && !bound->inBrackets) ||
                         (out.size() > start && out[start] == '-');
    if (needsBrackets) {
        out.insert(start, 1, '(');
        out += ')';
    }
}

// True when text, the rendering of operand, may follow a "-" without brackets and parse
// back to the same text: the grammar takes numbers, columns, casts and function-like
// expressions there. A bare 0 would fold into the literal and lose the minus on the next
// parse ("-(0)" would come back as "0"); strings, dates, identifiers and the star are not
// taken at all, unless written as the CAST they came from.
bool bindsToBareMinus(ExprNode const* operand, std::string_view text) {
    if (operand == nullptr || isOperatorKind(operand->kind)) {
        return true; // an operator writes its own brackets
    }
    switch (operand->kind) {
    case ExprKind::IntLiteral:
        return text != "0";
    case ExprKind::FloatLiteral:
    case ExprKind::ColumnRef:
    case ExprKind::FunctionCall:
    case ExprKind::Cast:
        return true;
    default:
        return text.substr(0, 5) == "CAST(";
    }
}

const char* binaryOperatorText(OperatorKind op) {
    static constexpr const char* texts[] = {
        nullptr, " - ",   " + ", " / ", " * ", " % ",  " & ",  " ^ ",  " | ",    " AND ",
        " OR ",  " XOR ", " = ", " < ", " > ", " != ", " <= ", " >= ", " LIKE ", " NOT LIKE ",
    };
    auto v = static_cast<std::int32_t>(op);
    return (v >= 1 && v <= 19) ? texts[v] : nullptr;
}

void appendOperator(ExprNode const& node, std::string& out, RenderOptions const& options) {
    std::size_t start = out.size();
    if (node.inBrackets)
        out += '(';
    OperatorKind op = node.op;
    if (const char* text = binaryOperatorText(op)) {
        appendExpr(node.operand.get(), out, options);
        out += text;
        appendExpr(node.operand2.get(), out, options);
    } else {
        switch (op) {
        case OperatorKind::Not:
            out += "NOT ";
            appendExpr(node.operand.get(), out, options);
            break;
        case OperatorKind::UnaryMinus: {
            out += '-';
            std::size_t operandStart = out.size();
            appendExpr(node.operand.get(), out, options);
            // "-" before a negative operand would make "--", the start of a comment; an
            // operand that the grammar does not take after a bare "-" keeps its brackets.
            if ((out.size() > operandStart && out[operandStart] == '-') ||
                !bindsToBareMinus(node.operand.get(), std::string_view(out).substr(operandStart))) {
                out.insert(operandStart, 1, '(');
                out += ')';
            }
            break;
        }
        case OperatorKind::IsNull:
            appendExpr(node.operand.get(), out, options);
            out += " IS NULL";
            break;
        case OperatorKind::IsNotNull:
            appendExpr(node.operand.get(), out, options);
            out += " IS NOT NULL";
            break;
        case OperatorKind::Between:
        case OperatorKind::NotBetween:
            if (node.arguments && node.arguments->size() == 2) {
                appendExpr(node.operand.get(), out, options);
                out += op == OperatorKind::Between ? " BETWEEN " : " NOT BETWEEN ";
                appendBound((*node.arguments)[0].get(), out, options);
                out += " AND ";
                appendBound((*node.arguments)[1].get(), out, options);
            }
            break;
        case OperatorKind::In:
        case OperatorKind::NotIn:
            appendExpr(node.operand.get(), out, options);
            out += op == OperatorKind::In ? " IN(" : " NOT IN(";
            appendList(node.arguments.get(), out, options);
            out += ')';
            break;
        default:
            out.resize(start);
            out += "ERROR!";
            break;
        }
    }
    if (node.inBrackets)
        out += ')';
}

void appendExpr(ExprNode const* node, std::string& out, RenderOptions const& options) {
    if (!node)
        return;
    bool const castSource = options.showCastSource && node->operand;
    switch (node->kind) {
    case ExprKind::IntLiteral:
        if (castSource)
            appendCastSource(*node, " AS INTEGER)", out);
        else
            out += std::to_string(node->intValue);
        break;
    case ExprKind::FloatLiteral:
        if (castSource)
            appendCastSource(*node, " AS DOUBLE)", out);
        else
            appendFloat(node->floatValue, out);
        break;
    case ExprKind::StringLiteral:
        if (node->isPartName)
            appendIdentifierText(node->text, out);
        else if (castSource)
            appendCastSource(*node, " AS TEXT)", out);
        else
            appendStringLiteral(node->text, out, options);
        break;
    case ExprKind::DateLiteral:
        if (node->operand)
            appendCastSource(*node, " AS DATE)", out);
        else
            out += node->text;
        break;
    case ExprKind::GuidLiteral:
        out += '{';
        out += node->text;
        out += '}';
        break;
    case ExprKind::CrefLiteral:
        out += '<';
        out += node->text;
        out += '>';
        break;
    case ExprKind::Star:
        out += '*';
        break;
    case ExprKind::ColumnRef:
        if (options.useAlias && !node->alias.empty())
            appendIdentifierText(node->alias, out);
        else
            appendColumnName(*node, out);
        break;
    case ExprKind::Cast: {
        const char* target = castTargetText(node->castTarget);
        if (node->operand && target) {
            out += "CAST(";
            appendExpr(node->operand.get(), out, options);
            out += target;
        }
        break;
    }
    case ExprKind::FunctionCall:
        appendFunction(*node, out, options);
        break;
    case ExprKind::ArithmeticOp:
    case ExprKind::LogicalOp:
    case ExprKind::ComparisonOp:
    case ExprKind::UnaryOp:
    case ExprKind::ListOp:
        appendOperator(*node, out, options);
        break;
    case ExprKind::OrderItem:
        if (options.useAlias && !node->alias.empty())
            appendIdentifierText(node->alias, out);
        else if (node->name.empty())
            appendFunction(*node, out, options); // rendered as the call it was made from
        else
            appendColumnName(*node, out);
        if (node->orderDirection == OrderDirection::Descending)
            out += " DESC";
        break;
    case ExprKind::BadDateLiteral:
        // The date text as written reads back to the same node; "ERROR!" would not parse.
        out += node->text.empty() ? std::string("ERROR!") : node->text;
        break;
    default:
        out += "ERROR!";
        break;
    }
    if (options.useAlias && node->kind != ExprKind::ColumnRef &&
        node->kind != ExprKind::OrderItem && !node->alias.empty()) {
        out += " AS ";
        appendIdentifierText(node->alias, out);
    }
}

// ---- debug dump ----

void printLine(unsigned indent, std::string_view item) {
    for (unsigned i = 0; i < indent; ++i)
        std::fputs("    ", stdout);
    std::fwrite(item.data(), 1, item.size(), stdout);
    std::fputc('\n', stdout);
}

const char* operatorDumpName(OperatorKind op) {
    static constexpr const char* names[] = {
        nullptr,  "-",       "+",           "/",       "*",           "%",        "&",
        "^",      "|",       "AND",         "OR",      "XOR",         "=",        "<",
        ">",      "!=",      "<=",          ">=",      "LIKE",        "NOT LIKE", "NOT",
        "UMINUS", "IS NULL", "IS NOT NULL", "BETWEEN", "NOT BETWEEN", "IN",       "NOT IN",
    };
    auto v = static_cast<std::int32_t>(op);
    return (v >= 1 && v <= 27) ? names[v] : nullptr;
}

const char* functionDumpName(FunctionKind kind) {
    static constexpr const char* names[] = {
        nullptr,       nullptr,     "GETUTCDATE", "DATEPART", "DATEADD", "SUBSTRING", "CHOOSE",
        "COALESCE",    "IIF",       "ISNULL",     "NULLIF",   "MAXVAL",  "MINVAL",    "TYPE_OF",
        "TO_DATETIME", "TO_STRING", "TO_LREAL",   "TO_ULINT", "TO_LINT", "TO_BOOL",   "COUNT",
        "COUNTDIST",   "AVG",       "MAX",        "MIN",      "SUM",     "CUSTOM",
    };
    auto v = static_cast<std::int32_t>(kind);
    return (v >= 2 && v <= 26) ? names[v] : nullptr;
}

void printChildren(ExprNode const& node, unsigned indent) {
    if (node.operand)
        printExpression(node.operand.get(), indent);
    if (node.operand2)
        printExpression(node.operand2.get(), indent);
    if (node.arguments)
        for (auto const& arg : *node.arguments)
            printExpression(arg.get(), indent);
}

} // namespace

std::string& toQueryText(ExprNode const* node, std::string& out, bool useAlias, bool showCastSource,
                         const char* openQuote, const char* closeQuote) {
    RenderOptions options{useAlias, showCastSource, '\'', '\''};
    if (openQuote)
        options.openQuote = openQuote[0];
    if (closeQuote)
        options.closeQuote = closeQuote[0];
    out.clear();
    appendExpr(node, out, options);
    return out;
}

void printExpression(ExprNode const* node, unsigned indent) {
    if (!node) {
        printLine(indent, "null");
        return;
    }
    char buffer[64];
    switch (node->kind) {
    case ExprKind::IntLiteral:
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(node->intValue));
        printLine(indent, buffer);
        break;
    case ExprKind::FloatLiteral: {
        std::string text(400, '\0');
        int n = std::snprintf(text.data(), text.size(), "%f", node->floatValue);
        text.resize(n > 0 ? static_cast<std::size_t>(std::min<int>(n, 399)) : 0);
        printLine(indent, text);
        break;
    }
    case ExprKind::StringLiteral:
        printLine(indent, node->text);
        break;
    case ExprKind::DateLiteral: {
        std::string line;
        try {
            std::tm local = Hmi::KerritTime(node->dateTime, 0).toTm(false);
            char date[64];
            if (std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local) == 0)
                date[0] = '\0';
            std::snprintf(buffer, sizeof buffer, ".%03d", static_cast<int>(node->dateMillis));
            line = std::string(date) + buffer;
        } catch (...) {
            line = node->text; // a time the local calendar cannot show
        }
        printLine(indent, line);
        break;
    }
    case ExprKind::Star:
        printLine(indent, "*");
        break;
    case ExprKind::ColumnRef:
        printLine(indent, node->name);
        if (!node->alias.empty()) {
            printLine(indent + 1, "Alias");
            printLine(indent + 2, node->alias);
        }
        break;
    case ExprKind::Cast: {
        static constexpr const char* names[] = {nullptr, "CAST AS TEXT", "CAST AS INT",
                                                "CAST AS DOUBLE", "CAST AS DATE"};
        auto v = static_cast<std::int32_t>(node->castTarget);
        if (v >= 1 && v <= 4)
            printLine(indent, names[v]);
        printExpression(node->operand.get(), indent + 1);
        break;
    }
    case ExprKind::FunctionCall: {
        const char* name = functionDumpName(node->function);
        if (name) {
            printLine(indent, name);
        } else {
            std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(node->function));
            printLine(indent, buffer);
        }
        if (node->arguments)
            for (auto const& arg : *node->arguments)
                printExpression(arg.get(), indent + 1);
        break;
    }
    case ExprKind::OrderItem: {
        std::string line;
        if (!node->name.empty()) {
            line = node->name;
        } else {
            // An item made from a function shows the call it was made from.
            RenderOptions options{false, false, '\'', '\''};
            appendFunction(*node, line, options);
        }
        line += node->orderDirection == OrderDirection::Descending ? " DESC" : " ASC";
        printLine(indent, line);
        break;
    }
    default: {
        const char* name = isOperatorKind(node->kind) ? operatorDumpName(node->op) : nullptr;
        if (name) {
            printLine(indent, name);
        } else {
            std::snprintf(buffer, sizeof buffer, "%lld",
                          static_cast<long long>(isOperatorKind(node->kind)
                                                     ? static_cast<std::int32_t>(node->op)
                                                     : 0));
            printLine(indent, buffer);
        }
        printChildren(*node, indent + 1);
        break;
    }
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
