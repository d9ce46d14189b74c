// ExpressionPlan: the evaluator's view of a parsed tree, built once per
// parse. Each node of the tree gets a plan node that points back at it and
// carries what evaluation would otherwise rebuild on every call: literal
// values, the constant of a reserved name, and the lookup keys of column
// references, with the column index that binding gave them; binding a tree
// again drops its plan, so a plan never outlives the binding it copied.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "host/values.h"
#include "query_language/arena.h"
#include "query_language/syntax_tree.h"

namespace Hmi::QF {

class ConstantTable;

// The texts of a column reference, an order item or a function call, kept
// apart in the arena: the other plan nodes have none to make or destroy.
// An alias and a function name are rare: each is made (in the arena) only
// where the tree has one, and reads as kNoPlanText elsewhere.
struct PlanTexts {
    Hmi::TextVar name;                    // ColumnRef, named OrderItem: the name
    Hmi::TextVar* alias = nullptr;        // ColumnRef: the alias
    Hmi::TextVar* functionName = nullptr; // CUSTOM functions

    PlanTexts() = default;
    PlanTexts(PlanTexts const&) = delete;
    PlanTexts& operator=(PlanTexts const&) = delete;
    ~PlanTexts() {
        if (alias != nullptr) {
            alias->~TextVar();
        }
        if (functionName != nullptr) {
            functionName->~TextVar();
        }
    }
};

// The empty text that a plan node without an alias or function name reads.
extern Hmi::TextVar const kNoPlanText;

// Every member carries its initialiser: blocks of plan nodes are made
// without zeroing them first.
struct PlanNode {
    squlp::ExprNode const* node = nullptr;
    // Copies of the node's kind and operator, fixed once parsed: evaluation
    // dispatches on them without reaching into the tree.
    squlp::ExprKind kind = squlp::ExprKind::IntLiteral;
    squlp::OperatorKind op = squlp::OperatorKind::None;
    std::int32_t columnIndex = -1;           // ColumnRef, named OrderItem: the bound column
    Hmi::AnyTypeVar literal;                 // literal kinds; empty for an unreadable CREF
    Hmi::Variable const* constant = nullptr; // ColumnRef naming a reserved name
    // ColumnRef, OrderItem and FunctionCall nodes only; placed in the arena
    // and destroyed with the node.
    PlanTexts* texts = nullptr;
    PlanNode const* operand = nullptr;
    PlanNode const* operand2 = nullptr;
    // Set on the left operand that continues its parent's chain (see
    // squlp::continuesChain): the link above, which evaluation walks up to.
    PlanNode const* chainParent = nullptr;
    std::vector<PlanNode const*> arguments;
    // ColumnRef: where the name stood in the last value set, tried first.
    // Only a hint (evaluations on several threads may overwrite it); a
    // value set's names are unique, so a hit is the lookup's own answer.
    mutable std::atomic<std::uint32_t> nameHint{Hmi::MappingVar::kNotFound};

    PlanNode() = default;
    PlanNode(PlanNode const&) = delete;
    PlanNode& operator=(PlanNode const&) = delete;
    ~PlanNode() {
        if (texts != nullptr) {
            texts->~PlanTexts();
        }
    }

    Hmi::TextVar const& name() const noexcept { return texts->name; }
    Hmi::TextVar const& alias() const noexcept {
        return texts->alias != nullptr ? *texts->alias : kNoPlanText;
    }
    Hmi::TextVar const& functionName() const noexcept {
        return texts->functionName != nullptr ? *texts->functionName : kNoPlanText;
    }
};

// The plan nodes live in the arena of the parse whose tree they plan: the
// plan must be cleared before that arena is given back.
class ExpressionPlan {
public:
    ExpressionPlan() = default;
    ExpressionPlan(ExpressionPlan const&) = delete;
    ExpressionPlan& operator=(ExpressionPlan const&) = delete;
    ~ExpressionPlan() { clear(); }

    void clear() noexcept;
    // The plan of the tree under root, built on first request in arena; null
    // for a null root.
    PlanNode const* rootFor(squlp::ExprNode const* root, ConstantTable const& constants,
                            squlp::Arena& arena);

private:
    // Where build places what it makes: plan nodes in the block in order,
    // their texts in the arena.
    struct Cursor {
        ConstantTable const& constants;
        squlp::Arena& arena;
        PlanNode* next;
        PlanNode* end;
    };
    // A block of size plan nodes for the tree under root, built; null (and
    // nothing left made) when the tree needs more nodes than that.
    static PlanNode* buildBlock(squlp::ExprNode const* root, std::size_t size,
                                ConstantTable const& constants, squlp::Arena& arena);
    static PlanNode const* build(squlp::ExprNode const* node, Cursor& at);
    static void buildChildren(PlanNode& p, squlp::ExprNode const& node, Cursor& at);

    // One block per root, sized to its tree; the root's plan is the block's
    // first node. A query mostly plans one root (its WHERE clause), which
    // waits in place.
    struct Root {
        squlp::ExprNode const* node = nullptr;
        PlanNode* block = nullptr;
        std::size_t size = 0;
    };
    static PlanNode const* find(Root const& r, squlp::ExprNode const* root) noexcept {
        return r.node == root ? r.block : nullptr;
    }
    Root m_first;
    std::vector<Root> m_more;
};

} // namespace Hmi::QF
