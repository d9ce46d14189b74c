// Where the rows that qf serve shows come from: one read of a query (the
// `select --json` object) and live subscriptions whose events are the
// `watch --json` objects. The server asks only this seam, so that what the
// page and the API show is what `select` and `watch` print.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/component.h"
#include "interfaces/query_select.h"
#include "processor_client.h"
#include "serve_http.h"

namespace qf {

class HostSession;

// The outcome of reading or subscribing a query: its code and, when that
// failed or for a read, the `select --json` object.
struct QueryAnswer {
    Hmi::Result code = 0;
    nlohmann::ordered_json object;
    std::vector<std::string> trace;
};

// One open subscription: a processor of its own; its deliveries become
// events. Let go, it deactivates the processor (the subscription ends).
//
// A delivery says which rows entered, changed or left, not where they stand
// in the result; a page that keeps the rows in the query's order needs that.
// So the subscription keeps the current rows in the query's order (compared
// by the plug-in, IQuerySelect::CompareRows) and gives each row of an event
// that is not a REMOVE an "index": its place once the event's rows before it
// are applied, in order (a row that is there already leaves its old place
// first). An answer also names the columns.
class LiveQuery final : public serve::EventSource {
public:
    LiveQuery() = default;
    ~LiveQuery() override;
    LiveQuery(LiveQuery const&) = delete;
    LiveQuery& operator=(LiveQuery const&) = delete;

    std::vector<std::string> take() override;

private:
    friend class ResultModel;
    using Row = Hmi::CHmiQIPtr<Hmi::QF::IDataRow>;
    bool before(Row const& a, Row const& b) const;
    // Applies one change; the row's new place, or -1 for a REMOVE.
    long apply(RowView const& change, std::string const& key);

    ProcessorClient m_client;
    Columns m_columns;
    Hmi::CHmiQIPtr<Hmi::IHmiUnknown> m_orderComponent;
    Hmi::CHmiQIPtr<Hmi::QF::IQuerySelect> m_order;
    std::vector<Row> m_rows;            // the result, in the query's order
    std::map<std::string, Row> m_byKey; // the same rows by their key's JSON
};

class ResultModel {
public:
    ResultModel(HostSession& session, Hmi::IHmiUnknown* cache, unsigned language)
        : m_session(session), m_cache(cache), m_language(language) {}

    QueryAnswer read(std::string const& text);
    // A subscription whose events are announced through notify; null when
    // the query failed, with the failure in answer.
    std::unique_ptr<LiveQuery> subscribe(std::string const& text, std::function<void()> notify,
                                         QueryAnswer& answer);
    // The statement as the parser renders it and its ORDER BY items; false
    // when it does not parse.
    bool render(std::string const& text, std::string& rendered, std::vector<std::string>& orderBy);

private:
    std::string nextName();
    Hmi::CHmiQIPtr<Hmi::QF::IQuerySelect> orderOf(std::string const& text,
                                                  Hmi::QF::IQueryProcessor* processor,
                                                  Hmi::CHmiQIPtr<Hmi::IHmiUnknown>& holder);

    HostSession& m_session;
    Hmi::IHmiUnknown* m_cache;
    unsigned m_language;
    // One query at a time is started, so that the errors traced while it
    // starts are its own.
    std::mutex m_mutex;
    std::atomic<unsigned> m_count{0};
};

} // namespace qf
