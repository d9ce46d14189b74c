// The expression views: what each getter reads from its node, the child views
// made on demand, and detaching from the tree.
#include "evaluation/query_expression.h"

#include <string>
#include <string_view>
#include <utility>

#include "interfaces/ids.h"
#include "query_language/node_texts.h"
#include "query_language/rendering.h"

namespace Hmi::QF {

namespace {

using squlp::ExprKind;
using squlp::ExprNode;
using squlp::FunctionKind;
using squlp::OperatorKind;

// Expression classes handed out by GetExpressionType.
constexpr std::uint32_t kClassStar = 0;
// These numbers reach clients through GetExpressionType, so changing one changes what callers see.
// No class uses 3.
constexpr std::uint32_t kClassColumn = 1;
constexpr std::uint32_t kClassLiteral = 2;
constexpr std::uint32_t kClassCast = 4;
constexpr std::uint32_t kClassOperator = 5;
constexpr std::uint32_t kClassFunction = 6;
constexpr std::uint32_t kClassOrderItem = 7;
constexpr std::uint32_t kClassOther = 8;

// Data type numbers of literal kinds and cast targets.
constexpr std::uint32_t kTypeLint = 5;
// GetLiteralType and GetCastType share these numbers, so an integer literal and a cast to integer
// both report 5. Both use 0 for no type, so no constant here may be 0.
constexpr std::uint32_t kTypeLreal = 11;
constexpr std::uint32_t kTypeDatetime = 13;
constexpr std::uint32_t kTypeString = 14;
constexpr std::uint32_t kTypeUuid = 22;
constexpr std::uint32_t kTypeRef = 26;

// Every literal kind: the kinds before Star.
bool isLiteralKind(ExprKind k) noexcept {
    // Relies on the order of ExprKind: a kind added before CrefLiteral is reported as a literal by
    // GetExpressionType.
    return k <= ExprKind::CrefLiteral;
}

} // namespace

// ---- QueryExpression ----

QueryExpression::QueryExpression(ExprNode const* node) noexcept : m_node(node) {}

// A child holds a reference to its owner while the owner holds one to the child. This cycle keeps
// both alive until Detach breaks it. The node is only borrowed from the tree, so views must be
// detached before the tree goes away.
QueryExpression::QueryExpression(IQueryExpression* owner, ExprNode const* node) noexcept
    : m_owner(owner), m_node(node) {}

// Children are released without detaching them: a client may still hold one.
QueryExpression::~QueryExpression() = default;

// Relaxed order is enough, because a new reference is made from one that already keeps the object
// alive.
std::uint32_t QueryExpression::AddRef() {
    return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::uint32_t QueryExpression::Release() {
    // The acquire and release order makes the writes of other threads that gave up their
    // references visible before the object is deleted.
    std::uint32_t const left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        delete this;
    }
    return left;
}

Hmi::Result QueryExpression::QueryInterface(Hmi::UuidVar const& id, void** out) {
    return Hmi::queryViews(id, out, {{IID_IQueryExpression, static_cast<IQueryExpression*>(this)}});
}

// A detached view, which has no node, reports the same class as a kind that has no class of its
// own.
std::uint32_t QueryExpression::GetExpressionType() {
    if (m_node == nullptr) {
        return kClassOther;
    }
    ExprKind const k = m_node->kind;
    // Literals and operators are ranges of kinds and are sorted out first, so the switch needs to
    // name only the remaining single kinds.
    if (isLiteralKind(k))
        return kClassLiteral;
    if (squlp::isOperatorNodeKind(k))
        return kClassOperator;
    switch (k) {
    case ExprKind::Star:
        return kClassStar;
    case ExprKind::ColumnRef:
        return kClassColumn;
    case ExprKind::Cast:
        return kClassCast;
    case ExprKind::FunctionCall:
        return kClassFunction;
    case ExprKind::OrderItem:
        return kClassOrderItem;
    default:
        return kClassOther;
    }
}

Hmi::TextVar QueryExpression::GetName() {
    return m_node ? Hmi::TextVar(std::string_view(m_node->name)) : Hmi::TextVar();
}

Hmi::TextVar QueryExpression::GetColumnName() {
    return GetName();
}

Hmi::TextVar QueryExpression::GetAlias() {
    return m_node ? Hmi::TextVar(std::string_view(m_node->alias)) : Hmi::TextVar();
}

std::uint32_t QueryExpression::GetLiteralType() {
    if (m_node == nullptr) {
        return 0;
    }
    switch (m_node->kind) {
    case ExprKind::IntLiteral:
        return kTypeLint;
    case ExprKind::FloatLiteral:
        return kTypeLreal;
    case ExprKind::StringLiteral:
        return kTypeString;
    case ExprKind::DateLiteral:
        return kTypeDatetime;
    case ExprKind::GuidLiteral:
        return kTypeUuid;
    case ExprKind::CrefLiteral:
        return kTypeRef;
    default:
        return 0;
    }
}

// Builds a new value on each call. It stays empty for a detached view, for a node that is no
// literal and for a reference text that cannot be read.
Hmi::AnyTypeVar QueryExpression::GetLiteralValue() {
    Hmi::AnyTypeVar value;
    if (m_node == nullptr) {
        return value;
    }
    switch (m_node->kind) {
    case ExprKind::IntLiteral:
        value.emplace<Hmi::LongVar>(m_node->intValue);
        break;
    case ExprKind::FloatLiteral:
        value.emplace<Hmi::FloatVar>(m_node->floatValue);
        break;
    case ExprKind::StringLiteral:
        value.emplace<Hmi::TextVar>(std::string_view(m_node->text));
        break;
    case ExprKind::DateLiteral:
        value.emplace<Hmi::TimeVar>(m_node->dateTime, std::int64_t(m_node->dateMillis));
        break;
    case ExprKind::GuidLiteral:
        value.emplace<Hmi::UuidVar>(std::string_view(m_node->text));
        break;
    case ExprKind::CrefLiteral: {
        // Here parts that the text does not give stay 0 (the plain form).
        Hmi::OsmarIdentifier id;
        if (id.fromString(m_node->text, false)) {
            value.emplace<Hmi::OsmarIdentifierVar>(id);
        }
        break;
    }
    default:
        break;
    }
    return value;
}

// Looks only at the cast target and does not check that the node is a cast.
std::uint32_t QueryExpression::GetCastType() {
    if (m_node == nullptr) {
        return 0;
    }
    switch (m_node->castTarget) {
    case squlp::CastTarget::Text:
        return kTypeString;
    case squlp::CastTarget::Integer:
        return kTypeLint;
    case squlp::CastTarget::Double:
        return kTypeLreal;
    case squlp::CastTarget::Date:
        return kTypeDatetime;
    case squlp::CastTarget::Guid:
        return kTypeUuid;
    case squlp::CastTarget::Cref:
        return kTypeRef;
    default:
        return 0;
    }
}

// The first three tests are ranges, so they depend on the order of OperatorKind: an operator added
// between Minus and BitOr falls into class 1. Operators in no group give 0, as does a detached
// view.
std::uint32_t QueryExpression::GetOperatorClass() {
    if (m_node == nullptr) {
        return 0;
    }
    OperatorKind const op = m_node->op;
    if (op >= OperatorKind::Minus && op <= OperatorKind::BitOr)
        return 1;
    if (op >= OperatorKind::And && op <= OperatorKind::Xor)
        return 2;
    if (op >= OperatorKind::Equals && op <= OperatorKind::NotLike)
        return 3;
    if (op == OperatorKind::Not || op == OperatorKind::UnaryMinus)
        return 4;
    if (op == OperatorKind::IsNull || op == OperatorKind::IsNotNull)
        return 5;
    if (op == OperatorKind::In || op == OperatorKind::NotIn)
        return 6;
    if (op == OperatorKind::Between || op == OperatorKind::NotBetween)
        return 7;
    return 0;
}

Hmi::TextVar QueryExpression::GetOperator() {
    if (m_node == nullptr) {
        return Hmi::TextVar();
    }
    std::string_view const text = squlp::operatorText(m_node->op);
    return text.empty() ? Hmi::TextVar() : Hmi::TextVar(text);
}

// The child view is made on first request and kept, so repeated calls give the same object. The
// pointer comes without a reference of its own: a caller that keeps it must call AddRef.
IQueryExpression* QueryExpression::GetOperand() {
    if (m_node == nullptr || !m_node->operand) {
        return nullptr;
    }
    if (!m_operand) {
        m_operand = new QueryExpression(this, m_node->operand.get());
    }
    return m_operand.get();
}

IQueryExpression* QueryExpression::GetOperand2() {
    if (m_node == nullptr || !m_node->operand2) {
        return nullptr;
    }
    if (!m_operand2) {
        m_operand2 = new QueryExpression(this, m_node->operand2.get());
    }
    return m_operand2.get();
}

Hmi::TextVar QueryExpression::GetFunctionName() {
    if (m_node == nullptr) {
        return Hmi::TextVar();
    }
    // A CUSTOM function's name is stored in the node; the name of any other function follows from
    // its kind.
    if (m_node->function == FunctionKind::CUSTOM) {
        return Hmi::TextVar(std::string_view(m_node->functionName));
    }
    std::string_view const name = squlp::functionName(m_node->function);
    return name.empty() ? Hmi::TextVar() : Hmi::TextVar(name);
}

Hmi::ULongVar QueryExpression::GetArgumentCount() {
    if (m_node == nullptr || !m_node->arguments) {
        return Hmi::ULongVar(0);
    }
    return Hmi::ULongVar(m_node->arguments->size());
}

IQueryExpression* QueryExpression::GetArgument(Hmi::ULongVar index) {
    if (m_node == nullptr || !m_node->arguments) {
        return nullptr;
    }
    // The first request makes views for all arguments, whatever the index. Their owner is this
    // expression, not the list, so GetParent on an argument leads back here. GetAt handles an
    // index out of range.
    if (!m_arguments) {
        m_arguments = new QueryExpressions(this, *m_node->arguments);
    }
    return m_arguments->GetAt(index);
}

Hmi::BitVar QueryExpression::IsInBrackets() {
    return Hmi::BitVar(m_node != nullptr && m_node->inBrackets);
}

Hmi::BitVar QueryExpression::IsQuotedName() {
    return Hmi::BitVar(m_node != nullptr && m_node->isQuotedName);
}

Hmi::BitVar QueryExpression::IsDescending() {
    return Hmi::BitVar(m_node != nullptr &&
                       m_node->orderDirection == squlp::OrderDirection::Descending);
}

// Null for a root view, which has no owner, and after detaching. As with the operands, no
// reference is added for the caller.
IQueryExpression* QueryExpression::GetParent() {
    return m_node != nullptr ? m_owner.get() : nullptr;
}

Hmi::TextVar QueryExpression::GetText(bool useAlias, char const* openQuote,
                                      char const* closeQuote) {
    if (m_node == nullptr) {
        return Hmi::TextVar();
    }
    std::string text;
    squlp::toQueryText(m_node, text, useAlias, false, openQuote, closeQuote);
    return Hmi::TextVar(std::string_view(text));
}

Hmi::TextVar QueryExpression::GetDisplayText() {
    return GetText(true, nullptr, nullptr);
}

// Breaks the reference cycles below this view and cuts each view it reaches from the tree. Views
// that a client still holds stay valid objects whose getters give empty, null or default answers.
// The guard takes a reference only if the count is above 0; otherwise dropping it would delete a
// view that nobody had counted.
void QueryExpression::Detach() {
    // Releasing the children and the owner may drop the last reference to
    // this object; it stays alive until the end of this call.
    Hmi::CHmiQIPtr<QueryExpression> self(m_refCount.load() > 0 ? this : nullptr);
    try {
        std::vector<Hmi::CHmiQIPtr<QueryExpression>> pending;
        // This view is cut first, which queues its children; detachAll then works through them and
        // their descendants.
        letGo(pending);
        detachAll(pending);
    } catch (...) {
        // Out of memory for the work list: the views not yet reached keep
        // each other alive (a leak, never a dangling view).
    }
}

void QueryExpression::letGo(std::vector<Hmi::CHmiQIPtr<QueryExpression>>& pending) {
    // Room first, so that no child is lost when it cannot be queued.
    std::size_t const items = m_arguments ? m_arguments->m_items.size() : 0;
    // With both operands and three arguments this makes room for five more entries, so none of the
    // moves below has to allocate. If the reservation itself throws, this view is still unchanged.
    pending.reserve(pending.size() + 2 + items);
    if (m_operand) {
        pending.push_back(std::move(m_operand));
    }
    if (m_operand2) {
        pending.push_back(std::move(m_operand2));
    }
    if (m_arguments) {
        // Empties the list before the reference to it is dropped, so a client still holding the
        // list sees a count of 0.
        m_arguments->handOver(pending);
        m_arguments = nullptr;
    }
    // From here on the getters find no node and no longer touch the tree.
    m_node = nullptr;
    // Released last: the owner may go away with this reference.
    Hmi::CHmiQIPtr<IQueryExpression> owner(std::move(m_owner));
}

void QueryExpression::detachAll(std::vector<Hmi::CHmiQIPtr<QueryExpression>>& pending) {
    // A work list, not recursion: a client may have walked down a chain of
    // any length, and each view it reached is detached here.
    while (!pending.empty()) {
        // Moved into a local because letGo adds to pending, which may move its entries in memory.
        // The local also keeps the view alive until letGo is done. By then the view has no
        // children left, so destroying it does not recurse down the chain.
        Hmi::CHmiQIPtr<QueryExpression> view(std::move(pending.back()));
        pending.pop_back();
        view->letGo(pending);
    }
}

// ---- QueryExpressions ----

QueryExpressions::QueryExpressions(squlp::ExprList const& nodes)
    : QueryExpressions(nullptr, nodes) {}

// Owner is null for a list that belongs to no expression; its items then have no parent.
QueryExpressions::QueryExpressions(IQueryExpression* owner, squlp::ExprList const& nodes) {
    // With the room reserved, adding an item never has to grow the vector, which could fail after
    // a view was created and before a pointer held it.
    m_items.reserve(nodes.size());
    for (auto const& node : nodes) {
        // A null entry in the list still gets a view, one without a node, so that indexes match
        // those of the tree.
        m_items.emplace_back(new QueryExpression(owner, node.get()));
    }
}

QueryExpressions::~QueryExpressions() = default;

std::uint32_t QueryExpressions::AddRef() {
    return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::uint32_t QueryExpressions::Release() {
    std::uint32_t const left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        delete this;
    }
    return left;
}

Hmi::Result QueryExpressions::QueryInterface(Hmi::UuidVar const& id, void** out) {
    return Hmi::queryViews(id, out,
                           {{IID_IQueryExpressions, static_cast<IQueryExpressions*>(this)}});
}

Hmi::ULongVar QueryExpressions::GetCount() {
    return Hmi::ULongVar(m_items.size());
}

IQueryExpression* QueryExpressions::GetAt(Hmi::ULongVar index) {
    // Checked on the full value before the cast to size_t, so a huge index cannot be shortened
    // into a valid one.
    if (index.value() >= m_items.size()) {
        return nullptr;
    }
    return m_items[static_cast<std::size_t>(index.value())].get();
}

// Needs no guard on itself as QueryExpression::Detach does: once handOver has returned, this
// list's members are not used again, even if releasing an owner frees the list.
void QueryExpressions::Detach() {
    try {
        std::vector<Hmi::CHmiQIPtr<QueryExpression>> pending;
        handOver(pending);
        QueryExpression::detachAll(pending);
    } catch (...) {
        // As in QueryExpression::Detach.
    }
}

// Moves the references without changing any count. Clearing afterwards removes the emptied
// pointers, so GetCount gives 0 and GetAt gives null for every index.
void QueryExpressions::handOver(std::vector<Hmi::CHmiQIPtr<QueryExpression>>& pending) {
    pending.reserve(pending.size() + m_items.size());
    for (auto& item : m_items) {
        pending.push_back(std::move(item));
    }
    m_items.clear();
}

} // namespace Hmi::QF
