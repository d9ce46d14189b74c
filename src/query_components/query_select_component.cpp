// QuerySelectComponent: identity, interface table, and the IQuerySelect
// operations: each is the same operation of the embedded query, called with
// the same arguments, its result passed back unchanged.
#include "query_components/query_select_component.h"

#include "interfaces/ids.h"

namespace Hmi::QF {

// The initialiser list names just the base, so m_query is default-constructed after ITaviComponent
// and before the body runs. That single object serves every later call, so the state one operation
// leaves in it is what the next one meets.
QuerySelectComponent::QuerySelectComponent(Hmi::TextVar const& instanceName)
    : ITaviComponent(instanceName) {}

// Members go before bases: m_query is destroyed while the ITaviComponent part, with the reference
// count, still exists.
QuerySelectComponent::~QuerySelectComponent() = default;

Hmi::Result QuerySelectComponent::QueryInterface(Hmi::UuidVar const& id, void** out) {
    // The casts matter because out is untyped: the two bases are separate subobjects, and a client
    // must get the address of the one whose interface it asked for. Passing plain this for both
    // would give at least one of them the wrong vtable.
    return Hmi::queryViews(id, out,
                           {{Hmi::IID_IHmiComponent, static_cast<Hmi::IHmiComponent*>(this)},
                            {IID_IQuerySelect, static_cast<IQuerySelect*>(this)}});
}

// The component keeps no pointer or reference of its own; any hold on the provider is the embedded
// query's. A null is passed on unchecked.
Hmi::Result QuerySelectComponent::SetValueProvider(IValueProvider* provider) {
    return embedded().SetValueProvider(provider);
}

Hmi::Result QuerySelectComponent::ParseQuery(Hmi::TextVar const& query, IDataColumns* columns,
                                             Hmi::DynVar& columnIndexes) {
    return embedded().ParseQuery(query, columns, columnIndexes);
}

// The map goes through as given. QueryEngineComponent::ReplaceVarNames, by contrast, first quotes
// mapped names that would not read back as one name.
Hmi::Result QuerySelectComponent::Parse(Hmi::TextVar const& query, Hmi::MappingVar const* nameMap) {
    return embedded().Parse(query, nameMap);
}

Hmi::Result QuerySelectComponent::GetVarNames(Hmi::DynVar& names) {
    return embedded().GetVarNames(names);
}

Hmi::Result QuerySelectComponent::EvaluateSelect(Hmi::MappingVar const& values,
                                                 Hmi::DynVar& result) {
    return embedded().EvaluateSelect(values, result);
}

// Forwarded as one call, not as Parse followed by EvaluateSelect of this class, so a step added to
// either of those would not run here.
Hmi::Result QuerySelectComponent::ParseAndEvaluate(Hmi::TextVar const& query,
                                                   Hmi::MappingVar const& values,
                                                   Hmi::DynVar& result) {
    return embedded().ParseAndEvaluate(query, values, result);
}

// Works on the same m_query as Parse and ParseQuery; there is no separate object for a bare
// condition.
Hmi::Result QuerySelectComponent::ParseWhere(Hmi::TextVar const& condition,
                                             Hmi::MappingVar const* nameMap) {
    return embedded().ParseWhere(condition, nameMap);
}

Hmi::Result QuerySelectComponent::EvaluateWhere(Hmi::MappingVar const& values) {
    return embedded().EvaluateWhere(values);
}

Hmi::Result QuerySelectComponent::SelectFromProvider(Hmi::DynVar const& names,
                                                     Hmi::Variable const* request,
                                                     Hmi::DynVar& rows) {
    return embedded().SelectFromProvider(names, request, rows);
}

// names and tuples share a type, so exchanging them would still compile.
Hmi::Result QuerySelectComponent::SelectFromTuples(Hmi::DynVar const& names,
                                                   Hmi::DynVar const& tuples, Hmi::DynVar& rows) {
    return embedded().SelectFromTuples(names, tuples, rows);
}

Hmi::Result QuerySelectComponent::EvaluateRow(IDataRow* row, std::uint32_t languageId) {
    return embedded().EvaluateRow(row, languageId);
}

// The return value is the code of the call, while the comparison comes back in result, which is
// not preset here.
Hmi::Result QuerySelectComponent::CompareRows(IDataRow* a, IDataRow* b, std::uint32_t languageId,
                                              std::int32_t& result) {
    return embedded().CompareRows(a, b, languageId, result);
}

Hmi::Result QuerySelectComponent::GetQueryString(Hmi::TextVar& text, bool useAlias,
                                                 bool showCastSource) {
    return embedded().GetQueryString(text, useAlias, showCastSource);
}

Hmi::Result QuerySelectComponent::GetSelectList(Hmi::DynVar& texts, bool useAlias) {
    return embedded().GetSelectList(texts, useAlias);
}

Hmi::Result QuerySelectComponent::GetTableNames(Hmi::DynVar& names) {
    return embedded().GetTableNames(names);
}

// Both quotes are plain pointers of one type, so their order must be kept by hand.
Hmi::Result QuerySelectComponent::GetWhereClause(Hmi::TextVar& text, bool useAlias,
                                                 char const* openQuote, char const* closeQuote) {
    return embedded().GetWhereClause(text, useAlias, openQuote, closeQuote);
}

Hmi::Result QuerySelectComponent::GetOrderBy(Hmi::DynVar& texts, bool useAlias) {
    return embedded().GetOrderBy(texts, useAlias);
}

// No reference is added or dropped here on the object handed out; the count is as the embedded
// query left it.
Hmi::Result QuerySelectComponent::GetSelectExpressions(IQueryExpressions** out) {
    return embedded().GetSelectExpressions(out);
}

Hmi::Result QuerySelectComponent::GetWhereExpression(IQueryExpression** out) {
    return embedded().GetWhereExpression(out);
}

Hmi::Result QuerySelectComponent::GetOrderByExpressions(IQueryExpressions** out) {
    return embedded().GetOrderByExpressions(out);
}

Hmi::Result QuerySelectComponent::GetGroupByExpressions(IQueryExpressions** out) {
    return embedded().GetGroupByExpressions(out);
}

// GetWhereExpression has the same signature, so the compiler would not notice the two targets
// being exchanged.
Hmi::Result QuerySelectComponent::GetHavingExpression(IQueryExpression** out) {
    return embedded().GetHavingExpression(out);
}

} // namespace Hmi::QF
