// Running a statement through the plan, the processor and the model. The
// plan's own parses are muted: a statement that does not parse is parsed
// again by the processor, whose traces are the ones the user sees.
#include "live_query.h"

#include "host_session.h"
#include "interfaces/data_cache_access.h"
#include "interfaces/ids.h"

namespace qf {

// The returned function keeps a reference to session, so session must outlive it and the model
// that receives it. It returns a null holder when the component cannot be created.
SelectMaker selectMaker(HostSession& session) {
    return [&session]() {
        Hmi::CHmiQIPtr<Hmi::IHmiUnknown> component;
        Hmi::CHmiQIPtr<Hmi::QF::IQuerySelect> select;
        if (!Hmi::failed(
                session.create(Hmi::QF::CLSID_QuerySelectComponent, "qf.compute", component)))
            select.QueryFrom(component, Hmi::QF::IID_IQuerySelect);
        return select;
    };
}

// Plans the text, opens the client, runs the processor's query and then opens the model, stopping
// at the first failure.
Hmi::Result LiveQuery::start(HostSession& session, Hmi::IHmiUnknown* cache, std::string const& text,
                             bool subscribe, unsigned language, std::string const& name,
                             std::string& error) {
    m_session = &session;
    Hmi::CHmiQIPtr<Hmi::QF::IDataCacheAccess> access;
    // Stays null when there is no cache or it lacks the access interface; the plan is then built
    // without a header.
    Hmi::CHmiQIPtr<Hmi::QF::IDataColumns> header;
    if (cache != nullptr && !Hmi::failed(access.QueryFrom(cache, Hmi::QF::IID_IDataCacheAccess)))
        access->GetDataSetHeader(&header);
    SelectMaker const make = selectMaker(session);
    QueryPlan plan;
    session.setMuted(true);
    Hmi::Result r = buildQueryPlan(make, text, header, plan, error);
    session.setMuted(false);
    // Copied before the result is checked, so takeNotes can report them even when planning failed.
    m_notes = plan.notes;
    if (Hmi::failed(r))
        return r;
    r = m_client.open(session, name);
    // Set before the check, so close() also closes a client whose open failed.
    m_open = true;
    if (Hmi::failed(r))
        return r;
    Hmi::TextVar const query(plan.processorQuery);
    r = subscribe ? m_client.processor->Subscribe(query, cache, language)
                  : m_client.processor->Read(query, cache, language);
    if (Hmi::failed(r))
        return r;
    // The model comes last because its columns are read from the processor after the query has
    // run. The plan can be moved now, as its query and notes were already taken.
    session.setMuted(true);
    r = m_model.open(std::move(plan), selectedColumns(m_client.processor), make, error);
    session.setMuted(false);
    return r;
}

std::vector<LiveQuery::Update>
LiveQuery::poll(std::function<void(Update const&)> const& afterEach) {
    std::vector<Update> out;
    auto deliveries = m_client.sink->take();
    if (deliveries.empty())
        return out;
    // Failed evaluations become NULLs and a note, not a trace per row.
    m_session->setMuted(true);
    for (auto const& d : deliveries) {
        // Any kind but Update passes true here. The callback runs before the next delivery is
        // applied, so it sees the model as of this one.
        out.push_back({d.kind, m_model.apply(d.rows, d.kind != DeliveryKind::Update)});
        if (afterEach)
            afterEach(out.back());
    }
    m_session->setMuted(false);
    return out;
}

std::vector<std::string> LiveQuery::takeNotes() {
    std::vector<std::string> notes = std::move(m_notes);
    // A moved-from vector has no guaranteed content; clearing it keeps notes from being reported
    // twice.
    m_notes.clear();
    for (auto& n : m_model.takeNotes())
        notes.push_back(std::move(n));
    return notes;
}

void LiveQuery::close() {
    if (m_open)
        m_client.close();
    m_open = false;
}

} // namespace qf
