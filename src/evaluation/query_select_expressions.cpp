// The expression views of the compiled query's clauses: made on the first
// successful request, kept until the next parse, handed out borrowed.
#include "evaluation/eval_codes.h"
#include "evaluation/query_expression.h"
#include "evaluation/query_select.h"

namespace Hmi::QF {

// Each getter rejects a null out, clears *out, checks that the statement and its clause exist, and
// only then fills its member if that is still empty. Since *out is cleared before the checks, a
// refused caller finds null there instead of an old pointer. The checks run on every call, also
// when a view is already kept. Views are built from nodes of the parsed tree, so they belong to
// the current parse, and the members are filled without a lock, which relies on calls being
// serialised.
Hmi::Result QuerySelect::GetSelectExpressions(IQueryExpressions** out) {
    if (out == nullptr) {
        return Hmi::RESULT_NULL_POINTER;
    }
    *out = nullptr;
    squlp::SelectStatement const* s = statement();
    if (s == nullptr) {
        return QS_NOT_PARSED;
    }
    if (!m_selectExpressions) {
        m_selectExpressions = new QueryExpressions(s->selectList);
    }
    *out = m_selectExpressions.get();
    return QS_OK;
}

Hmi::Result QuerySelect::GetWhereExpression(IQueryExpression** out) {
    if (out == nullptr) {
        return Hmi::RESULT_NULL_POINTER;
    }
    *out = nullptr;
    squlp::SelectStatement const* s = statement();
    if (s == nullptr) {
        return QS_NOT_PARSED;
    }
    if (!s->whereClause) {
        return QS_CLAUSE_ABSENT;
    }
    if (!m_whereExpression) {
        m_whereExpression = new QueryExpression(s->whereClause.get());
    }
    *out = m_whereExpression.get();
    return QS_OK;
}

Hmi::Result QuerySelect::GetOrderByExpressions(IQueryExpressions** out) {
    if (out == nullptr) {
        return Hmi::RESULT_NULL_POINTER;
    }
    *out = nullptr;
    squlp::ExprList const* items = nullptr;
    // orderItems makes both the statement and the clause checks, and its code is passed on
    // unchanged. After QS_OK items points to a list with at least one item, so it can be
    // dereferenced below.
    if (Hmi::Result const r = orderItems(items); r != QS_OK) {
        return r;
    }
    if (!m_orderByExpressions) {
        m_orderByExpressions = new QueryExpressions(*items);
    }
    *out = m_orderByExpressions.get();
    return QS_OK;
}

Hmi::Result QuerySelect::GetGroupByExpressions(IQueryExpressions** out) {
    if (out == nullptr) {
        return Hmi::RESULT_NULL_POINTER;
    }
    *out = nullptr;
    squlp::SelectStatement const* s = statement();
    if (s == nullptr) {
        return QS_NOT_PARSED;
    }
    if (!s->groupBy) {
        return QS_CLAUSE_ABSENT;
    }
    // A GROUP BY that is present but has no columns counts as unusable, not as absent, which
    // matches how orderItems treats an ORDER BY without items.
    if (s->groupBy->columns.empty()) {
        return QS_NOT_PARSED;
    }
    if (!m_groupByExpressions) {
        m_groupByExpressions = new QueryExpressions(s->groupBy->columns);
    }
    *out = m_groupByExpressions.get();
    return QS_OK;
}

Hmi::Result QuerySelect::GetHavingExpression(IQueryExpression** out) {
    if (out == nullptr) {
        return Hmi::RESULT_NULL_POINTER;
    }
    *out = nullptr;
    squlp::SelectStatement const* s = statement();
    if (s == nullptr) {
        return QS_NOT_PARSED;
    }
    // HAVING hangs below groupBy in the tree, so groupBy must be tested first. The column list is
    // not looked at, so this getter can succeed where GetGroupByExpressions refuses.
    if (!s->groupBy || !s->groupBy->having) {
        return QS_CLAUSE_ABSENT;
    }
    if (!m_havingExpression) {
        m_havingExpression = new QueryExpression(s->groupBy->having.get());
    }
    *out = m_havingExpression.get();
    return QS_OK;
}

} // namespace Hmi::QF
