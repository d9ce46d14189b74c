// The tool's IQueryResultSink: the client side of a QueryProcessor. The
// processor calls it, possibly from the data source's thread and with its
// result set lock held, so the sink only keeps each delivered result set
// (with its own reference) in a queue; the tool reads the queue on its own
// thread and turns the sets into rows of (reason, key, values).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/component.h"
#include "host/values.h"
#include "interfaces/data_columns.h"
#include "interfaces/data_set.h"
#include "interfaces/query_processor.h"
#include "interfaces/query_result_sink.h"

namespace qf {

enum class DeliveryKind { Read, Answer, Update };

struct Delivery {
    DeliveryKind kind = DeliveryKind::Read;
    Hmi::CHmiQIPtr<Hmi::QF::IDataSet> rows;
};

class ResultSink final : public Hmi::QF::IQueryResultSink {
public:
    // Made with one reference held by the returned holder.
    static Hmi::CHmiQIPtr<ResultSink> make();

    std::uint32_t AddRef() override { return ++m_count; }
    std::uint32_t Release() override;
    Hmi::Result QueryInterface(Hmi::UuidVar const& id, void** out) override;

    Hmi::Result OnReadResult(Hmi::Result result, Hmi::QF::IDataSet* rows,
                             Hmi::IHmiUnknown* reserved) override;
    Hmi::Result OnSubscribeResult(Hmi::Result result, Hmi::QF::IDataSet* rows,
                                  Hmi::IHmiUnknown* reserved) override;
    Hmi::Result OnSubscribeUpdate(Hmi::Result result, Hmi::QF::IDataSet* rows) override;

    // Every delivery received so far, oldest first; the queue is emptied.
    std::vector<Delivery> take();
    // Waits up to timeout for a delivery; true when one is queued.
    bool wait(std::chrono::milliseconds timeout);
    // Called after each delivery is queued, on the delivering thread and with
    // no lock of the sink held; it must only hand the news on (the processor
    // may hold its own locks while it delivers).
    void setListener(std::function<void()> listener);

private:
    ResultSink() = default;
    ~ResultSink() override = default;
    Hmi::Result push(DeliveryKind kind, Hmi::QF::IDataSet* rows) noexcept;

    std::atomic<std::uint32_t> m_count{0};
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<Delivery> m_queue;
    std::shared_ptr<std::function<void()> const> m_listener;
};

char const* reasonText(Hmi::QF::RowChangeReason reason);

// One entry of a delivered result set, with the row's values at the query's
// selected columns.
struct RowView {
    Hmi::QF::RowChangeReason reason;
    Hmi::CHmiQIPtr<Hmi::QF::IDataRow> row;
};

std::vector<RowView> rowsOf(Hmi::QF::IDataSet* set);

// The selected columns of a processor's query: their indexes and names.
struct Columns {
    std::vector<std::uint32_t> indexes;
    std::vector<std::string> names;
};
Columns selectedColumns(Hmi::QF::IQueryProcessor* processor);

} // namespace qf
