// IDataCacheAccess: the consumers' side of a data cache. A consumer links
// itself to receive every update, asks for an initial read of the rows the
// cache holds, and unlinks itself when done.
#pragma once

#include "host/component.h"
#include "host/result.h"

namespace Hmi::QF {

class IDataColumns;
class IQueryProcessorCallback;

class IDataCacheAccess : public Hmi::IHmiUnknown {
public:
    // Feeds a snapshot of the stored rows to callback, in key order.
    virtual Hmi::Result InitialRead(IQueryProcessorCallback* callback) = 0;
    // From now on callback receives every update.
    virtual Hmi::Result Link(IQueryProcessorCallback* callback) = 0;
    virtual Hmi::Result Unlink(IQueryProcessorCallback* callback) = 0;
    virtual Hmi::Result GetDataSetHeader(IDataColumns** columns) = 0;
};

} // namespace Hmi::QF
