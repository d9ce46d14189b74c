// IQueryResultSink: the interface that the client activating a query
// processor offers for results. The processor calls it for read answers,
// subscription answers and non-empty subscription updates; a sink that keeps
// a result set takes its own reference.
#pragma once

#include "host/component.h"
#include "host/result.h"

namespace Hmi::QF {

class IDataSet;

class IQueryResultSink : public Hmi::IHmiUnknown {
public:
    // The answer of a request while the processor is not linked (a Read);
    // reserved is always null.
    virtual Hmi::Result OnReadResult(Hmi::Result result, IDataSet* rows,
                                     Hmi::IHmiUnknown* reserved) = 0;
    // An answer while the processor is linked (a Subscribe); reserved is always null.
    virtual Hmi::Result OnSubscribeResult(Hmi::Result result, IDataSet* rows,
                                          Hmi::IHmiUnknown* reserved) = 0;
    // A non-empty update of a subscription.
    virtual Hmi::Result OnSubscribeUpdate(Hmi::Result result, IDataSet* rows) = 0;
};

} // namespace Hmi::QF
