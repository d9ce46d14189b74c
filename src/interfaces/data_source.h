// IDataSource: the interface by which a data cache recognises the component
// that feeds it. The cache calls none of its operations; it uses the source as
// a component only (IHmiComponent: Activate with the cache's
// IDataCacheCallback, Deactivate).
#pragma once

#include "host/component.h"

namespace Hmi::QF {

class IDataSource : public Hmi::IHmiUnknown {};

} // namespace Hmi::QF
