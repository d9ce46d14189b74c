// One statement run for a client of the tool: its plan is read against the
// cache's header, a QueryProcessor is asked for what the plan needs (a Read
// or a Subscribe), and each delivery is applied to the statement's result
// model on the caller's thread. select, watch and the shell use it; a server
// would too.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "processor_client.h"
#include "query_plan.h"
#include "result_model.h"

namespace qf {

class HostSession;

class LiveQuery {
public:
    // Starts the statement on the cache; name is the processor's instance
    // name. A failure code with, where qf itself found the fault, its reason
    // in error (otherwise the plug-in's traces tell it).
    Hmi::Result start(HostSession& session, Hmi::IHmiUnknown* cache, std::string const& text,
                      bool subscribe, unsigned language, std::string const& name,
                      std::string& error);

    // One delivery as the model saw it.
    struct Update {
        DeliveryKind kind = DeliveryKind::Read;
        std::vector<ResultRow> rows;
    };
    // Applies every delivery received since the last poll; afterEach, when
    // given, sees each one while the model is as that delivery left it.
    std::vector<Update> poll(std::function<void(Update const&)> const& afterEach = {});
    // Called on the delivering thread whenever a delivery is queued (see
    // ResultSink::setListener); set before start.
    void setListener(std::function<void()> listener) {
        m_client.sink->setListener(std::move(listener));
    }
    bool wait(std::chrono::milliseconds timeout) { return m_client.sink->wait(timeout); }

    ResultModel const& model() const { return m_model; }
    // Notes for standard error: the plan's, then failed evaluations.
    std::vector<std::string> takeNotes();
    void close();

private:
    HostSession* m_session = nullptr;
    ProcessorClient m_client;
    ResultModel m_model;
    std::vector<std::string> m_notes;
    bool m_open = false;
};

// A maker of QuerySelectComponents of the session.
SelectMaker selectMaker(HostSession& session);

} // namespace qf
