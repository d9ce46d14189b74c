// QueryEngineComponent: the component through which clients compile, inspect
// and evaluate bare filter expressions (IQueryEngine), without a data cache.
// It traces on the "QueryEngine" channel, which has no flags.
#pragma once

#include <cstdint>

#include "host/component.h"
#include "host/result.h"
#include "host/values.h"
#include "interfaces/query_engine.h"

namespace Hmi::QF {

class QueryEngineComponent : public Hmi::ITaviComponent, public IQueryEngine {
public:
    explicit QueryEngineComponent(Hmi::TextVar const& instanceName);
    ~QueryEngineComponent() override;

    // One count for the component and its IQueryEngine view.
    std::uint32_t AddRef() override { return ITaviComponent::AddRef(); }
    std::uint32_t Release() override { return ITaviComponent::Release(); }
    // IHmiUnknown, IQueryEngine, IHmiComponent, in that order.
    Hmi::Result QueryInterface(Hmi::UuidVar const& id, void** out) override;

    // IQueryEngine
    Hmi::Result InitFilterCache(Hmi::UIntegerVar maxFilters, Hmi::BitVar clearCache,
                                Hmi::BitVar evictByLastUse) override;
    Hmi::Result SetValueProvider(IValueProvider* provider) override;
    Hmi::Result ParseFilter(Hmi::TextVar const& filter) override;
    Hmi::Result ParseFilter(Hmi::TextVar const& filter, Hmi::MappingVar const* nameMap) override;
    Hmi::Result ParseFilter(Hmi::TextVar const& filter, Hmi::DynVar* varNames) override;
    Hmi::Result GetVarNames(Hmi::TextVar const& filter, Hmi::DynVar& varNames) override;
    Hmi::Result ReplaceVarNames(Hmi::TextVar const& filter, Hmi::MappingVar const* nameMap,
                                Hmi::TextVar& text) override;
    Hmi::Result EvaluateFilter(Hmi::TextVar const& filter, Hmi::MappingVar const& values) override;
    Hmi::Result ApplyFilter(Hmi::TextVar const& filter, Hmi::DynVar const& names,
                            Hmi::DynVar const& rows, Hmi::DynVar& results) override;

    // Component hooks: each writes its lifecycle trace and gives 0.
    Hmi::Result OnCreate(Hmi::TextVar const& creatorName, Hmi::IHmiRegistry* registry) override;
    Hmi::Result OnActivate(Hmi::IHmiUnknown* context) override;
    Hmi::Result OnDeactivate() override;
};

} // namespace Hmi::QF
