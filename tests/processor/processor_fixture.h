// Test scaffolding for the query processor: a real DataCache fed by a test
// data source (on the test's thread or on a source thread of its own), a sink
// that records every delivery, a client model that applies deliveries to its
// own map of rows, and an interposing cache access that runs data source work
// at chosen moments of an initial read.
#pragma once

#include <gtest/gtest.h>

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
#include "host/trace.h"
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
#include "support/counted_double.h"

namespace qftest {

using Hmi::CHmiQIPtr;
using Hmi::Result;
using Hmi::QF::ChangedColumns;
using Hmi::QF::IDataCacheAccess;
using Hmi::QF::IDataCacheCallback;
using Hmi::QF::IDataColumns;
using Hmi::QF::IDataRow;
using Hmi::QF::IDataSet;
using Hmi::QF::IQueryProcessor;
using Hmi::QF::IQueryProcessorCallback;
using Hmi::QF::IQueryResultSink;
using Hmi::QF::RowChangeReason;

// A column value in tests: an integer or NULL.
using Cell = std::optional<std::int64_t>;
using Cells = std::vector<Cell>;

inline std::int64_t keyOf(IDataRow* row) {
    auto const* key = row->GetKey()->as<Hmi::LongVar>();
    return key != nullptr ? key->value() : -1;
}

inline Cell cellOf(IDataRow* row, std::uint32_t column) {
    Hmi::Variable const* value = row->GetColumnValue(column);
    if (value == nullptr) {
        return std::nullopt;
    }
    auto const* number = value->as<Hmi::LongVar>();
    return number != nullptr ? Cell(number->value()) : std::nullopt;
}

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
    std::vector<std::int64_t> keys() const {
        std::vector<std::int64_t> out;
        for (auto const& p : pairs) {
            out.push_back(p.key());
        }
        return out;
    }
    std::vector<std::pair<std::int64_t, RowChangeReason>> entries() const {
        std::vector<std::pair<std::int64_t, RowChangeReason>> out;
        for (auto const& p : pairs) {
            out.emplace_back(p.key(), p.reason);
        }
        return out;
    }
};

// The client's sink: records every delivery in order. Optionally keeps a
// reference to each delivered set, as a sink that stores results does.
class RecordingSink final : public cachetest::Counted<IQueryResultSink> {
public:
    Result QueryInterface(Hmi::UuidVar const& id, void** out) override {
        return cachetest::serveOnly(static_cast<IQueryResultSink*>(this),
                                    Hmi::QF::IID_IQueryResultSink, id, out);
    }

    Result OnReadResult(Result, IDataSet* rows, Hmi::IHmiUnknown*) override {
        record(Kind::Read, rows);
        return 0;
    }
    Result OnSubscribeResult(Result, IDataSet* rows, Hmi::IHmiUnknown*) override {
        record(Kind::Answer, rows);
        return 0;
    }
    Result OnSubscribeUpdate(Result, IDataSet* rows) override {
        record(Kind::Update, rows);
        return 0;
    }

    std::vector<Delivery> deliveries() const {
        std::lock_guard lock(m_lock);
        return m_deliveries;
    }
    std::vector<Kind> kinds() const {
        std::vector<Kind> out;
        for (auto const& d : deliveries()) {
            out.push_back(d.kind);
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(m_lock);
        m_deliveries.clear();
    }
    void keepSets(bool keep) { m_keep = keep; }
    std::vector<CHmiQIPtr<IDataSet>> keptSets() const {
        std::lock_guard lock(m_lock);
        return m_kept;
    }

private:
    void record(Kind kind, IDataSet* rows) {
        Delivery d{kind, {}};
        auto it = rows->Begin();
        auto const end = rows->End();
        while (!it.IsEqual(end)) {
            d.pairs.push_back(
                {CHmiQIPtr<IDataRow>(it.Current()->first.get()), it.Current()->second});
            it.Next();
        }
        std::lock_guard lock(m_lock);
        m_deliveries.push_back(std::move(d));
        if (m_keep) {
            m_kept.emplace_back(rows);
        }
    }

    mutable std::mutex m_lock;
    std::vector<Delivery> m_deliveries;
    std::vector<CHmiQIPtr<IDataSet>> m_kept;
    bool m_keep = false;
};

// A cache access that forwards to a real cache; a double derived from it
// replaces InitialRead. Extra: further interfaces the double implements, which
// QueryInterface does not serve.
template <class... Extra>
class ForwardingAccess : public cachetest::Counted<IDataCacheAccess, Extra...> {
public:
    explicit ForwardingAccess(IDataCacheAccess* target) : m_target(target) {}

    Result QueryInterface(Hmi::UuidVar const& id, void** out) override {
        return cachetest::serveOnly(static_cast<IDataCacheAccess*>(this),
                                    Hmi::QF::IID_IDataCacheAccess, id, out);
    }
    Result Link(IQueryProcessorCallback* cb) override { return m_target->Link(cb); }
    Result Unlink(IQueryProcessorCallback* cb) override { return m_target->Unlink(cb); }
    Result GetDataSetHeader(IDataColumns** out) override { return m_target->GetDataSetHeader(out); }

protected:
    IDataCacheAccess* target() const { return m_target.get(); }

private:
    CHmiQIPtr<IDataCacheAccess> m_target;
};

// A thread that runs posted work in order: the data source's own thread.
class SourceThread {
public:
    SourceThread() : m_thread([this] { loop(); }) {}
    ~SourceThread() {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    SourceThread(SourceThread const&) = delete;
    SourceThread& operator=(SourceThread const&) = delete;

    void post(std::function<void()> work) {
        {
            std::lock_guard lock(m_lock);
            m_work.push_back(std::move(work));
        }
        m_wake.notify_all();
    }
    // Runs work on the source thread and waits for it.
    void run(std::function<void()> work) {
        post(std::move(work));
        drain();
    }
    // Waits until everything posted so far has run.
    void drain() {
        std::unique_lock lock(m_lock);
        m_idle.wait(lock, [this] { return m_work.empty() && !m_busy; });
    }

private:
    void loop() {
        std::unique_lock lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_work.empty(); });
            if (m_work.empty()) {
                return;
            }
            auto work = std::move(m_work.front());
            m_work.pop_front();
            m_busy = true;
            lock.unlock();
            work();
            lock.lock();
            m_busy = false;
            m_idle.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_work;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

// A data cache and the data source's side of it. Columns hold integers; the
// key is an integer too.
class TestCache {
public:
    TestCache() : TestCache(std::vector<std::string>{"a", "b", "c"}) {}
    explicit TestCache(std::vector<std::string> const& columns, bool withHeader = true) {
        auto* cache = new Hmi::QF::DataCache(Hmi::TextVar("cache"));
        unknown.QueryFrom(static_cast<Hmi::IHmiComponent*>(cache), Hmi::IID_IHmiUnknown);
        feed.QueryFrom(unknown.get(), Hmi::QF::IID_IDataCacheCallback);
        access.QueryFrom(unknown.get(), Hmi::QF::IID_IDataCacheAccess);
        impl = cache;
        m_columns = columns;
        if (withHeader) {
            createHeader();
        }
    }

    void createHeader() {
        CHmiQIPtr<IDataColumns> header;
        feed->CreateDataSetHeader(std::uint32_t(m_columns.size()), &header);
        for (std::uint32_t i = 0; i < m_columns.size(); ++i) {
            header->SetColumnValue(i, Hmi::TextVar(m_columns[i].c_str()), i + 1, 0);
        }
    }

    // Data source operations: one batch is start, puts and removes, end.
    void start() { ASSERT_EQ(feed->StartUpdate(), 0u); }
    void end() { ASSERT_EQ(feed->EndUpdate(), 0u); }
    // Adds or replaces the row with this key; the cells are the column values.
    void put(std::int64_t key, Cells const& cells) {
        Hmi::LongVar const k(key);
        CHmiQIPtr<IDataRow> row;
        Result const r =
            feed->HasRow(k) ? feed->GetDataRowClone(k, &row) : feed->GetEmptyDataRow(k, &row);
        ASSERT_EQ(r, 0u);
        for (std::uint32_t i = 0; i < cells.size(); ++i) {
            if (cells[i]) {
                row->ClearColumnValue(i);
                row->SetColumnValue(i, Hmi::LongVar(*cells[i]));
            } else {
                row->ClearColumnValue(i);
            }
        }
        ASSERT_EQ(feed->AddRow(row.get()), 0u);
    }
    void remove(std::int64_t key) { ASSERT_EQ(feed->RemoveRow(Hmi::LongVar(key)), 0u); }
    // One whole batch.
    void batch(std::function<void()> const& changes) {
        start();
        changes();
        end();
    }

    std::size_t consumerCount() const { return impl->ConsumerCount(); }

    CHmiQIPtr<Hmi::IHmiUnknown> unknown;
    CHmiQIPtr<IDataCacheCallback> feed;
    CHmiQIPtr<IDataCacheAccess> access;
    Hmi::QF::DataCache* impl = nullptr;

private:
    std::vector<std::string> m_columns;
};

// A query processor activated by a recording sink.
class TestClient {
public:
    TestClient() : TestClient(true) {}
    explicit TestClient(bool withSink) {
        impl = new Hmi::QF::QueryProcessor(Hmi::TextVar("processor"));
        component.QueryFrom(static_cast<Hmi::IHmiComponent*>(impl), Hmi::IID_IHmiComponent);
        processor.QueryFrom(component.get(), Hmi::QF::IID_IQueryProcessor);
        callback.QueryFrom(component.get(), Hmi::QF::IID_IQueryProcessorCallback);
        sinkImpl = new RecordingSink();
        sink = CHmiQIPtr<IQueryResultSink>(sinkImpl);
        if (withSink) {
            activate(sink.get());
        }
    }
    ~TestClient() {
        if (impl->IsActivated()) {
            component->Deactivate();
        }
    }
    void activate(Hmi::IHmiUnknown* context) { ASSERT_EQ(component->Activate(context), 0u); }

    Result read(TestCache& cache, char const* text, std::uint32_t lang = 0) {
        return processor->Read(Hmi::TextVar(text), cache.unknown.get(), lang);
    }
    Result subscribe(TestCache& cache, char const* text, std::uint32_t lang = 0) {
        return processor->Subscribe(Hmi::TextVar(text), cache.unknown.get(), lang);
    }
    // The selected column indexes, as GetColumns gives them.
    std::vector<std::uint32_t> columns() {
        Hmi::DynVar* list = nullptr;
        std::vector<std::uint32_t> out;
        if (processor->GetColumns(&list) == 0 && list != nullptr) {
            for (Hmi::Variable const& v : *list) {
                out.push_back(v.as<Hmi::UIntegerVar>()->value());
            }
        }
        return out;
    }

    Hmi::QF::QueryProcessor* impl = nullptr;
    CHmiQIPtr<Hmi::IHmiComponent> component;
    CHmiQIPtr<IQueryProcessor> processor;
    CHmiQIPtr<IQueryProcessorCallback> callback;
    RecordingSink* sinkImpl = nullptr;
    CHmiQIPtr<IQueryResultSink> sink;
};

// Rows as a client sees them: key to the values of the selected columns.
using ClientRows = std::map<std::int64_t, Cells>;

inline Cells selectedCells(IDataRow* row, std::vector<std::uint32_t> const& columns) {
    Cells out;
    for (std::uint32_t c : columns) {
        out.push_back(cellOf(row, c));
    }
    return out;
}

// Applies deliveries as a client does: an answer replaces everything, an Add
// or Modify is an upsert, a Remove a delete.
inline void applyDeliveries(ClientRows& rows, std::vector<Delivery> const& deliveries,
                            std::vector<std::uint32_t> const& columns) {
    for (auto const& d : deliveries) {
        if (d.kind != Kind::Update) {
            rows.clear();
        }
        for (auto const& p : d.pairs) {
            if (p.reason == RowChangeReason::Remove) {
                rows.erase(p.key());
            } else {
                rows[p.key()] = selectedCells(p.row.get(), columns);
            }
        }
    }
}

// Collects the processor channel's trace messages for one test.
class ProcessorTraces {
public:
    ProcessorTraces(std::uint32_t level, std::vector<std::string> const& flags = {}) {
        Hmi::TraceControl::configure("QueryProcessor", level, flags);
    }
    ~ProcessorTraces() { Hmi::TraceControl::resetConfiguration(); }
    std::vector<std::string> texts() const { return m_collector.texts("QueryProcessor"); }
    std::vector<Hmi::TraceMessage> messages() const { return m_collector.messages(); }

private:
    Hmi::TraceCollector m_collector;
};

} // namespace qftest
