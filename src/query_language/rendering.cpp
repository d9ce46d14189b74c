// Rendering of expression trees back to query text. The text is written so that the grammar reads
// it back to the same rendering: written brackets come back, BETWEEN bounds get the brackets they
// need, and two minus signs never stand together (that would start a comment).
#include "query_language/rendering.h"

#include "query_language/literal_text.h"
#include "query_language/node_texts.h"

#include <cmath>
#include <string_view>
#include <vector>

namespace squlp {

namespace {

struct RenderOptions {
    bool useAlias;
    bool showCastSource;
    char openQuote;  // 0: none
    char closeQuote; // 0: none
};

void appendExpr(ExprNode const* node, std::string& out, RenderOptions const& options);

// Whether a name part begins like a float's exponent ("e3", "E5a").
bool beginsLikeExponent(std::string_view part) {
    return part.size() >= 2 && (part[0] == 'e' || part[0] == 'E') && part[1] >= '0' &&
           part[1] <= '9';
}

void appendColumnName(ExprNode const& node, std::string& out) {
    if (node.isQuotedName) {
        appendQuoted(node.name, '"', out);
        return;
    }
    auto const split = static_cast<std::size_t>(node.qualifierLength);
    if (split == 0 || split >= node.name.size()) {
        out += node.name;
        return;
    }
    std::string_view const qualifier = std::string_view(node.name).substr(0, split);
    std::string_view const part = std::string_view(node.name).substr(split + 1);
    appendIdentifierText(qualifier, out);
    out += '.';
    // After a closing quote, ".e3" would read as a float: a blank keeps the dot a dot.
    if (qualifier.back() == '"' && beginsLikeExponent(part))
        out += ' ';
    appendIdentifierText(part, out);
}

void appendStringLiteral(std::string_view text, std::string& out, RenderOptions const& options) {
    if (options.openQuote)
        out += options.openQuote;
    // Only a quote that the grammar reads as one is doubled inside.
    if (options.openQuote == '\'' || options.openQuote == '"')
        appendDoubled(text, options.openQuote, out);
    else
        out += text;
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
    } else if (node.function == FunctionKind::COUNTDIST) {
        out += "COUNT(DISTINCT ";
    } else if (std::string_view name = functionName(node.function); !name.empty()) {
        out += name;
        out += '(';
    } else {
        out += "ERROR!"; // an unknown function has no opening parenthesis
    }
    appendList(node.arguments.get(), out, options);
    out += ')';
}

// A BETWEEN bound stands bare only where the grammar takes it bare (literal, column,
// function-like expression); anything else, a negative number included, goes in brackets.
void appendBound(ExprNode const* bound, std::string& out, RenderOptions const& options) {
    std::size_t start = out.size();
    appendExpr(bound, out, options);
    bool needsBrackets = !bound || bound->kind == ExprKind::Star ||
                         (isOperatorNodeKind(bound->kind) && !bound->inBrackets) ||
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
    if (operand == nullptr || isOperatorNodeKind(operand->kind)) {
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

// Appends " " + the operator's text + after.
void appendOperatorWord(OperatorKind op, const char* after, std::string& out) {
    out += ' ';
    out += operatorText(op);
    out += after;
}

void appendUnaryMinus(ExprNode const& node, std::string& out, RenderOptions const& options) {
    out += operatorText(OperatorKind::Minus);
    std::size_t operandStart = out.size();
    appendExpr(node.operand.get(), out, options);
    // "-" before a negative operand would make "--", the start of a comment; an
    // operand that the grammar does not take after a bare "-" keeps its brackets.
    if ((out.size() > operandStart && out[operandStart] == '-') ||
        !bindsToBareMinus(node.operand.get(), std::string_view(out).substr(operandStart))) {
        out.insert(operandStart, 1, '(');
        out += ')';
    }
}

// The operators that are not written between two operands; false for an unknown one.
bool appendOtherOperator(ExprNode const& node, std::string& out, RenderOptions const& options) {
    OperatorKind const op = node.op;
    switch (op) {
    case OperatorKind::Not:
        out += operatorText(op);
        out += ' ';
        appendExpr(node.operand.get(), out, options);
        return true;
    case OperatorKind::UnaryMinus:
        appendUnaryMinus(node, out, options);
        return true;
    case OperatorKind::IsNull:
    case OperatorKind::IsNotNull:
        appendExpr(node.operand.get(), out, options);
        appendOperatorWord(op, "", out);
        return true;
    case OperatorKind::Between:
    case OperatorKind::NotBetween:
        if (node.arguments && node.arguments->size() == 2) {
            appendExpr(node.operand.get(), out, options);
            appendOperatorWord(op, " ", out);
            appendBound((*node.arguments)[0].get(), out, options);
            appendOperatorWord(OperatorKind::And, " ", out);
            appendBound((*node.arguments)[1].get(), out, options);
        }
        return true;
    case OperatorKind::In:
    case OperatorKind::NotIn:
        appendExpr(node.operand.get(), out, options);
        appendOperatorWord(op, "(", out);
        appendList(node.arguments.get(), out, options);
        out += ')';
        return true;
    default:
        return false;
    }
}

// A binary operator and the chain it starts: the innermost left operand, then each link's
// operator and right operand outwards, in a loop however long the chain is. The inner links
// carry no brackets and no alias of their own.
void appendBinaryChain(ExprNode const& node, std::string& out, RenderOptions const& options) {
    std::vector<ExprNode const*> const chain = chainLinks(node);
    appendExpr(chain.back()->operand.get(), out, options);
    for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
        appendOperatorWord((*link)->op, " ", out);
        appendExpr((*link)->operand2.get(), out, options);
    }
}

void appendOperator(ExprNode const& node, std::string& out, RenderOptions const& options) {
    std::size_t start = out.size();
    if (node.inBrackets)
        out += '(';
    if (isBinaryOperator(node.op)) {
        appendBinaryChain(node, out, options);
    } else if (!appendOtherOperator(node, out, options)) {
        out.resize(start);
        out += "ERROR!";
    }
    if (node.inBrackets)
        out += ')';
}

// A literal; one that a cast folded is written as that cast when the options ask for it (a date
// always is).
void appendLiteral(ExprNode const& node, std::string& out, RenderOptions const& options) {
    bool const castSource = options.showCastSource && node.operand;
    switch (node.kind) {
    case ExprKind::IntLiteral:
        if (castSource)
            appendCastSource(node, " AS INTEGER)", out);
        else
            out += std::to_string(node.intValue);
        break;
    case ExprKind::FloatLiteral:
        if (castSource)
            appendCastSource(node, " AS DOUBLE)", out);
        else
            appendFloat(node.floatValue, out);
        break;
    case ExprKind::StringLiteral:
        if (node.isPartName)
            appendIdentifierText(node.text, out);
        else if (castSource)
            appendCastSource(node, " AS TEXT)", out);
        else
            appendStringLiteral(node.text, out, options);
        break;
    case ExprKind::DateLiteral:
        if (node.operand)
            appendCastSource(node, " AS DATE)", out);
        else
            out += node.text;
        break;
    case ExprKind::GuidLiteral:
        out += '{';
        out += node.text;
        out += '}';
        break;
    case ExprKind::CrefLiteral:
        out += '<';
        out += node.text;
        out += '>';
        break;
    default:
        break;
    }
}

void appendCast(ExprNode const& node, std::string& out, RenderOptions const& options) {
    const char* target = castTargetText(node.castTarget);
    if (node.operand && target) {
        out += "CAST(";
        appendExpr(node.operand.get(), out, options);
        out += target;
    }
}

void appendOrderItem(ExprNode const& node, std::string& out, RenderOptions const& options) {
    if (options.useAlias && !node.alias.empty())
        appendIdentifierText(node.alias, out);
    else if (node.name.empty())
        appendFunction(node, out, options); // rendered as the call it was made from
    else
        appendColumnName(node, out);
    if (node.orderDirection == OrderDirection::Descending)
        out += " DESC";
}

void appendExpr(ExprNode const* node, std::string& out, RenderOptions const& options) {
    if (!node)
        return;
    switch (node->kind) {
    case ExprKind::IntLiteral:
    case ExprKind::FloatLiteral:
    case ExprKind::StringLiteral:
    case ExprKind::DateLiteral:
    case ExprKind::GuidLiteral:
    case ExprKind::CrefLiteral:
        appendLiteral(*node, out, options);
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
    case ExprKind::Cast:
        appendCast(*node, out, options);
        break;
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
        appendOrderItem(*node, out, options);
        break;
    case ExprKind::BadDateLiteral:
        // The date text as written reads back to the same node; "ERROR!" would not parse.
        out += node->text.empty() ? std::string("ERROR!") : node->text;
        break;
    default:
        out += "ERROR!";
        break;
    }
    // Columns and order items were written as their alias already.
    if (options.useAlias && node->kind != ExprKind::ColumnRef &&
        node->kind != ExprKind::OrderItem && !node->alias.empty()) {
        out += " AS ";
        appendIdentifierText(node->alias, out);
    }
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

void appendCallText(ExprNode const& node, std::string& out) {
    static constexpr RenderOptions callOptions{false, false, '\'', '\''};
    appendFunction(node, out, callOptions);
}

} // namespace squlp
