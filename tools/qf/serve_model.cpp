// The rows of qf serve, read and subscribed through the result model as
// `select` and `watch` do.
#include "serve_model.h"

#include "host_session.h"
#include "interfaces/ids.h"
#include "interfaces/query_select.h"
#include "result_output.h"
#include "value_json.h"

namespace qf {

namespace {

// Queries are started one at a time under the mutex of ServeSource, run through a LiveQuery and
// turned into JSON. A read starts, polls and closes its query in one call; a subscription stays
// open in a ServedStream, whose take later turns deliveries into event lines. This function builds
// the object of a read and, through fail, that of a failed read or subscription: a null model
// gives the same members with columns and rows as empty arrays.
nlohmann::ordered_json selectObject(Hmi::Result code, ResultModel const* model,
                                    std::vector<std::string> const& trace) {
    nlohmann::ordered_json o;
    o["code"] = codeText(code);
    o["columns"] = model != nullptr ? model->columns() : std::vector<std::string>();
    o["rows"] = model != nullptr ? rowsJson(model->rows(), model->grouped())
                                 : nlohmann::ordered_json::array();
    o["trace"] = trace;
    return o;
}

} // namespace

std::string jsonLine(nlohmann::ordered_json const& object) {
    // An indent of -1 prints without line breaks, and a line feed inside a string is escaped, so
    // the result fits the one line that EventSource::take promises.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ServedStream::~ServedStream() {
    m_query.close();
}

std::vector<std::string> ServedStream::take() {
    std::vector<std::string> events;
    auto const& model = m_query.model();
    m_query.poll([&](LiveQuery::Update const& u) {
        // Whatever is not an Update counts as an answer and goes out even without rows, since the
        // page must then empty its table.
        bool const answer = u.kind != DeliveryKind::Update;
        // As watch does: an update that changed nothing shown is left out.
        if (!answer && u.rows.empty())
            return;
        nlohmann::ordered_json o;
        o["event"] = answer ? "answer" : "update";
        o["rows"] = rowsJson(u.rows, model.grouped());
        // Relies on rowsJson giving one element per row in the order of u.rows. A row without a
        // position gets no index, and the page puts it last.
        for (std::size_t i = 0; i < u.rows.size(); ++i)
            if (u.rows[i].reason != Hmi::QF::RowChangeReason::Remove)
                if (auto at = model.position(u.rows[i]))
                    o["rows"][i]["index"] = *at;
        if (answer)
            o["columns"] = model.columns();
        events.push_back(jsonLine(o));
    });
    m_query.takeNotes(); // failed evaluations show as NULLs
    return events;
}

std::string ServeSource::nextName() {
    return "qf.serve." + std::to_string(++m_count);
}

void ServeSource::fail(QueryAnswer& answer) {
    // The code and trace must be filled in before this call; answer.error is left as it is.
    answer.object = selectObject(answer.code, nullptr, answer.trace);
}

QueryAnswer ServeSource::read(std::string const& text) {
    std::lock_guard lock(m_mutex);
    QueryAnswer answer;
    LiveQuery query;
    answer.code =
        query.start(m_session, m_cache, text, false, m_language, nextName(), answer.error);
    query.poll();
    query.takeNotes();
    query.close();
    answer.trace = m_session.takeErrors();
    if (Hmi::failed(answer.code) || !answer.error.empty())
        fail(answer);
    else
        answer.object = selectObject(answer.code, &query.model(), answer.trace);
    return answer;
}

std::unique_ptr<ServedStream>
ServeSource::subscribe(std::string const& text, std::function<void()> notify, QueryAnswer& answer) {
    auto stream = std::make_unique<ServedStream>();
    // Set before start, so that the listener is in place for a delivery made while the query
    // starts.
    stream->m_query.setListener(std::move(notify));
    std::lock_guard lock(m_mutex);
    answer.code =
        stream->m_query.start(m_session, m_cache, text, true, m_language, nextName(), answer.error);
    answer.trace = m_session.takeErrors();
    if (!Hmi::failed(answer.code) && answer.error.empty())
        return stream;
    fail(answer);
    return nullptr;
}

bool ServeSource::render(std::string const& text, std::string& rendered,
                         std::vector<std::string>& orderBy) {
    std::lock_guard lock(m_mutex);
    Hmi::CHmiQIPtr<Hmi::IHmiUnknown> holder;
    Hmi::CHmiQIPtr<Hmi::QF::IQuerySelect> select;
    // The chain stops at the first failure, so Parse is not reached with select still null.
    bool ok =
        !Hmi::failed(m_session.create(Hmi::QF::CLSID_QuerySelectComponent, nextName(), holder)) &&
        !Hmi::failed(select.QueryFrom(holder, Hmi::QF::IID_IQuerySelect)) &&
        !Hmi::failed(select->Parse(Hmi::TextVar(text), nullptr));
    Hmi::TextVar query;
    Hmi::DynVar items;
    ok = ok && !Hmi::failed(select->GetQueryString(query, false, false)) &&
         !Hmi::failed(select->GetOrderBy(items, false));
    m_session.takeErrors(); // the read that follows reports the query's own errors
    if (!ok)
        return false;
    // The outputs are written only on success; when false is returned they keep what the caller
    // had in them.
    rendered = query.view();
    orderBy.clear();
    for (auto const& item : items)
        orderBy.push_back(item.toString().toStdString());
    return true;
}

} // namespace qf
