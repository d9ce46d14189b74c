// The cache-and-client harness of the processor and reliability tests and of
// the fuzz targets: a real DataCache with integer columns and keys, fed
// directly through its data source interface; query processors activated by a
// sink that rebuilds the rows a client sees from the answers and updates it
// gets (and may record every delivery, or keep every set); a fresh read to
// compare them with; cache accesses that forward to a real cache, for doubles
// that replace one call or run test work at chosen moments of an initial read;
// and a thread that plays the data source's own.
// No test framework is used here, so that the fuzz targets can use it too.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data_cache/data_cache.h"
#include "host/component.h"
#include "host/values.h"
#include "interfaces/data_cache_access.h"
#include "interfaces/data_cache_callback.h"
#include "interfaces/data_columns.h"
#include "interfaces/data_row.h"
#include "interfaces/data_set.h"
#include "interfaces/ids.h"
#include "interfaces/query_processor.h"
#include "interfaces/query_processor_callback.h"
#include "interfaces/query_result_sink.h"
#include "processor/query_processor.h"
#include "qftest/counted.h"
#include "qftest/names.h"
#include "qftest/rows.h"

namespace qftest {

// One delivered pair, with the row kept alive.
struct Pair {
    CHmiQIPtr<IDataRow> row;
    RowChangeReason reason;
    std::int64_t key() const { return keyOf(row.get()); }
};

enum class Kind { Read, Answer, Update };

struct Delivery {
    Kind kind;
    std::vector<Pair> pairs;
    std::vector<std::int64_t> keys() const;
    std::vector<std::pair<std::int64_t, RowChangeReason>> entries() const;
};

// Applies recorded deliveries as a client does: an answer replaces
// everything, then each pair is applied; the client keeps the given columns.
void applyDeliveries(Rows& rows, std::vector<Delivery> const& deliveries,
                     std::vector<std::uint32_t> const& columns);

// The client's sink. It applies what it gets as a client does, keeping the
// first columns of each row: an answer replaces every row, then each pair is
// applied. On request it also records every delivery in order (with its rows
// kept alive) and keeps a reference to every set, as a sink that stores
// results does.
class ClientSink final : public Counted<IQueryResultSink> {
public:
    ClientSink(std::uint32_t columns, bool keepSets) : m_columns(columns), m_keep(keepSets) {}

    Result QueryInterface(Hmi::UuidVar const& id, void** out) override {
        return serveOnly(static_cast<IQueryResultSink*>(this), Hmi::QF::IID_IQueryResultSink, id,
                         out);
    }
    Result OnReadResult(Result, IDataSet* rows, Hmi::IHmiUnknown*) override {
        deliver(Kind::Read, rows);
        return 0;
    }
    Result OnSubscribeResult(Result, IDataSet* rows, Hmi::IHmiUnknown*) override {
        deliver(Kind::Answer, rows);
        return 0;
    }
    Result OnSubscribeUpdate(Result, IDataSet* rows) override {
        deliver(Kind::Update, rows);
        return 0;
    }

    // The rebuilt rows and what arrived.
    Rows rows() const;
    std::uint64_t answers() const { return m_answers; }
    std::uint64_t updates() const { return m_updates; }
    // Deliveries that break the rules: a missing set or an empty update.
    std::uint64_t anomalies() const { return m_empty; }
    // Changes for rows the client does not have: a Modify or Remove of an
    // absent row. They happen when an update that was held back during a
    // request is delivered after the answer whose snapshot already holds its
    // changes; applying them as upsert and delete keeps the rows right.
    std::uint64_t replays() const { return m_modifyUnknown + m_removeUnknown; }
    std::string anomalyText() const;

    // The recorded deliveries, in order.
    void recordDeliveries(bool record) { m_record = record; }
    std::vector<Delivery> deliveries() const;
    std::vector<Kind> kinds() const;
    void clear();

    void keepSets(bool keep) { m_keep = keep; }
    std::vector<CHmiQIPtr<IDataSet>> keptSets() const;

private:
    void deliver(Kind kind, IDataSet* rows);
    // Counts a delivery; an answer also drops every row.
    void count(Kind kind, IDataSet& rows);
    void applyPair(IDataRow* row, RowChangeReason reason);

    std::uint32_t const m_columns;
    std::atomic<bool> m_keep;
    std::atomic<bool> m_record{false};
    mutable std::mutex m_lock;
    Rows m_rows;
    std::vector<Delivery> m_deliveries;
    std::vector<CHmiQIPtr<IDataSet>> m_kept;
    std::atomic<std::uint64_t> m_answers{0};
    std::atomic<std::uint64_t> m_updates{0};
    std::atomic<std::uint64_t> m_modifyUnknown{0};
    std::atomic<std::uint64_t> m_removeUnknown{0};
    std::atomic<std::uint64_t> m_empty{0};
};

// A data cache with integer columns and integer keys, fed directly. Without
// withHeader the data source has not created the header yet.
class Cache {
public:
    Cache() : Cache(std::vector<std::string>{"a", "b", "c"}) {}
    explicit Cache(std::vector<std::string> const& columns, bool withHeader = true);

    // Creates the header with the cache's columns.
    void createHeader();
    std::uint32_t columnCount() const { return static_cast<std::uint32_t>(m_columns.size()); }

    // Adds or replaces the row under key, setting its first columns from
    // cells; returns the first failure code.
    Result put(std::int64_t key, Cells const& cells);
    Result remove(std::int64_t key) { return feed->RemoveRow(Hmi::LongVar(key)); }

    std::size_t consumerCount() const { return impl->ConsumerCount(); }

    CHmiQIPtr<Hmi::IHmiUnknown> unknown;
    CHmiQIPtr<IDataCacheCallback> feed;
    CHmiQIPtr<IDataCacheAccess> access;
    Hmi::QF::DataCache* impl = nullptr;

private:
    std::vector<std::string> m_columns;
};

// A query processor with a ClientSink that keeps the first columns of each
// row; activated by that sink unless told otherwise.
class Client {
public:
    explicit Client(std::uint32_t columns = 3, bool keepSets = false, bool activated = true);
    ~Client();
    Client(Client const&) = delete;
    Client& operator=(Client const&) = delete;

    Result activate(Hmi::IHmiUnknown* context) { return component->Activate(context); }
    Result read(Cache& cache, std::string const& query, std::uint32_t language = 0);
    Result subscribe(Cache& cache, std::string const& query, std::uint32_t language = 0);
    // The selected column indexes of the query in use, as GetColumns gives them.
    std::vector<std::uint32_t> columns();

    Hmi::QF::QueryProcessor* impl = nullptr;
    CHmiQIPtr<Hmi::IHmiComponent> component;
    CHmiQIPtr<IQueryProcessor> processor;
    CHmiQIPtr<IQueryProcessorCallback> callback;
    CHmiQIPtr<ClientSink> sink;
};

// The selected columns of query's result in the cache now, read by a new processor.
Rows freshRead(Cache& cache, std::string const& query, Result* result = nullptr);

// A cache access that forwards to a real cache; a double derived from it
// replaces InitialRead. Extra: further interfaces the double implements, which
// QueryInterface does not serve.
template <class... Extra> class ForwardingAccess : public Counted<IDataCacheAccess, Extra...> {
public:
    explicit ForwardingAccess(IDataCacheAccess* target) : m_target(target) {}

    Result QueryInterface(Hmi::UuidVar const& id, void** out) override {
        return serveOnly(static_cast<IDataCacheAccess*>(this), Hmi::QF::IID_IDataCacheAccess, id,
                         out);
    }
    Result Link(IQueryProcessorCallback* cb) override { return m_target->Link(cb); }
    Result Unlink(IQueryProcessorCallback* cb) override { return m_target->Unlink(cb); }
    Result GetDataSetHeader(IDataColumns** out) override { return m_target->GetDataSetHeader(out); }

protected:
    IDataCacheAccess* target() const { return m_target.get(); }

private:
    CHmiQIPtr<IDataCacheAccess> m_target;
};

// A cache access that forwards to a real cache and takes the initial read's
// callbacks itself, passing each on to the client that asked: test work runs
// just before the read, and just before and right after the client prepares
// the answer's context. An empty hook does nothing.
class RelayingAccess final : public ForwardingAccess<IQueryProcessorCallback> {
public:
    RelayingAccess(IDataCacheAccess* target, std::function<void()> beforeRead,
                   std::function<void()> beforePrepare, std::function<void()> afterPrepare)
        : ForwardingAccess(target), m_beforeRead(std::move(beforeRead)),
          m_beforePrepare(std::move(beforePrepare)), m_afterPrepare(std::move(afterPrepare)) {}

    Result InitialRead(IQueryProcessorCallback* client) override;
    std::uint32_t PrepareAnswer() override;
    std::uint32_t PrepareUpdate() override { return m_client->PrepareUpdate(); }
    std::int32_t Evaluate(IDataRow* oldRow, IDataRow* newRow, ChangedColumns const* changed,
                          std::uint32_t context) override {
        return m_client->Evaluate(oldRow, newRow, changed, context);
    }
    Result Send(std::uint32_t context) override { return m_client->Send(context); }
    Result RequestDetach() override { return m_client->RequestDetach(); }

private:
    IQueryProcessorCallback* m_client = nullptr;
    std::function<void()> m_beforeRead;
    std::function<void()> m_beforePrepare;
    std::function<void()> m_afterPrepare;
};

// A thread that runs posted work in order: the data source's own thread.
class SourceThread {
public:
    SourceThread() : m_thread([this] { loop(); }) {}
    ~SourceThread();
    SourceThread(SourceThread const&) = delete;
    SourceThread& operator=(SourceThread const&) = delete;

    void post(std::function<void()> work);
    // Runs work on the source thread and waits for it.
    void run(std::function<void()> work) {
        post(std::move(work));
        drain();
    }
    // Waits until everything posted so far has run.
    void drain();

private:
    void loop();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_work;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace qftest
