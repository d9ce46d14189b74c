// QueryEngineComponent: the component through which clients compile, inspect
// and evaluate bare filter expressions (IQueryEngine), without a data cache.
// Compiled filters live in a bounded cache keyed by their exact text, so a
// filter evaluated many times is parsed once. It traces on the "QueryEngine"
// channel, which has no flags.
//
// Any thread may call any operation. cacheLock is a non-recursive read/write
// lock: evaluating, applying or looking up a filter found in the cache takes
// it shared, so equal and different cached filters evaluate side by side;
// every change of the cache or the provider takes it exclusive. A read lock
// is never upgraded in place: a missing filter is made after releasing it
// and taking the write lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "evaluation/query_filter.h"
#include "query_components/cache_lock.h"
#include "query_components/filter_cache.h"
#include "query_components/provider_calls.h"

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

    // Diagnostics: whether a filter is cached under exactly this text, and
    // how many are.
    bool isCached(std::string_view filter) const;
    std::size_t cachedCount() const;

private:
    // The filter an operation works on: the cached one, or one that the
    // cache refused and that the operation owns and destroys.
    struct Acquired {
        QueryFilter* filter = nullptr;
        std::unique_ptr<QueryFilter> owned;
        Hmi::Result parse = 0;
    };

    // Runs use on the filter cached under exactly this text, under the read
    // lock, which keeps the filter alive meanwhile; false when none is
    // cached. Evaluations and lookups of cached filters all come here: a hit
    // writes to no line that other threads share but the filter's last-use
    // stamp, and that only when its second changes.
    template <class Use> bool useCached(Hmi::TextVar const& filter, Use&& use) {
        CacheLock::ReadGuard const read(m_cacheLock);
        QueryFilter* const cached = m_filterCache.find(filter.view());
        if (cached == nullptr) {
            return false;
        }
        use(*cached);
        return true;
    }
    // Looks the text up, else makes and parses a filter and offers it to the
    // cache. Needs the write lock.
    Acquired getOrCreate(Hmi::TextVar const& filter, Hmi::MappingVar const* nameMap);
    // The parse code of filter: looked up under the read lock, else parsed
    // without the lock and offered to the cache under the write lock. Takes
    // no lock on entry.
    Hmi::Result parseAndOffer(Hmi::TextVar const& filter);
    // The provider, read under the read lock.
    Hmi::CHmiQIPtr<IValueProvider> currentProvider() const;
    // A filter that reaches provider through a GuardedProvider of its own.
    std::unique_ptr<QueryFilter> makeFilter(IValueProvider* provider);
    // True, with an error trace, when the calling thread is inside a provider
    // call of this engine: the operation would wait for a lock that thread holds.
    bool refusedReentry(char const* operation) const noexcept;

    // Declared first: the filters' guarded providers refer to it until the
    // cache has destroyed them.
    ProviderCalls m_providerCalls;
    Hmi::CHmiQIPtr<IValueProvider> m_valueProvider;
    FilterCache<QueryFilter> m_filterCache;
    mutable CacheLock m_cacheLock;
};

} // namespace Hmi::QF
