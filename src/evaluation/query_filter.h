// QueryFilter: the compiled query for a bare filter expression (a condition
// written without SELECT, FROM or WHERE). It puts "SELECT * WHERE " in front
// of the filter and is otherwise a QuerySelect; its variables are the column
// names of that statement and are never bound to a header. It evaluates the
// filter on one value set and renders the filter back without the prefix.
// Only the verdict message of EvaluateFilter goes to its own trace channel.
#pragma once

#include "evaluation/query_select.h"

namespace Hmi::QF {

class QueryFilter : public QuerySelect {
public:
    // The text put in front of every filter.
    static constexpr char const* kPrefix = "SELECT * WHERE ";
    static constexpr std::size_t kPrefixLength = 15;

    QueryFilter() = default;
    explicit QueryFilter(IValueProvider* provider) : QuerySelect(provider) {}

    // 3: parses the prefix followed by the filter.
    Hmi::Result Parse(Hmi::TextVar const& filter, Hmi::MappingVar const* nameMap) override;
    // 5 and 6: not supported on a filter (0x80000000, nothing done).
    Hmi::Result EvaluateSelect(Hmi::MappingVar const& values, Hmi::DynVar& result) override;
    Hmi::Result ParseAndEvaluate(Hmi::TextVar const& query, Hmi::MappingVar const& values,
                                 Hmi::DynVar& result) override;

    // 23: 0 when the value set passes, 0x803C9066 when it does not,
    // 0x803C9065 when not parsed, else the evaluation failure.
    virtual Hmi::Result EvaluateFilter(Hmi::MappingVar const& values);
    // 24: Parse (no name map), then EvaluateFilter.
    virtual Hmi::Result ParseAndEvaluateFilter(Hmi::TextVar const& filter,
                                               Hmi::MappingVar const& values);
    // 25: the filter rendered back, without the prefix; text is left as it
    // was when not parsed (0x803C9065).
    virtual Hmi::Result GetFilterText(Hmi::TextVar& text, bool useAlias, bool showCastSource);
};

} // namespace Hmi::QF
