// Where the rows that qf serve shows come from: the result model of `select`
// and `watch` (computed items, groups and live aggregates included). A read
// gives the `select --json` object; a subscription's events are the
// `watch --json` objects. The server asks only this seam, so that what the
// page and the API show is what `select` and `watch` print.
//
// Two members are added to the events for a page that keeps the rows in the
// query's order without re-reading them: an answer names its "columns", and
// each row of an event that is not a REMOVE has its "index", where it
// stands in the result once the whole event is applied. (So a client drops
// every row the event names, then inserts the others by ascending index.)
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/component.h"
#include "live_query.h"
#include "serve_http.h"

namespace qf {

class HostSession;

// The outcome of reading or subscribing a query: its code, the
// `select --json` object (for a failure: no columns, no rows), the errors
// traced while it started and, where qf itself found the fault, its reason.
struct QueryAnswer {
    Hmi::Result code = 0;
    nlohmann::ordered_json object;
    std::vector<std::string> trace;
    std::string error;
};

// One open subscription. Let go, it closes its processor (the subscription
// ends).
class ServedStream final : public serve::EventSource {
public:
    ServedStream() = default;
    ~ServedStream() override;
    ServedStream(ServedStream const&) = delete;
    ServedStream& operator=(ServedStream const&) = delete;

    std::vector<std::string> take() override;

private:
    friend class ServeSource;
    LiveQuery m_query;
};

class ServeSource {
public:
    ServeSource(HostSession& session, Hmi::IHmiUnknown* cache, unsigned language)
        : m_session(session), m_cache(cache), m_language(language) {}

    QueryAnswer read(std::string const& text);
    // A subscription whose events are announced through notify; null when
    // the query failed, with the failure in answer.
    std::unique_ptr<ServedStream> subscribe(std::string const& text, std::function<void()> notify,
                                            QueryAnswer& answer);
    // The statement as the parser renders it and its ORDER BY items; false
    // when it does not parse.
    bool render(std::string const& text, std::string& rendered, std::vector<std::string>& orderBy);

private:
    std::string nextName();
    void fail(QueryAnswer& answer);

    HostSession& m_session;
    Hmi::IHmiUnknown* m_cache;
    unsigned m_language;
    // One query at a time is started, so that the errors traced while it
    // starts are its own.
    std::mutex m_mutex;
    std::atomic<unsigned> m_count{0};
};

// One JSON object on one line (invalid UTF-8 replaced, never thrown on).
std::string jsonLine(nlohmann::ordered_json const& object);

} // namespace qf
