// The rows of qf serve, read and subscribed as `select` and `watch` do.
#include "serve_model.h"

#include <algorithm>

#include "host_session.h"
#include "interfaces/data_columns.h"
#include "interfaces/ids.h"
#include "interfaces/query_select.h"
#include "result_json.h"
#include "value_json.h"

namespace qf {

LiveQuery::~LiveQuery() {
    m_client.close();
}

std::vector<std::string> LiveQuery::take() {
    std::vector<std::string> events;
    for (auto const& d : m_client.sink->take()) {
        auto object = eventObject(d, m_columns);
        // An answer is the whole result.
        if (d.kind != DeliveryKind::Update) {
            m_rows.clear();
            m_byKey.clear();
            // The page heads its table with them (the rows carry values only).
            object["columns"] = m_columns.names;
        }
        auto& rows = object["rows"];
        auto const changes = rowsOf(d.rows);
        for (std::size_t i = 0; i < changes.size() && i < rows.size(); ++i) {
            long const index = apply(changes[i], jsonLine(rows[i]["key"]));
            if (index >= 0)
                rows[i]["index"] = index;
        }
        events.push_back(jsonLine(object));
    }
    return events;
}

bool LiveQuery::before(Row const& a, Row const& b) const {
    std::int32_t verdict = 0;
    return m_order != nullptr && !Hmi::failed(m_order->CompareRows(a, b, 0, verdict)) &&
           verdict < 0;
}

long LiveQuery::apply(RowView const& change, std::string const& key) {
    auto const known = m_byKey.find(key);
    if (known != m_byKey.end()) {
        // Its old place lies among the rows that compare equal to it.
        auto const old = known->second;
        auto it = std::lower_bound(m_rows.begin(), m_rows.end(), old,
                                   [&](Row const& a, Row const& b) { return before(a, b); });
        while (it != m_rows.end() && it->get() != old.get())
            ++it;
        // Should the row have changed in place, it is looked for everywhere.
        if (it == m_rows.end())
            it = std::find_if(m_rows.begin(), m_rows.end(),
                              [&](Row const& r) { return r.get() == old.get(); });
        if (it != m_rows.end())
            m_rows.erase(it);
        m_byKey.erase(known);
    }
    if (change.reason == Hmi::QF::RowChangeReason::Remove)
        return -1;
    // After the rows that compare equal: without ORDER BY, rows keep the
    // order in which they came.
    auto const at = std::upper_bound(m_rows.begin(), m_rows.end(), change.row,
                                     [&](Row const& a, Row const& b) { return before(a, b); });
    long const index = at - m_rows.begin();
    m_rows.insert(at, change.row);
    m_byKey.emplace(key, change.row);
    return index;
}

Hmi::CHmiQIPtr<Hmi::QF::IQuerySelect>
ResultModel::orderOf(std::string const& text, Hmi::QF::IQueryProcessor* processor,
                     Hmi::CHmiQIPtr<Hmi::IHmiUnknown>& holder) {
    // A copy of the query bound to the subscription's own header compares
    // rows as the processor orders them.
    Hmi::CHmiQIPtr<Hmi::QF::IDataColumns> header;
    processor->GetDataSetHeader(&header);
    Hmi::CHmiQIPtr<Hmi::QF::IQuerySelect> order;
    Hmi::DynVar indexes;
    if (Hmi::failed(m_session.create(Hmi::QF::CLSID_QuerySelectComponent, nextName(), holder)) ||
        Hmi::failed(order.QueryFrom(holder, Hmi::QF::IID_IQuerySelect)) ||
        Hmi::failed(order->ParseQuery(Hmi::TextVar(text), header, indexes)))
        return nullptr;
    return order;
}

std::string ResultModel::nextName() {
    return "qf.serve." + std::to_string(++m_count);
}

QueryAnswer ResultModel::read(std::string const& text) {
    std::lock_guard lock(m_mutex);
    ReadResult const result = readQuery(m_session, m_cache, text, m_language, nextName());
    QueryAnswer answer;
    answer.code = result.code;
    answer.trace = m_session.takeErrors();
    answer.object = selectObject(result, answer.trace);
    return answer;
}

std::unique_ptr<LiveQuery>
ResultModel::subscribe(std::string const& text, std::function<void()> notify, QueryAnswer& answer) {
    auto live = std::make_unique<LiveQuery>();
    live->m_client.sink->setListener(std::move(notify));
    std::lock_guard lock(m_mutex);
    auto& client = live->m_client;
    answer.code = client.open(m_session, nextName());
    if (!Hmi::failed(answer.code))
        answer.code = client.processor->Subscribe(Hmi::TextVar(text), m_cache, m_language);
    live->m_columns = selectedColumns(client.processor);
    if (!Hmi::failed(answer.code))
        live->m_order = orderOf(text, client.processor, live->m_orderComponent);
    answer.trace = m_session.takeErrors();
    if (!Hmi::failed(answer.code))
        return live;
    answer.object = selectObject(ReadResult{answer.code, {}, {}}, answer.trace);
    return nullptr;
}

bool ResultModel::render(std::string const& text, std::string& rendered,
                         std::vector<std::string>& orderBy) {
    std::lock_guard lock(m_mutex);
    Hmi::CHmiQIPtr<Hmi::IHmiUnknown> holder;
    Hmi::CHmiQIPtr<Hmi::QF::IQuerySelect> select;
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
    rendered = query.view();
    orderBy.clear();
    for (auto const& item : items)
        orderBy.push_back(item.toString().toStdString());
    return true;
}

} // namespace qf
