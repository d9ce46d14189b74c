// Builds plan nodes: literals are made into host values here, once, so
// that evaluating them later only hands out a reference.
#include "evaluation/expression_plan.h"

#include "evaluation/constant_table.h"

#include <memory>

namespace Hmi::QF {

static_assert(alignof(PlanNode) <= alignof(std::max_align_t), "the arena aligns no further");
static_assert(alignof(PlanTexts) <= alignof(std::max_align_t), "the arena aligns no further");

Hmi::TextVar const kNoPlanText;

void ExpressionPlan::clear() noexcept {
    // The room stays with the arena; only what the nodes hold elsewhere goes.
    std::destroy_n(m_first.block, m_first.size);
    m_first = Root{};
    for (Root const& r : m_more) {
        std::destroy_n(r.block, r.size);
    }
    m_more.clear();
}

namespace {

// Whether build descends below node; literals keep a folded cast's operand
// only for rendering.
bool plansChildren(squlp::ExprNode const& node) noexcept {
    return !squlp::standsAlone(node.kind);
}

// What build meets when a tree holds more nodes than its count says: one
// changed by hand after its construction.
struct StaleCount {};

// The next node of the block.
PlanNode& nextNode(PlanNode*& next, PlanNode* end) {
    if (next == end) {
        throw StaleCount{};
    }
    return *next++;
}

// The plan nodes build makes for the tree under node, counted by a walk: for
// a tree whose own count is stale. The walk over a large tree allocates its
// work list, so running out of memory may throw here.
std::size_t planSize(squlp::ExprNode const& root) {
    std::size_t count = 0;
    squlp::forEachNode(&root, [&count](squlp::ExprNode const* node) {
        ++count;
        return plansChildren(*node);
    });
    return count;
}

// A rare plan text, made in the arena where the tree has one.
void setText(Hmi::TextVar*& target, std::string_view text, squlp::Arena& arena) {
    if (!text.empty()) [[unlikely]] {
        target =
            new (arena.allocate(sizeof(Hmi::TextVar), alignof(Hmi::TextVar))) Hmi::TextVar(text);
    }
}

// Whether the plan of node carries texts.
bool hasTexts(squlp::ExprKind kind) noexcept {
    using K = squlp::ExprKind;
    return kind == K::ColumnRef || kind == K::OrderItem || kind == K::FunctionCall;
}

// The node's own fields; its children are built by the caller.
void fill(PlanNode& p, squlp::ExprNode const* node, ConstantTable const& constants,
          squlp::Arena& arena) {
    using K = squlp::ExprKind;
    p.node = node;
    p.kind = node->kind;
    p.op = node->op;
    if (hasTexts(node->kind)) {
        p.texts = new (arena.allocate(sizeof(PlanTexts), alignof(PlanTexts))) PlanTexts();
    }
    switch (node->kind) {
    case K::IntLiteral:
        p.literal.emplace<Hmi::LongVar>(node->intValue);
        break;
    case K::FloatLiteral:
        p.literal.emplace<Hmi::FloatVar>(node->floatValue);
        break;
    case K::StringLiteral:
        p.literal.emplace<Hmi::TextVar>(std::string_view(node->text));
        break;
    case K::DateLiteral:
        p.literal.emplace<Hmi::TimeVar>(node->dateTime, std::int64_t(node->dateMillis));
        break;
    case K::GuidLiteral:
        p.literal.emplace<Hmi::UuidVar>(std::string_view(node->text));
        break;
    case K::CrefLiteral: {
        Hmi::OsmarIdentifier id;
        // Parts that the literal does not give are unset (wildcards).
        if (id.fromString(node->text, true)) {
            p.literal.emplace<Hmi::OsmarIdentifierVar>(id);
        }
        break;
    }
    case K::ColumnRef:
    case K::OrderItem:
        if (!node->name.empty()) {
            p.constant = constants.find(node->name);
            p.texts->name.value() = std::string_view(node->name);
        }
        p.columnIndex = node->columnIndex;
        setText(p.texts->alias, node->alias, arena);
        // An order item without a name is the function call it was made from.
        setText(p.texts->functionName, node->functionName, arena);
        break;
    case K::FunctionCall:
        setText(p.texts->functionName, node->functionName, arena);
        break;
    default:
        break;
    }
}

} // namespace

PlanNode const* ExpressionPlan::rootFor(squlp::ExprNode const* root, ConstantTable const& constants,
                                        squlp::Arena& arena) {
    if (root == nullptr) {
        return nullptr;
    }
    if (PlanNode const* known = find(m_first, root)) {
        return known;
    }
    for (Root const& r : m_more) {
        if (PlanNode const* known = find(r, root)) {
            return known;
        }
    }
    bool const first = m_first.block == nullptr;
    if (!first) {
        m_more.reserve(m_more.size() + 1); // no failure once the plan is built
    }
    // The tree counts its nodes as it is built: no walk is needed to size
    // the block, unless the count turns out stale.
    std::size_t size = std::size_t(root->valueNodes > 0 ? root->valueNodes : 0);
    PlanNode* block = buildBlock(root, size, constants, arena);
    if (block == nullptr) {
        size = planSize(*root);
        block = buildBlock(root, size, constants, arena);
    }
    (first ? m_first : m_more.emplace_back()) = Root{root, block, size};
    return block;
}

PlanNode* ExpressionPlan::buildBlock(squlp::ExprNode const* root, std::size_t size,
                                     ConstantTable const& constants, squlp::Arena& arena) {
    auto* const block =
        static_cast<PlanNode*>(arena.allocate(size * sizeof(PlanNode), alignof(PlanNode)));
    std::uninitialized_default_construct_n(block, size);
    try {
        Cursor at{constants, arena, block, block + size};
        build(root, at);
    } catch (StaleCount const&) {
        std::destroy_n(block, size);
        return nullptr;
    } catch (...) {
        std::destroy_n(block, size);
        throw;
    }
    return block;
}

PlanNode const* ExpressionPlan::build(squlp::ExprNode const* node, Cursor& at) {
    // Down a chain in a loop: each link's right operand is built on its own,
    // its left operand is the next link. One place fills every node of the
    // chain, so that the filling stays inline.
    PlanNode* const top = at.next;
    PlanNode* link = nullptr;
    squlp::ExprNode const* linkNode = nullptr;
    for (;;) {
        PlanNode& p = nextNode(at.next, at.end);
        fill(p, node, at.constants, at.arena);
        if (link != nullptr) {
            p.chainParent = link;
            link->operand = &p;
            if (linkNode->operand2) {
                link->operand2 = build(linkNode->operand2.get(), at);
            }
        }
        link = &p;
        linkNode = node;
        if (!node->operand || !squlp::continuesChain(*node, *node->operand)) {
            break;
        }
        node = node->operand.get();
    }
    buildChildren(*link, *node, at);
    return top;
}

void ExpressionPlan::buildChildren(PlanNode& p, squlp::ExprNode const& node, Cursor& at) {
    if (!plansChildren(node)) {
        return;
    }
    if (node.operand) {
        p.operand = build(node.operand.get(), at);
    }
    if (node.operand2) {
        p.operand2 = build(node.operand2.get(), at);
    }
    if (node.arguments) {
        p.arguments.reserve(node.arguments->size());
        for (auto const& a : *node.arguments) {
            p.arguments.push_back(a ? build(a.get(), at) : nullptr);
        }
    }
}

} // namespace Hmi::QF
