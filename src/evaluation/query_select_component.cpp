// QuerySelectComponent: identity and interface table. The query operations
// are not built yet and give the general failure code.
#include "evaluation/query_select_component.h"

#include "interfaces/ids.h"

namespace Hmi::QF {
namespace {

// Stores view in out with one added reference.
template <class View> Hmi::Result handOut(View* view, void** out) noexcept {
    // The count goes up before the pointer is stored, so the caller owns the reference it receives
    // and has to release it.
    view->AddRef();
    *out = view;
    return Hmi::RESULT_OK;
}

} // namespace

QuerySelectComponent::QuerySelectComponent(Hmi::TextVar const& instanceName)
    : ITaviComponent(instanceName) {}

QuerySelectComponent::~QuerySelectComponent() = default;

// Compares id with three known ids in turn and gives the matching base pointer through handOut.
// Only these three are answered here: any other id ends in RESULT_NO_INTERFACE, and the request is
// not passed on to a base class. A new interface therefore needs its own branch before the final
// null store.
Hmi::Result QuerySelectComponent::QueryInterface(Hmi::UuidVar const& id, void** out) {
    // Checked first because every later path writes through out, the refusal included.
    if (out == nullptr) {
        return Hmi::RESULT_NULL_POINTER;
    }
    if (id == Hmi::IID_IHmiUnknown) {
        // The inner cast picks the path through IHmiComponent, so each request for IHmiUnknown
        // yields the same address. Callers that compare these pointers to tell whether two
        // interfaces belong to one object depend on that.
        return handOut(static_cast<Hmi::IHmiUnknown*>(static_cast<Hmi::IHmiComponent*>(this)), out);
    }
    if (id == IID_IQuerySelect) {
        // The cast has to happen before the pointer becomes void*: out carries no type, so it must
        // already hold the address of the IQuerySelect part, which may differ from this.
        return handOut(static_cast<IQuerySelect*>(this), out);
    }
    if (id == Hmi::IID_IHmiComponent) {
        return handOut(static_cast<Hmi::IHmiComponent*>(this), out);
    }
    *out = nullptr;
    // No reference is added on this path, and out has been set to null, so the caller has nothing
    // to release.
    return Hmi::RESULT_NO_INTERFACE;
}

Hmi::Result QuerySelectComponent::SetValueProvider(IValueProvider*) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QuerySelectComponent::ParseQuery(Hmi::TextVar const&, IDataColumns*, Hmi::DynVar&) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QuerySelectComponent::Parse(Hmi::TextVar const&, Hmi::MappingVar const*) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QuerySelectComponent::GetVarNames(Hmi::DynVar&) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QuerySelectComponent::EvaluateSelect(Hmi::MappingVar const&, Hmi::DynVar&) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QuerySelectComponent::ParseAndEvaluate(Hmi::TextVar const&, Hmi::MappingVar const&,
                                                   Hmi::DynVar&) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QuerySelectComponent::ParseWhere(Hmi::TextVar const&, Hmi::MappingVar const*) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QuerySelectComponent::EvaluateWhere(Hmi::MappingVar const&) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QuerySelectComponent::SelectFromProvider(Hmi::DynVar const&, Hmi::Variable const*,
                                                     Hmi::DynVar&) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QuerySelectComponent::SelectFromTuples(Hmi::DynVar const&, Hmi::DynVar const&,
                                                   Hmi::DynVar&) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QuerySelectComponent::EvaluateRow(IDataRow*, std::uint32_t) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QuerySelectComponent::CompareRows(IDataRow*, IDataRow*, std::uint32_t, std::int32_t&) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QuerySelectComponent::GetQueryString(Hmi::TextVar&, bool, bool) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QuerySelectComponent::GetSelectList(Hmi::DynVar&, bool) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QuerySelectComponent::GetTableNames(Hmi::DynVar&) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QuerySelectComponent::GetWhereClause(Hmi::TextVar&, bool, char const*, char const*) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QuerySelectComponent::GetOrderBy(Hmi::DynVar&, bool) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QuerySelectComponent::GetSelectExpressions(IQueryExpressions**) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QuerySelectComponent::GetWhereExpression(IQueryExpression**) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QuerySelectComponent::GetOrderByExpressions(IQueryExpressions**) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QuerySelectComponent::GetGroupByExpressions(IQueryExpressions**) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QuerySelectComponent::GetHavingExpression(IQueryExpression**) {
    return Hmi::RESULT_FAIL;
}

} // namespace Hmi::QF
