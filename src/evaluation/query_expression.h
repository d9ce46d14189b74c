// QueryExpression and QueryExpressions: read-only, reference-counted views of
// the nodes of a compiled query's syntax tree. A view points into the tree
// of its QuerySelect without owning it; the QuerySelect detaches every view it
// handed out before its tree goes away, after which the view answers as an
// empty node. Child views (operands, arguments) are made on first request,
// kept by their parent, and keep their parent alive in turn.
//
// The parent/child references form a cycle on purpose (a child must be able
// to outlive the reference a client held on its parent); Detach breaks it,
// and the QuerySelect detaches its top-level views at every parse and at its
// destruction.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "host/component.h"
#include "host/values.h"
#include "interfaces/query_expression.h"
#include "query_language/syntax_tree.h"

namespace Hmi::QF {

class QueryExpressions;

class QueryExpression final : public IQueryExpression {
public:
    // A top-level view (no owner).
    explicit QueryExpression(squlp::ExprNode const* node) noexcept;
    // A child view; takes a reference on owner (may be null).
    QueryExpression(IQueryExpression* owner, squlp::ExprNode const* node) noexcept;
    QueryExpression(QueryExpression const&) = delete;
    QueryExpression& operator=(QueryExpression const&) = delete;
    ~QueryExpression() override;

    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    Hmi::Result QueryInterface(Hmi::UuidVar const& id, void** out) override;

    std::uint32_t GetExpressionType() override;
    Hmi::TextVar GetName() override;
    Hmi::TextVar GetColumnName() override;
    Hmi::TextVar GetAlias() override;
    std::uint32_t GetLiteralType() override;
    Hmi::AnyTypeVar GetLiteralValue() override;
    std::uint32_t GetCastType() override;
    std::uint32_t GetOperatorClass() override;
    Hmi::TextVar GetOperator() override;
    IQueryExpression* GetOperand() override;
    IQueryExpression* GetOperand2() override;
    Hmi::TextVar GetFunctionName() override;
    Hmi::ULongVar GetArgumentCount() override;
    IQueryExpression* GetArgument(Hmi::ULongVar index) override;
    Hmi::BitVar IsInBrackets() override;
    Hmi::BitVar IsQuotedName() override;
    Hmi::BitVar IsDescending() override;
    IQueryExpression* GetParent() override;
    Hmi::TextVar GetText(bool useAlias, char const* openQuote, char const* closeQuote) override;
    Hmi::TextVar GetDisplayText() override;
    void Detach() override;

private:
    friend class QueryExpressions;
    using Views = std::vector<Hmi::CHmiQIPtr<QueryExpression>>;
    // Lets go of the tree and the owner, and hands the child views to pending.
    void letGo(Views& pending);
    // Detaches every view in pending and the views below them.
    static void detachAll(Views& pending);

    std::atomic<std::uint32_t> m_refCount{0};
    Hmi::CHmiQIPtr<IQueryExpression> m_owner;
    squlp::ExprNode const* m_node = nullptr;
    Hmi::CHmiQIPtr<QueryExpression> m_operand;
    Hmi::CHmiQIPtr<QueryExpression> m_operand2;
    Hmi::CHmiQIPtr<QueryExpressions> m_arguments;
};

class QueryExpressions final : public IQueryExpressions {
public:
    // One top-level element per node, in list order.
    explicit QueryExpressions(squlp::ExprList const& nodes);
    // One element per node, each holding a reference on owner.
    QueryExpressions(IQueryExpression* owner, squlp::ExprList const& nodes);
    QueryExpressions(QueryExpressions const&) = delete;
    QueryExpressions& operator=(QueryExpressions const&) = delete;
    ~QueryExpressions() override;

    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    Hmi::Result QueryInterface(Hmi::UuidVar const& id, void** out) override;

    Hmi::ULongVar GetCount() override;
    IQueryExpression* GetAt(Hmi::ULongVar index) override;
    void Detach() override;

private:
    friend class QueryExpression;
    // Moves the items to pending, for QueryExpression::detachAll.
    void handOver(std::vector<Hmi::CHmiQIPtr<QueryExpression>>& pending);

    std::atomic<std::uint32_t> m_refCount{0};
    std::vector<Hmi::CHmiQIPtr<QueryExpression>> m_items;
};

} // namespace Hmi::QF
