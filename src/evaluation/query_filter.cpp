// The filter variant of the compiled query: prefixing, the verdict on one
// value set with its own trace channel, and rendering the filter back.
#include "evaluation/query_filter.h"

#include <string>

#include "evaluation/eval_codes.h"
#include "evaluation/eval_value.h"
#include "plugin_core/trace_channels.h"
#include "query_language/rendering.h"

namespace Hmi::QF {

Hmi::Result QueryFilter::Parse(Hmi::TextVar const& filter, Hmi::MappingVar const* nameMap) {
    // The query text is built where the compiled query keeps it: one copy.
    std::string query;
    query.reserve(kPrefixLength + filter.view().size());
    query.append(kPrefix, kPrefixLength).append(filter.view());
    Hmi::Result const r = parseMapped(std::move(query), nameMap);
    if (squlp::SelectStatement const* s = statement(); s != nullptr && s->whereClause) {
        // Built here, under the owner's exclusive use, so that evaluations
        // running side by side afterwards only read the plan.
        try {
            prepareWhere();
        } catch (...) {
            // Left to be built on first evaluation.
        }
    }
    return r;
}

Hmi::Result QueryFilter::EvaluateSelect(Hmi::MappingVar const&, Hmi::DynVar&) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QueryFilter::ParseAndEvaluate(Hmi::TextVar const&, Hmi::MappingVar const&,
                                          Hmi::DynVar&) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QueryFilter::EvaluateFilter(Hmi::MappingVar const& values) {
    touch();
    // A prepared WHERE clause implies a usable statement (a parse drops
    // both), which spares a cached filter the statement check.
    bool const ready = whereReady();
    squlp::SelectStatement const* s = ready ? nullptr : statement();
    if (!ready && s == nullptr) {
        return QS_ROW_NOT_PARSED;
    }
    EvalContext ctx;
    ctx.values = &values;
    if (Hmi::Result verdict = QS_OK; ready && whereProgram().runCondition(ctx, verdict)) {
        return verdict;
    }
    // Evaluated straight into the evaluator's own holder: the verdict is read
    // here and never copied out.
    EvalValue verdict;
    Hmi::Result r = QS_OK;
    try {
        PlanNode const* plan = ready ? wherePlan() : planFor(s->whereClause.get());
        r = evaluator().evaluate(plan, ctx, verdict);
    } catch (...) {
        traceError(kMsgUnknownError);
        return QS_UNKNOWN_ERROR;
    }
    if (Hmi::failed(r)) {
        return r;
    }
    Hmi::BitVar const* bit = verdict.as<Hmi::BitVar>();
    if (bit == nullptr) {
        Hmi::TraceEngine const& trace = TraceChannels::queryFilter().engine;
        if (trace.isLevel(Hmi::TRACE_LEVEL_ERROR)) {
            trace.write(Hmi::TRACE_LEVEL_ERROR, kErrorFrame,
                        {Hmi::TraceArg(queryText()), Hmi::TraceArg(kMsgNotWellDefined)});
        }
        return QS_NOT_WELL_DEFINED;
    }
    return bit->value() ? QS_OK : QS_NO_MATCH;
}

Hmi::Result QueryFilter::ParseAndEvaluateFilter(Hmi::TextVar const& filter,
                                                Hmi::MappingVar const& values) {
    Hmi::Result const r = Parse(filter, nullptr);
    if (Hmi::failed(r)) {
        return r;
    }
    return EvaluateFilter(values);
}

Hmi::Result QueryFilter::GetFilterText(Hmi::TextVar& text, bool useAlias, bool showCastSource) {
    squlp::SelectStatement const* s = statement();
    if (s == nullptr) {
        return QS_ROW_NOT_PARSED;
    }
    std::string rendered;
    squlp::toQueryText(s->whereClause.get(), rendered, useAlias, showCastSource);
    text = Hmi::TextVar(std::string_view(rendered));
    return QS_OK;
}

} // namespace Hmi::QF
