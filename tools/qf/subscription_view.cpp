// Keeping a subscription's result current on the client side.
#include "subscription_view.h"

#include <algorithm>

#include "host_session.h"
#include "interfaces/data_columns.h"
#include "interfaces/ids.h"
#include "interfaces/query_select.h"
#include "value_json.h"

namespace qf {

// Subscribes a query and keeps its result rows current from the deliveries that arrive. subscribe
// also tries to have a second component parse the same query against the processor's header; if
// that fails the subscription still stands, but the rows are left unsorted. poll drains the sink,
// merges each change by key through apply and then lets sort restore the order. rows and describe
// read cells through m_columns, which subscribe fills.
Hmi::Result SubscriptionView::subscribe(HostSession& session, Hmi::IHmiUnknown* cache,
                                        std::string const& name) {
    Hmi::Result r = m_client.open(session, name);
    if (Hmi::failed(r))
        return r;
    r = m_client.processor->Subscribe(Hmi::TextVar(m_query), cache, 0);
    if (Hmi::failed(r))
        return r;
    m_columns = selectedColumns(m_client.processor);
    Hmi::CHmiQIPtr<Hmi::QF::IDataColumns> header;
    m_client.processor->GetDataSetHeader(&header);
    if (!Hmi::failed(session.create(Hmi::QF::CLSID_QuerySelectComponent, name + ".order",
                                    m_orderComponent)) &&
        !Hmi::failed(m_order.QueryFrom(m_orderComponent, Hmi::QF::IID_IQuerySelect))) {
        Hmi::DynVar indexes;
        if (Hmi::failed(m_order->ParseQuery(Hmi::TextVar(m_query), header, indexes)))
            m_order = nullptr;
    }
    return r;
}

std::vector<SubscriptionView::Event> SubscriptionView::poll() {
    std::vector<Event> events;
    for (auto const& d : m_client.sink->take()) {
        Event e{d.kind, rowsOf(d.rows)};
        // An answer is the whole result.
        if (d.kind != DeliveryKind::Update)
            m_rows.clear();
        // Changes are applied in delivery order, so the last one for a key wins.
        for (auto const& change : e.rows) {
            switch (change.reason) {
            case Hmi::QF::RowChangeReason::Add:
                ++e.adds;
                break;
            case Hmi::QF::RowChangeReason::Modify:
                ++e.modifies;
                break;
            case Hmi::QF::RowChangeReason::Remove:
                ++e.removes;
                break;
            }
            apply(change);
        }
        // Once per delivery, after all its changes, not once per row.
        sort();
        events.push_back(std::move(e));
    }
    return events;
}

// Keeps at most one row per key: an Add for a key already held replaces that row, and a Modify for
// an unknown key inserts it. The search is linear, so 100 changes against 10,000 rows can cost a
// million key comparisons.
void SubscriptionView::apply(RowView const& change) {
    auto const* key = change.row->GetKey();
    auto it = std::find_if(m_rows.begin(), m_rows.end(),
                           [&](auto const& r) { return *r->GetKey() == *key; });
    if (change.reason == Hmi::QF::RowChangeReason::Remove) {
        // Removing a key that is not held does nothing.
        if (it != m_rows.end())
            m_rows.erase(it);
    } else if (it != m_rows.end()) {
        *it = change.row;
    } else {
        m_rows.push_back(change.row);
    }
}

void SubscriptionView::sort() {
    if (m_order == nullptr)
        return;
    // Stable, so rows that tie in the query's order keep their places between polls.
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](auto const& a, auto const& b) {
        // Starting at 0 makes two rows count as equal if the call sets no verdict.
        std::int32_t verdict = 0;
        m_order->CompareRows(a, b, 0, verdict);
        return verdict < 0;
    });
}

std::vector<TextRow> SubscriptionView::rows(std::size_t limit) const {
    std::vector<TextRow> out;
    for (std::size_t i = 0; i < m_rows.size() && i < limit; ++i) {
        TextRow cells;
        for (auto c : m_columns.indexes)
            cells.push_back(plainText(m_rows[i]->GetColumnValue(c)));
        out.push_back(std::move(cells));
    }
    return out;
}

std::string SubscriptionView::describe(Hmi::QF::IDataRow* row) const {
    std::string out;
    for (std::size_t i = 0; i < m_columns.indexes.size(); ++i)
        out += (i ? " " : "") + m_columns.names[i] + "=" +
               plainText(row->GetColumnValue(m_columns.indexes[i]));
    return out;
}

void SubscriptionView::close() {
    m_client.close();
    // m_columns stays, so columns() still answers after closing.
    m_order = nullptr;
    m_orderComponent = nullptr;
    m_rows.clear();
}

} // namespace qf
