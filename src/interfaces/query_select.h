// IQuerySelect: one compiled query offered as a component interface. Its
// operations are those of the compiled query, in the same order: parsing,
// binding, evaluation on value sets, tuples and rows, row ordering, the
// rebuilt texts and the expression views of the statement's clauses.
#pragma once

#include <cstdint>

#include "host/component.h"
#include "host/result.h"
#include "host/values.h"

namespace Hmi::QF {

class IDataColumns;
class IDataRow;
class IQueryExpression;
class IQueryExpressions;
class IValueProvider;

class IQuerySelect : public Hmi::IHmiUnknown {
public:
    // Held with a reference; may be null.
    virtual Hmi::Result SetValueProvider(IValueProvider* provider) = 0;
    // Parses query and binds its column names to columns (may be null).
    virtual Hmi::Result ParseQuery(Hmi::TextVar const& query, IDataColumns* columns,
                                   Hmi::DynVar& columnIndexes) = 0;
    // nameMap may be null.
    virtual Hmi::Result Parse(Hmi::TextVar const& query, Hmi::MappingVar const* nameMap) = 0;
    virtual Hmi::Result GetVarNames(Hmi::DynVar& names) = 0;
    virtual Hmi::Result EvaluateSelect(Hmi::MappingVar const& values, Hmi::DynVar& result) = 0;
    virtual Hmi::Result ParseAndEvaluate(Hmi::TextVar const& query, Hmi::MappingVar const& values,
                                         Hmi::DynVar& result) = 0;
    // Parses "SELECT * WHERE " followed by condition; nameMap may be null.
    virtual Hmi::Result ParseWhere(Hmi::TextVar const& condition,
                                   Hmi::MappingVar const* nameMap) = 0;
    virtual Hmi::Result EvaluateWhere(Hmi::MappingVar const& values) = 0;
    // request is handed to the value provider unchanged.
    virtual Hmi::Result SelectFromProvider(Hmi::DynVar const& names, Hmi::Variable const* request,
                                           Hmi::DynVar& rows) = 0;
    virtual Hmi::Result SelectFromTuples(Hmi::DynVar const& names, Hmi::DynVar const& tuples,
                                         Hmi::DynVar& rows) = 0;
    virtual Hmi::Result EvaluateRow(IDataRow* row, std::uint32_t languageId) = 0;
    // result: -1, 0 or 1 by the statement's ORDER BY.
    virtual Hmi::Result CompareRows(IDataRow* a, IDataRow* b, std::uint32_t languageId,
                                    std::int32_t& result) = 0;
    virtual Hmi::Result GetQueryString(Hmi::TextVar& text, bool useAlias, bool showCastSource) = 0;
    virtual Hmi::Result GetSelectList(Hmi::DynVar& texts, bool useAlias) = 0;
    virtual Hmi::Result GetTableNames(Hmi::DynVar& names) = 0;
    // openQuote and closeQuote may be null (default quotes).
    virtual Hmi::Result GetWhereClause(Hmi::TextVar& text, bool useAlias, char const* openQuote,
                                       char const* closeQuote) = 0;
    virtual Hmi::Result GetOrderBy(Hmi::DynVar& texts, bool useAlias) = 0;
    // The expression views below are borrowed and answer as detached after
    // the next parse.
    virtual Hmi::Result GetSelectExpressions(IQueryExpressions** out) = 0;
    virtual Hmi::Result GetWhereExpression(IQueryExpression** out) = 0;
    virtual Hmi::Result GetOrderByExpressions(IQueryExpressions** out) = 0;
    virtual Hmi::Result GetGroupByExpressions(IQueryExpressions** out) = 0;
    virtual Hmi::Result GetHavingExpression(IQueryExpression** out) = 0;
};

} // namespace Hmi::QF
