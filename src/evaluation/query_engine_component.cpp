// QueryEngineComponent: identity, interface table and lifecycle hooks. The
// filter operations are not built yet and give the general failure code.
#include "evaluation/query_engine_component.h"

#include "assembly/identity.h"
#include "assembly/trace_channels.h"
#include "interfaces/ids.h"

namespace Hmi::QF {
namespace {

// One level for the three lifecycle hooks, so their messages appear or vanish in the trace
// together.
constexpr std::uint32_t LIFECYCLE_LEVEL = 4;

// Stores view in out with one added reference.
template <class View> Hmi::Result handOut(View* view, void** out) noexcept {
    // The reference is added before the pointer is stored, so the caller owns one reference and
    // has to give it back with Release.
    view->AddRef();
    *out = view;
    return Hmi::RESULT_OK;
}

} // namespace

QueryEngineComponent::QueryEngineComponent(Hmi::TextVar const& instanceName)
    : ITaviComponent(instanceName) {}

QueryEngineComponent::~QueryEngineComponent() = default;

// Compares the id with each supported interface in turn. A null out is refused before anything is
// written; otherwise out is written on every path, with a counted view or with null.
Hmi::Result QueryEngineComponent::QueryInterface(Hmi::UuidVar const& id, void** out) {
    if (out == nullptr) {
        return Hmi::RESULT_NULL_POINTER;
    }
    if (id == Hmi::IID_IHmiUnknown) {
        // The cast takes a fixed route through IHmiComponent, so each request for IHmiUnknown on
        // one object gives the same pointer. Clients may compare these pointers to tell whether
        // two interfaces belong to one object.
        return handOut(static_cast<Hmi::IHmiUnknown*>(static_cast<Hmi::IHmiComponent*>(this)), out);
    }
    // With two base classes, the IQueryEngine part may lie at another address than the object
    // itself. The cast adjusts the pointer before it becomes a void pointer, after which no
    // adjustment is possible.
    if (id == IID_IQueryEngine) {
        return handOut(static_cast<IQueryEngine*>(this), out);
    }
    if (id == Hmi::IID_IHmiComponent) {
        return handOut(static_cast<Hmi::IHmiComponent*>(this), out);
    }
    *out = nullptr;
    return Hmi::RESULT_NO_INTERFACE;
}

Hmi::Result QueryEngineComponent::InitFilterCache(Hmi::UIntegerVar, Hmi::BitVar, Hmi::BitVar) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QueryEngineComponent::SetValueProvider(IValueProvider*) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QueryEngineComponent::ParseFilter(Hmi::TextVar const&) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QueryEngineComponent::ParseFilter(Hmi::TextVar const&, Hmi::MappingVar const*) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QueryEngineComponent::ParseFilter(Hmi::TextVar const&, Hmi::DynVar*) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QueryEngineComponent::GetVarNames(Hmi::TextVar const&, Hmi::DynVar&) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QueryEngineComponent::ReplaceVarNames(Hmi::TextVar const&, Hmi::MappingVar const*,
                                                  Hmi::TextVar&) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QueryEngineComponent::EvaluateFilter(Hmi::TextVar const&, Hmi::MappingVar const&) {
    return Hmi::RESULT_FAIL;
}

Hmi::Result QueryEngineComponent::ApplyFilter(Hmi::TextVar const&, Hmi::DynVar const&,
                                              Hmi::DynVar const&, Hmi::DynVar&) {
    return Hmi::RESULT_FAIL;
}

// Only traces, with the instance name in place of %1. The creator name and the registry are not
// used or kept.
Hmi::Result QueryEngineComponent::OnCreate(Hmi::TextVar const&, Hmi::IHmiRegistry*) {
    TraceChannels::queryEngine().engine.write(LIFECYCLE_LEVEL, "Called OnCreate for instance %1",
                                              {InstanceName().value()});
    return Hmi::RESULT_OK;
}

// Traces the name of the component class, where OnCreate traces that of the instance. The context
// is not stored, so no reference to it has to be released later.
Hmi::Result QueryEngineComponent::OnActivate(Hmi::IHmiUnknown*) {
    TraceChannels::queryEngine().engine.write(
        LIFECYCLE_LEVEL, "called activate for component %1",
        {componentNameOf(ComponentClass::QueryEngineComponent).value()});
    return Hmi::RESULT_OK;
}

// Nothing is undone here, because neither OnCreate nor OnActivate acquires anything.
Hmi::Result QueryEngineComponent::OnDeactivate() {
    TraceChannels::queryEngine().engine.write(LIFECYCLE_LEVEL, "called deactivate");
    return Hmi::RESULT_OK;
}

} // namespace Hmi::QF
