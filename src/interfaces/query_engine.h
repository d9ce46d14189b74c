// IQueryEngine: bare filter expressions for clients without a data cache.
// Filters are compiled into a bounded cache keyed by their text, their
// variables can be listed and renamed, and they are evaluated on one set of
// named values or applied to a list of value tuples.
#pragma once

#include "host/component.h"
#include "host/result.h"
#include "host/values.h"

namespace Hmi::QF {

class IValueProvider;

class IQueryEngine : public Hmi::IHmiUnknown {
public:
    // Sets the cache capacity (0: nothing is cached) and eviction mode.
    virtual Hmi::Result InitFilterCache(Hmi::UIntegerVar maxFilters, Hmi::BitVar clearCache,
                                        Hmi::BitVar evictByLastUse) = 0;
    // Provider given to every filter made from now on; may be null.
    virtual Hmi::Result SetValueProvider(IValueProvider* provider) = 0;
    virtual Hmi::Result ParseFilter(Hmi::TextVar const& filter) = 0;
    // nameMap may be null.
    virtual Hmi::Result ParseFilter(Hmi::TextVar const& filter, Hmi::MappingVar const* nameMap) = 0;
    // varNames may be null; when given it is filled with the filter's names.
    virtual Hmi::Result ParseFilter(Hmi::TextVar const& filter, Hmi::DynVar* varNames) = 0;
    virtual Hmi::Result GetVarNames(Hmi::TextVar const& filter, Hmi::DynVar& varNames) = 0;
    virtual Hmi::Result ReplaceVarNames(Hmi::TextVar const& filter, Hmi::MappingVar const* nameMap,
                                        Hmi::TextVar& text) = 0;
    // 0 when the filter holds, 0x803C9066 when it does not, else a failure.
    virtual Hmi::Result EvaluateFilter(Hmi::TextVar const& filter,
                                       Hmi::MappingVar const& values) = 0;
    // One UIntegerVar verdict per element of rows, appended to results.
    virtual Hmi::Result ApplyFilter(Hmi::TextVar const& filter, Hmi::DynVar const& names,
                                    Hmi::DynVar const& rows, Hmi::DynVar& results) = 0;
};

} // namespace Hmi::QF
