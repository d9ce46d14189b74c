// Making and ending the tool's query processors.
#include "processor_client.h"

#include "host_session.h"
#include "interfaces/ids.h"

namespace qf {

Hmi::Result ProcessorClient::open(HostSession& session, std::string const& name) {
    Hmi::Result r = session.create(Hmi::QF::CLSID_QueryProcessor, name, component);
    if (Hmi::failed(r))
        return r;
    r = processor.QueryFrom(component, Hmi::QF::IID_IQueryProcessor);
    if (Hmi::failed(r))
        return r;
    // Activation needs the IHmiComponent view of the object; without that view the open fails. The
    // sink given here is the context the processor runs with.
    Hmi::CHmiQIPtr<Hmi::IHmiComponent> c(component, Hmi::IID_IHmiComponent);
    return c == nullptr ? Hmi::RESULT_NO_INTERFACE : c->Activate(sink.get());
}

void ProcessorClient::close() {
    // Deactivation has to come first, while component still holds the processor. The sink is kept.
    Hmi::CHmiQIPtr<Hmi::IHmiComponent> c(component, Hmi::IID_IHmiComponent);
    if (c != nullptr)
        c->Deactivate();
    processor = nullptr;
    component = nullptr;
}

} // namespace qf
