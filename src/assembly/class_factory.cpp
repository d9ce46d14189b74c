// The class factory rows and the walk over them. The data cache and query
// processor rows join the table once their component classes exist.
#include "assembly/class_factory.h"

#include <new>

#include "assembly/identity.h"
#include "evaluation/query_engine_component.h"
#include "evaluation/query_select_component.h"

#if __has_include("data_cache/data_cache.h")
#include "data_cache/data_cache.h"
#define QF_HAVE_DATA_CACHE 1
#endif
#if __has_include("processor/query_processor.h")
#include "processor/query_processor.h"
#define QF_HAVE_QUERY_PROCESSOR 1
#endif

namespace Hmi::QF {
namespace {

using FactoryFunction = Hmi::Result (*)(Hmi::Uuid const&, Hmi::CharString const&,
                                        Hmi::CharString const&, Hmi::IHmiRegistry*,
                                        Hmi::IHmiUnknown**) noexcept;

// The factory of one class: makes the component, hands out its first
// reference and runs its OnCreate hook.
template <class Component, ComponentClass Class>
Hmi::Result createComponent(Hmi::Uuid const& classId, Hmi::CharString const& instanceName,
                            Hmi::CharString const& creatorName, Hmi::IHmiRegistry* registry,
                            Hmi::IHmiUnknown** out) noexcept {
    if (out == nullptr) {
        return Hmi::RESULT_NULL_POINTER;
    }
    if (!(classIdOf(Class).value() == classId)) {
        return Hmi::RESULT_CLASS_NOT_SERVED;
    }
    Component* component = nullptr;
    try {
        component = new Component(Hmi::TextVar(instanceName));
    } catch (...) {
        // Out of memory or a failing constructor: nothing was made.
        return Hmi::RESULT_FAIL;
    }
    void* first = nullptr;
    Hmi::Result qi = Hmi::RESULT_FAIL;
    try {
        qi = component->QueryInterface(Hmi::IID_IHmiUnknown, &first);
    } catch (...) {
        qi = Hmi::RESULT_FAIL;
    }
    if (Hmi::failed(qi)) {
        delete component;
        *out = nullptr;
        return qi;
    }
    *out = static_cast<Hmi::IHmiUnknown*>(first);
    Hmi::Result result = Hmi::RESULT_FAIL;
    try {
        result = component->OnCreate(Hmi::TextVar(creatorName), registry);
    } catch (...) {
        // Reported like any failing OnCreate: out keeps the component.
        result = Hmi::RESULT_FAIL;
    }
    if (!Hmi::failed(result)) {
        countCreated(Class);
    }
    return result;
}

constexpr FactoryFunction FACTORIES[] = {
#ifdef QF_HAVE_DATA_CACHE
    &createComponent<DataCache, ComponentClass::DataCache>,
#endif
#ifdef QF_HAVE_QUERY_PROCESSOR
    &createComponent<QueryProcessor, ComponentClass::QueryProcessor>,
#endif
    &createComponent<QuerySelectComponent, ComponentClass::QuerySelectComponent>,
    &createComponent<QueryEngineComponent, ComponentClass::QueryEngineComponent>,
};

} // namespace

Hmi::Result ClassFactory::Create(Hmi::Uuid const& classId, Hmi::CharString const& instanceName,
                                 Hmi::CharString const& creatorName, Hmi::IHmiRegistry* registry,
                                 Hmi::IHmiUnknown** out) noexcept {
    for (FactoryFunction factory : FACTORIES) {
        Hmi::Result const r = factory(classId, instanceName, creatorName, registry, out);
        if (r != Hmi::RESULT_CLASS_NOT_SERVED) {
            return r;
        }
    }
    return Hmi::RESULT_CLASS_NOT_SERVED;
}

std::int32_t ClassFactory::CanUnload() noexcept {
    for (ComponentClass cls : FACTORY_ORDER) {
        if (createdCount(cls) != 0) {
            return 0;
        }
    }
    return 1;
}

} // namespace Hmi::QF
