// The class factory rows, one per component class in the order Create asks
// them, and the walk over them.
#include "assembly/class_factory.h"

#include "assembly/component_factory.h"
#include "data_cache/data_cache.h"
#include "plugin_core/identity.h"
#include "processor/query_processor.h"
#include "query_components/query_engine_component.h"
#include "query_components/query_select_component.h"

namespace Hmi::QF {
namespace {

using FactoryFunction = Hmi::Result (*)(Hmi::Uuid const&, Hmi::CharString const&,
                                        Hmi::CharString const&, Hmi::IHmiRegistry*,
                                        Hmi::IHmiUnknown**) noexcept;

// A new component class needs a row here before Create can make it. CanUnload walks FACTORY_ORDER
// instead, so the class must be listed there as well to keep the library loaded.
constexpr FactoryFunction FACTORIES[] = {
    &createComponent<DataCache, ComponentClass::DataCache>,
    &createComponent<QueryProcessor, ComponentClass::QueryProcessor>,
    &createComponent<QuerySelectComponent, ComponentClass::QuerySelectComponent>,
    &createComponent<QueryEngineComponent, ComponentClass::QueryEngineComponent>,
};

} // namespace

// A null out ends the walk at the first row, which tests it before comparing the class id.
Hmi::Result ClassFactory::Create(Hmi::Uuid const& classId, Hmi::CharString const& instanceName,
                                 Hmi::CharString const& creatorName, Hmi::IHmiRegistry* registry,
                                 Hmi::IHmiUnknown** out) noexcept {
    for (FactoryFunction factory : FACTORIES) {
        Hmi::Result const r = factory(classId, instanceName, creatorName, registry, out);
        // A failure also ends the walk. For the QueryProcessor id, the first row declines and the
        // second decides, even if its OnCreate fails.
        if (r != Hmi::RESULT_CLASS_NOT_SERVED) {
            return r;
        }
    }
    return Hmi::RESULT_CLASS_NOT_SERVED;
}

std::int32_t ClassFactory::CanUnload() noexcept {
    for (ComponentClass cls : FACTORY_ORDER) {
        // createComponent raises a count only after OnCreate succeeds; one nonzero count is enough
        // to refuse.
        if (createdCount(cls) != 0) {
            return 0;
        }
    }
    return 1;
}

} // namespace Hmi::QF
