// A QueryProcessor as the tool uses it: made through the runtime and
// activated with the tool's result sink as its context.
#pragma once

#include <string>

#include "host/component.h"
#include "interfaces/query_processor.h"
#include "result_sink.h"

namespace qf {

class HostSession;

struct ProcessorClient {
    Hmi::CHmiQIPtr<Hmi::IHmiUnknown> component;
    Hmi::CHmiQIPtr<Hmi::QF::IQueryProcessor> processor;
    Hmi::CHmiQIPtr<ResultSink> sink = ResultSink::make();

    // Creates and activates the processor.
    Hmi::Result open(HostSession& session, std::string const& name);
    // Deactivates it (it unlinks from its cache) and lets it go.
    void close();
};

} // namespace qf
