// QuerySelectComponent: one compiled query offered to clients as a component
// (IQuerySelect). It owns one QuerySelect, made without a provider with the
// component and destroyed with it, and forwards every IQuerySelect call to
// it. Its hooks are those of the component base; it takes no lock, so a
// client sharing it between threads serialises parsing against everything.
#pragma once

#include <cstdint>

#include "evaluation/query_select.h"
#include "host/component.h"
#include "host/result.h"
#include "host/values.h"
#include "interfaces/query_select.h"

namespace Hmi::QF {

class QuerySelectComponent : public Hmi::ITaviComponent, public IQuerySelect {
public:
    explicit QuerySelectComponent(Hmi::TextVar const& instanceName);
    ~QuerySelectComponent() override;

    // One count for the component and its IQuerySelect view.
    std::uint32_t AddRef() override { return ITaviComponent::AddRef(); }
    std::uint32_t Release() override { return ITaviComponent::Release(); }
    // IHmiUnknown, IQuerySelect, IHmiComponent, in that order.
    Hmi::Result QueryInterface(Hmi::UuidVar const& id, void** out) override;

    // IQuerySelect
    Hmi::Result SetValueProvider(IValueProvider* provider) override;
    Hmi::Result ParseQuery(Hmi::TextVar const& query, IDataColumns* columns,
                           Hmi::DynVar& columnIndexes) override;
    Hmi::Result Parse(Hmi::TextVar const& query, Hmi::MappingVar const* nameMap) override;
    Hmi::Result GetVarNames(Hmi::DynVar& names) override;
    Hmi::Result EvaluateSelect(Hmi::MappingVar const& values, Hmi::DynVar& result) override;
    Hmi::Result ParseAndEvaluate(Hmi::TextVar const& query, Hmi::MappingVar const& values,
                                 Hmi::DynVar& result) override;
    Hmi::Result ParseWhere(Hmi::TextVar const& condition, Hmi::MappingVar const* nameMap) override;
    Hmi::Result EvaluateWhere(Hmi::MappingVar const& values) override;
    Hmi::Result SelectFromProvider(Hmi::DynVar const& names, Hmi::Variable const* request,
                                   Hmi::DynVar& rows) override;
    Hmi::Result SelectFromTuples(Hmi::DynVar const& names, Hmi::DynVar const& tuples,
                                 Hmi::DynVar& rows) override;
    Hmi::Result EvaluateRow(IDataRow* row, std::uint32_t languageId) override;
    Hmi::Result CompareRows(IDataRow* a, IDataRow* b, std::uint32_t languageId,
                            std::int32_t& result) override;
    Hmi::Result GetQueryString(Hmi::TextVar& text, bool useAlias, bool showCastSource) override;
    Hmi::Result GetSelectList(Hmi::DynVar& texts, bool useAlias) override;
    Hmi::Result GetTableNames(Hmi::DynVar& names) override;
    Hmi::Result GetWhereClause(Hmi::TextVar& text, bool useAlias, char const* openQuote,
                               char const* closeQuote) override;
    Hmi::Result GetOrderBy(Hmi::DynVar& texts, bool useAlias) override;
    Hmi::Result GetSelectExpressions(IQueryExpressions** out) override;
    Hmi::Result GetWhereExpression(IQueryExpression** out) override;
    Hmi::Result GetOrderByExpressions(IQueryExpressions** out) override;
    Hmi::Result GetGroupByExpressions(IQueryExpressions** out) override;
    Hmi::Result GetHavingExpression(IQueryExpression** out) override;

private:
    // Calls go through a reference, so that they stay virtual calls.
    QuerySelect& embedded() noexcept { return m_query; }

    QuerySelect m_query;
};

} // namespace Hmi::QF
