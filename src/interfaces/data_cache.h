// IDataCache: the data cache component's own interface. It has one operation,
// which does nothing; consumers use IDataCacheAccess, data sources
// IDataCacheCallback.
#pragma once

#include "host/component.h"
#include "host/result.h"

namespace Hmi::QF {

class IDataCache : public Hmi::IHmiUnknown {
public:
    // Does nothing; returns 0.
    virtual Hmi::Result Reserved() = 0;
};

} // namespace Hmi::QF
