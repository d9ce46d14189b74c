// A client's picture of one subscription: it subscribes a query through a
// QueryProcessor and keeps the rows currently in the result, applying every
// answer and update as it arrives (ADD inserts, MODIFY replaces, REMOVE
// drops, by row key). The rows are kept in the query's ORDER BY order,
// compared by the plug-in itself (IQuerySelect::CompareRows on a copy of the
// query bound to the same header).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "interfaces/query_select.h"
#include "processor_client.h"
#include "result_sink.h"
#include "text_table.h"

namespace qf {

class HostSession;

class SubscriptionView {
public:
    SubscriptionView(std::string title, std::string query)
        : m_title(std::move(title)), m_query(std::move(query)) {}

    // Subscribes; the answer is applied by the next poll.
    Hmi::Result subscribe(HostSession& session, Hmi::IHmiUnknown* cache, std::string const& name);

    // What one delivery did.
    struct Event {
        DeliveryKind kind;
        std::vector<RowView> rows;
        std::size_t adds = 0, modifies = 0, removes = 0;
    };
    // Applies every delivery received since the last poll.
    std::vector<Event> poll();
    // Waits up to timeout for a delivery.
    bool wait(std::chrono::milliseconds timeout) { return m_client.sink->wait(timeout); }

    std::string const& title() const { return m_title; }
    std::string const& query() const { return m_query; }
    Columns const& columns() const { return m_columns; }
    std::size_t size() const { return m_rows.size(); }
    // The first limit rows as text, in result order.
    std::vector<TextRow> rows(std::size_t limit) const;
    // One row as "name=value ..." for plain output.
    std::string describe(Hmi::QF::IDataRow* row) const;

    void close();

private:
    void apply(RowView const& change);
    void sort();

    std::string m_title;
    std::string m_query;
    ProcessorClient m_client;
    Columns m_columns;
    Hmi::CHmiQIPtr<Hmi::IHmiUnknown> m_orderComponent;
    Hmi::CHmiQIPtr<Hmi::QF::IQuerySelect> m_order;
    std::vector<Hmi::CHmiQIPtr<Hmi::QF::IDataRow>> m_rows;
};

} // namespace qf
