// The ordered selections of the compiled query (from a list of value tuples
// or from the value provider) and its ORDER BY comparison of two rows.
#include <new>
#include <utility>
#include <vector>

#include "evaluation/eval_codes.h"
#include "evaluation/ordering.h"
#include "evaluation/query_select.h"
#include "interfaces/data_row.h"
#include "interfaces/value_provider.h"

namespace Hmi::QF {

namespace {

// The ORDER BY items when the statement is ordered, else null.
squlp::ExprList const* orderKeys(squlp::SelectStatement const* s) noexcept {
    if (s == nullptr || !s->order || s->order->items.empty()) {
        return nullptr;
    }
    return &s->order->items;
}

} // namespace

// Unnamed ORDER BY keys are evaluated by this query's evaluator; a failure
// counts as NULL.
class QuerySelect::KeyEvaluator final : public OrderKeyEvaluator {
public:
    explicit KeyEvaluator(QuerySelect& query) noexcept : m_query(query) {}
    void evaluateKey(squlp::ExprNode const& key, EvalContext const& ctx, EvalValue& out) override {
        Hmi::Result r = QS_OK;
        try {
            r = m_query.evaluator().evaluate(m_query.planFor(&key), ctx, out);
        } catch (std::bad_alloc const&) {
            r = QS_OUT_OF_MEMORY;
        } catch (...) {
            r = QS_UNKNOWN_ERROR;
        }
        if (r == QS_OUT_OF_MEMORY) {
            throw std::bad_alloc(); // no order can be told: CompareRows reports it
        }
        if (Hmi::failed(r)) {
            out.reset();
        }
    }

private:
    QuerySelect& m_query;
};

// A result list being built, with the value set of each result beside it
// while the list is kept in ORDER BY order.
class QuerySelect::OrderedResults {
public:
    OrderedResults(QuerySelect& query, Hmi::DynVar& rows) noexcept
        : m_query(query), m_rows(rows), m_keys(orderKeys(query.statement())) {}

    void insert(Hmi::DynVar const& result, Hmi::MappingVar const& values) {
        if (m_keys == nullptr) {
            m_rows.append(result);
            return;
        }
        KeyEvaluator evaluator(m_query);
        std::uint32_t const at = RowOrdering::insertPosition(
            static_cast<std::uint32_t>(m_maps.size()), [&](std::uint32_t i) {
                return RowOrdering::compareMaps(*m_keys, values, m_maps[i], evaluator);
            });
        m_rows.insertAt(at, result);
        m_maps.insert(m_maps.begin() + at, values);
    }

private:
    QuerySelect& m_query;
    Hmi::DynVar& m_rows;
    squlp::ExprList const* m_keys;
    std::vector<Hmi::MappingVar> m_maps;
};

Hmi::Result QuerySelect::SelectFromTuples(Hmi::DynVar const& names, Hmi::DynVar const& tuples,
                                          Hmi::DynVar& rows) {
    rows.clear();
    if (statement() == nullptr) {
        return QS_OK;
    }
    std::uint32_t const width = names.getNumberOfItems();
    OrderedResults ordered(*this, rows);
    Hmi::MappingVar values;
    Hmi::DynVar result;
    for (Hmi::Variable const& tuple : tuples) {
        values.clear();
        if (auto const* list = tuple.as<Hmi::DynVar>()) {
            if (list->getNumberOfItems() != width) {
                traceError("The size of the value tuple is not right");
                return QS_BAD_TUPLE_SIZE;
            }
            for (std::uint32_t i = 0; i < width; ++i) {
                values.setAt(*names.getAt(i), list->getAt(i));
            }
        } else if (auto const* record = tuple.as<Hmi::RecVar>()) {
            if (record->getRecLength() != width) {
                traceError("The size of the value tuple is not right");
                return QS_BAD_TUPLE_SIZE;
            }
            for (std::uint32_t i = 0; i < width; ++i) {
                values.setAt(*names.getAt(i), record->getAt(i));
            }
        } else {
            traceError("A required value tuple is not valid");
            return QS_BAD_TUPLE;
        }
        Hmi::Result const r = EvaluateSelect(values, result);
        if (r == QS_NO_MATCH) {
            continue; // the tuple does not pass the WHERE clause
        }
        if (Hmi::failed(r)) {
            return r;
        }
        ordered.insert(result, values);
    }
    return QS_OK;
}

Hmi::Result QuerySelect::SelectFromProvider(Hmi::DynVar const& names, Hmi::Variable const* request,
                                            Hmi::DynVar& rows) {
    rows.clear();
    if (!m_provider) {
        traceError(kMsgValueNotFound);
        return QS_VALUE_NOT_FOUND;
    }
    if (statement() == nullptr) {
        return QS_OK;
    }
    // The provider may be replaced while it is asked; this call keeps its own.
    Hmi::CHmiQIPtr<IValueProvider> provider(m_provider);
    Hmi::MappingVar values;
    for (Hmi::Variable const& name : names) {
        values.setAt(name, nullptr);
    }
    OrderedResults ordered(*this, rows);
    Hmi::DynVar result;
    Hmi::BitVar more(true);
    while (more.value()) {
        Hmi::Result r = QS_OK;
        try {
            r = provider->GetNextValues(request, values, more);
        } catch (...) {
            // The client's provider must not throw through this interface.
            traceError(kMsgUnknownError);
            return QS_UNKNOWN_ERROR;
        }
        if (Hmi::failed(r)) {
            return r;
        }
        r = EvaluateSelect(values, result);
        if (r == QS_NO_MATCH) {
            continue;
        }
        if (Hmi::failed(r)) {
            return r;
        }
        ordered.insert(result, values);
    }
    return QS_OK;
}

Hmi::Result QuerySelect::CompareRows(IDataRow* a, IDataRow* b, std::uint32_t languageId,
                                     std::int32_t& result) {
    result = 0;
    squlp::ExprList const* keys = orderKeys(statement());
    if (keys == nullptr || a == nullptr || b == nullptr) {
        return QS_OK;
    }
    KeyEvaluator evaluator(*this);
    try {
        result = RowOrdering::compareRows(*keys, *a, *b, languageId, evaluator);
    } catch (std::bad_alloc const&) {
        result = 0;
        return QS_OUT_OF_MEMORY; // the order is unknown, not equal
    } catch (...) {
        result = 0; // a comparison that fails otherwise counts the rows as equal
    }
    return QS_OK;
}

bool QuerySelect::orderOfRows(IDataRow* const* rows, std::size_t count, std::uint32_t languageId,
                              std::vector<std::uint32_t>& order) {
    squlp::ExprList const* keys = orderKeys(statement());
    if (keys == nullptr || count > 0xFFFFFFFFu) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (rows[i] == nullptr) {
            return false; // CompareRows calls such a row equal to any other
        }
    }
    try {
        return RowOrdering::sortRows(*keys, rows, count, languageId, order);
    } catch (...) {
        return false;
    }
}

} // namespace Hmi::QF
