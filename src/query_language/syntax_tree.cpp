// Syntax tree: destruction, the result holder, and the construction operations that the grammar
// uses (column names, cast folding, order items).
#include "query_language/syntax_tree.h"

#include "query_language/literal_text.h"
#include "query_language/node_texts.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace squlp {

ExprNode::~ExprNode() {
    if (!operand && !operand2 && !arguments)
        return; // a leaf, or a node whose children were detached by the loop below
    // The nodes still to free wait on a list threaded through their own first-child links, so the
    // depth of the tree never turns into depth of recursion and freeing needs no memory of its
    // own (a destructor must not fail when memory runs out). A node goes on the list with the
    // chain of its first children; when it comes off, its other children go on, and it is deleted
    // with no child left, so its own destructor returns at once. A node in an arena holds nothing
    // else but copies of texts it owns (its other texts are views, its room stays with the
    // arena): it is not deleted, and without children or copies it does not even go on the list.
    ExprNode* pending = nullptr;
    auto push = [&pending](ExprNode* node) {
        while (node != nullptr) {
            ExprNode* const first = node->operand.release();
            if (first == nullptr && node->inArena && !node->operand2 && !node->arguments &&
                !node->ownedTexts)
                return;
            node->operand.reset(pending);
            pending = node;
            node = first;
        }
    };
    auto detachOthers = [&push](ExprNode& node) {
        push(node.operand2.release());
        if (node.arguments) {
            for (auto& arg : *node.arguments)
                push(arg.release());
            node.arguments.reset();
        }
    };
    push(operand.release());
    detachOthers(*this);
    while (pending != nullptr) {
        ExprNode* const node = pending;
        pending = node->operand.release();
        detachOthers(*node);
        if (node->inArena)
            node->ownedTexts.reset(); // all else is detached, and the room stays with the arena
        else
            delete node;
    }
}

std::string_view ExprNode::keep(std::string_view value, Arena* arena) {
    if (value.empty())
        return {};
    if (arena != nullptr)
        return arena->copy(value);
    auto piece = std::make_unique<OwnedText>();
    piece->data = std::make_unique<char[]>(value.size());
    std::memcpy(piece->data.get(), value.data(), value.size());
    std::string_view const kept(piece->data.get(), value.size());
    piece->next = std::move(ownedTexts);
    ownedTexts = std::move(piece);
    return kept;
}

TableRef::~TableRef() = default;

std::string TableRef::fullName() const {
    std::string result;
    if (!schema.empty()) {
        result += schema;
        result += '.';
    }
    result += name;
    if (!alias.empty()) {
        result += ' ';
        result += alias;
    }
    return result;
}

void SQLParsingData::addStatement(std::unique_ptr<SQLStatement> statement) {
    statements.push_back(std::move(statement));
}

void SQLParsingData::clear() {
    statements.clear();
    arena.release();
    errorMessage.clear();
    isValid = true;
    errorLine = -1;
    errorColumn = -1;
}

namespace {

std::int32_t depthOf(ExprNode const* node) {
    return node ? node->depth : 0;
}

std::int32_t valueNodesOf(ExprNode const* node) {
    return node ? node->valueNodes : 0;
}

// Depth and value nodes of a node from its children; every construction ends with it.
void updateDepth(ExprNode& node) {
    std::int32_t left = depthOf(node.operand.get());
    if (node.operand && continuesChain(node, *node.operand))
        --left; // the link below stands on this node's level
    std::int32_t deepest = std::max(left, depthOf(node.operand2.get()));
    std::int32_t below = valueNodesOf(node.operand.get()) + valueNodesOf(node.operand2.get());
    if (node.arguments)
        for (auto const& arg : *node.arguments) {
            deepest = std::max(deepest, depthOf(arg.get()));
            below += valueNodesOf(arg.get());
        }
    node.depth = deepest + 1;
    node.valueNodes = standsAlone(node.kind) ? 1 : below + 1;
}

// A cast of an integer literal: to text, integer, double or a date of that many seconds.
void foldIntegerCast(ExprNode const& lit, CastTarget target, ExprNode& node, Arena* arena) {
    switch (target) {
    case CastTarget::Text:
        node.kind = ExprKind::StringLiteral;
        node.text = node.keep(std::to_string(lit.intValue), arena);
        break;
    case CastTarget::Integer:
        node.kind = ExprKind::IntLiteral;
        node.intValue = lit.intValue;
        break;
    case CastTarget::Double:
        node.kind = ExprKind::FloatLiteral;
        node.floatValue = static_cast<double>(lit.intValue);
        break;
    case CastTarget::Date:
        node.kind = ExprKind::DateLiteral;
        node.dateTime = lit.intValue;
        node.dateMillis = 0;
        break;
    default:
        break;
    }
}

// A cast of a float literal: to text, a truncated integer or a double; a date stays a cast.
void foldFloatCast(ExprNode const& lit, CastTarget target, ExprNode& node, Arena* arena) {
    switch (target) {
    case CastTarget::Text:
        node.kind = ExprKind::StringLiteral;
        node.text = node.keep(floatText(lit.floatValue), arena);
        break;
    case CastTarget::Integer:
        node.kind = ExprKind::IntLiteral;
        node.intValue = truncateToInt64(lit.floatValue);
        break;
    case CastTarget::Double:
        node.kind = ExprKind::FloatLiteral;
        node.floatValue = lit.floatValue;
        break;
    default:
        break;
    }
}

// A cast of a string literal: a text that does not read as the target stays a cast.
// The cast node views the literal's text, its own operand, unless the literal owns that text.
void foldStringCast(ExprNode const& lit, CastTarget target, ExprNode& node, Arena* arena) {
    auto litText = [&] { return lit.ownedTexts ? node.keep(lit.text, arena) : lit.text; };
    switch (target) {
    case CastTarget::Text:
        node.kind = ExprKind::StringLiteral;
        node.text = litText();
        break;
    case CastTarget::Integer: {
        std::int64_t v = 0;
        if (readInteger(lit.text, v)) {
            node.kind = ExprKind::IntLiteral;
            node.intValue = v;
        }
        break;
    }
    case CastTarget::Double: {
        double v = 0;
        if (readDouble(lit.text, v) > 0) {
            node.kind = ExprKind::FloatLiteral;
            node.floatValue = v;
        }
        break;
    }
    case CastTarget::Date:
        if (readDateText(lit.text, node.dateTime, node.dateMillis)) {
            node.kind = ExprKind::DateLiteral;
            node.text = litText();
        }
        break;
    default:
        break;
    }
}

// A node of kind, in arena when one is given.
std::unique_ptr<ExprNode> newNode(ExprKind kind, Arena* arena) {
    if (arena == nullptr)
        return std::unique_ptr<ExprNode>(new ExprNode(kind));
    std::unique_ptr<ExprNode> node(new (*arena) ExprNode(kind));
    node->inArena = true;
    return node;
}

// An operator node of op's kind, without operands yet.
std::unique_ptr<ExprNode> makeOperatorNode(OperatorKind op, Arena* arena) {
    auto node = newNode(operatorNodeKind(op), arena);
    node->op = op;
    return node;
}

// A node's argument list: the parsed one, or an empty one where the grammar gave none.
// A given text as a node keeps it: viewed in a parse (it lives as long as the arena), copied
// into the node without one.
std::string_view viewOrKeep(ExprNode& node, std::string_view text, Arena* arena) {
    return arena != nullptr ? text : node.keep(text, arena);
}

// "qualifier.name": viewed where the input holds it so, else joined into the arena or the node.
std::string_view qualifiedName(ExprNode& node, std::string_view qualifier, std::string_view name,
                               Arena* arena) {
    std::size_t const size = qualifier.size() + 1 + name.size();
    if (arena != nullptr && qualifier.data() + qualifier.size() + 1 == name.data() &&
        qualifier.data()[qualifier.size()] == '.')
        return {qualifier.data(), size};
    std::string joined;
    joined.reserve(size);
    joined.append(qualifier).append(1, '.').append(name);
    return node.keep(joined, arena);
}

std::unique_ptr<ExprList> listOrEmpty(std::unique_ptr<ExprList> list) {
    return list ? std::move(list) : std::make_unique<ExprList>();
}

} // namespace

std::vector<ExprNode const*> chainLinks(ExprNode const& node) {
    std::vector<ExprNode const*> chain{&node};
    while (chain.back()->operand && continuesChain(*chain.back(), *chain.back()->operand))
        chain.push_back(chain.back()->operand.get());
    return chain;
}

ExprKind operatorNodeKind(OperatorKind op) {
    auto v = static_cast<std::int32_t>(op);
    if (v <= 8)
        return ExprKind::ArithmeticOp;
    if (v <= 11)
        return ExprKind::LogicalOp;
    if (v <= 19)
        return ExprKind::ComparisonOp;
    if (v <= 23)
        return ExprKind::UnaryOp;
    return ExprKind::ListOp;
}

std::unique_ptr<ExprNode> makeIntLiteral(std::int64_t value, Arena* arena) {
    auto node = newNode(ExprKind::IntLiteral, arena);
    node->intValue = value;
    return node;
}

std::unique_ptr<ExprNode> makeFloatLiteral(double value, Arena* arena) {
    auto node = newNode(ExprKind::FloatLiteral, arena);
    node->floatValue = value;
    return node;
}

std::unique_ptr<ExprNode> makeStringLiteral(std::string_view text, bool isPartName, Arena* arena) {
    auto node = newNode(ExprKind::StringLiteral, arena);
    node->text = viewOrKeep(*node, text, arena);
    node->isPartName = isPartName;
    return node;
}

std::unique_ptr<ExprNode> makeStar(Arena* arena) {
    return newNode(ExprKind::Star, arena);
}

std::unique_ptr<ExprNode> makeColumn(std::string_view qualifier, std::string_view name,
                                     Arena* arena) {
    auto node = newNode(ExprKind::ColumnRef, arena);
    if (qualifier.empty()) {
        if (name.size() >= 2 && name.front() == '"') {
            node->name = viewOrKeep(*node, name.substr(1, name.size() - 2), arena);
            node->isQuotedName = true;
        } else {
            node->name = viewOrKeep(*node, name, arena);
        }
    } else {
        // The parts as the lexer gives them: a quoted part keeps its quotes, and its inner
        // pairs stand for one quote each. Rendering escapes them again.
        node->name = qualifiedName(*node, qualifier, name, arena);
        node->qualifierLength = static_cast<std::int32_t>(qualifier.size());
    }
    return node;
}

std::unique_ptr<ExprNode> makeTypedLiteral(std::string_view text, ExprKind kind, Arena* arena) {
    auto node = newNode(kind, arena);
    node->text = viewOrKeep(*node, text, arena);
    if (kind == ExprKind::DateLiteral) {
        if (!readDateText(node->text, node->dateTime, node->dateMillis))
            node->kind = ExprKind::BadDateLiteral;
    }
    return node;
}

std::unique_ptr<ExprNode> makeCast(std::unique_ptr<ExprNode> operand, CastTarget target,
                                   Arena* arena) {
    auto node = newNode(ExprKind::Cast, arena);
    node->castTarget = target;
    if (operand) {
        switch (operand->kind) {
        case ExprKind::IntLiteral:
            foldIntegerCast(*operand, target, *node, arena);
            break;
        case ExprKind::FloatLiteral:
            foldFloatCast(*operand, target, *node, arena);
            break;
        case ExprKind::StringLiteral:
            foldStringCast(*operand, target, *node, arena);
            break;
        default:
            break; // dates, GUIDs, CREFs and expressions stay casts
        }
    }
    node->operand = std::move(operand);
    updateDepth(*node);
    return node;
}

std::unique_ptr<ExprNode> makeFunction(FunctionKind kind, std::unique_ptr<ExprNode> a,
                                       std::unique_ptr<ExprNode> b, std::unique_ptr<ExprNode> c,
                                       Arena* arena) {
    auto node = newNode(ExprKind::FunctionCall, arena);
    node->function = kind;
    node->arguments = std::make_unique<ExprList>();
    for (auto* arg : {&a, &b, &c})
        if (*arg)
            node->arguments->push_back(std::move(*arg));
    updateDepth(*node);
    return node;
}

std::unique_ptr<ExprNode> makeListFunction(FunctionKind kind, std::string_view name,
                                           std::unique_ptr<ExprList> list, Arena* arena) {
    auto node = newNode(ExprKind::FunctionCall, arena);
    node->function = kind;
    node->functionName = viewOrKeep(*node, name, arena);
    node->arguments = listOrEmpty(std::move(list));
    updateDepth(*node);
    return node;
}

std::unique_ptr<ExprNode> makeUnary(OperatorKind op, std::unique_ptr<ExprNode> operand,
                                    bool inBrackets, Arena* arena) {
    auto node = makeOperatorNode(op, arena);
    // A mark the operand already carries stays: NOT (a AND b) must keep its brackets.
    if (operand && inBrackets)
        operand->inBrackets = true;
    node->operand = std::move(operand);
    updateDepth(*node);
    return node;
}

std::unique_ptr<ExprNode> makeBinary(std::unique_ptr<ExprNode> left, OperatorKind op,
                                     std::unique_ptr<ExprNode> right, Arena* arena) {
    auto node = makeOperatorNode(op, arena);
    node->operand = std::move(left);
    node->operand2 = std::move(right);
    updateDepth(*node);
    return node;
}

std::unique_ptr<ExprNode> makeRange(std::unique_ptr<ExprNode> value, OperatorKind op,
                                    std::unique_ptr<ExprNode> low, std::unique_ptr<ExprNode> high,
                                    Arena* arena) {
    auto node = makeOperatorNode(op, arena);
    node->operand = std::move(value);
    node->arguments = std::make_unique<ExprList>();
    node->arguments->push_back(std::move(low));
    node->arguments->push_back(std::move(high));
    updateDepth(*node);
    return node;
}

std::unique_ptr<ExprNode> makeMembership(std::unique_ptr<ExprNode> value, OperatorKind op,
                                         std::unique_ptr<ExprList> list, Arena* arena) {
    auto node = makeOperatorNode(op, arena);
    node->operand = std::move(value);
    node->arguments = listOrEmpty(std::move(list));
    updateDepth(*node);
    return node;
}

std::unique_ptr<ExprNode> makeOrderItem(std::unique_ptr<ExprNode> expr, OrderDirection direction) {
    expr->kind = ExprKind::OrderItem;
    expr->orderDirection = direction;
    return expr;
}

} // namespace squlp
