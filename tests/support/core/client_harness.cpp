// The cache-and-client harness: the client's sink, the relaying access, the cache and
// client objects, and the data source's thread.
#include "qftest/client_harness.h"

#include "qftest/oom_control.h"

namespace qftest {

// Connects a data cache to query processors and rebuilds on the client side the rows a query
// should show, so that tests can compare them with a fresh read. Cache::put feeds rows in, and
// ClientSink::deliver folds each set it gets into rows by key: an answer starts over, an update
// changes what is there. RelayingAccess puts itself between processor and cache as the callback,
// so that hooks can run around the read and its preparation. SourceThread runs posted work in
// order on one thread.
std::vector<std::int64_t> Delivery::keys() const {
    std::vector<std::int64_t> out;
    for (auto const& p : pairs) {
        out.push_back(p.key());
    }
    return out;
}

std::vector<std::pair<std::int64_t, RowChangeReason>> Delivery::entries() const {
    std::vector<std::pair<std::int64_t, RowChangeReason>> out;
    for (auto const& p : pairs) {
        out.emplace_back(p.key(), p.reason);
    }
    return out;
}

// Replays deliveries onto rows, which may already hold an earlier state: updates build on it,
// while a delivery of another kind empties it first.
void applyDeliveries(Rows& rows, std::vector<Delivery> const& deliveries,
                     std::vector<std::uint32_t> const& columns) {
    for (auto const& d : deliveries) {
        if (d.kind != Kind::Update) {
            rows.clear();
        }
        for (auto const& p : d.pairs) {
            applyChange(rows, p.key(), p.reason, selectedCells(p.row.get(), columns));
        }
    }
}

Rows ClientSink::rows() const {
    std::lock_guard lock(m_lock);
    return m_rows;
}

std::string ClientSink::anomalyText() const {
    return "modify of an absent row " + std::to_string(m_modifyUnknown) +
           ", remove of an absent row " + std::to_string(m_removeUnknown) +
           ", empty or missing set " + std::to_string(m_empty);
}

std::vector<Delivery> ClientSink::deliveries() const {
    std::lock_guard lock(m_lock);
    return m_deliveries;
}

std::vector<Kind> ClientSink::kinds() const {
    std::vector<Kind> out;
    for (auto const& d : deliveries()) {
        out.push_back(d.kind);
    }
    return out;
}

// Drops only the recorded deliveries. The rebuilt rows, the counters and the kept sets stay, so
// later updates still build on the current state.
void ClientSink::clear() {
    std::lock_guard lock(m_lock);
    m_deliveries.clear();
}

std::vector<CHmiQIPtr<IDataSet>> ClientSink::keptSets() const {
    std::lock_guard lock(m_lock);
    return m_kept;
}

void ClientSink::deliver(Kind kind, IDataSet* rows) {
    // The client stores everything it gets: an out-of-memory sweep fails the
    // plug-in's allocations, not those of its test client.
    oom::Pause const pause;
    // Held for the whole set, so rows() sees the state before or after a delivery and not one half
    // applied.
    std::lock_guard lock(m_lock);
    Delivery delivery{kind, {}};
    if (rows != nullptr) {
        // Must come before the pairs are applied: for an answer it empties m_rows, which would
        // otherwise lose the new rows.
        count(kind, *rows);
        for (auto it = rows->Begin(), end = rows->End(); !it.IsEqual(end); it.Next()) {
            IDataRow* row = it.Current()->first.get();
            applyPair(row, it.Current()->second);
            if (m_record) {
                delivery.pairs.push_back({CHmiQIPtr<IDataRow>(row), it.Current()->second});
            }
        }
        if (m_keep) {
            m_kept.emplace_back(rows);
        }
    } else {
        ++m_empty;
    }
    if (m_record) {
        m_deliveries.push_back(std::move(delivery));
    }
}

void ClientSink::count(Kind kind, IDataSet& rows) {
    if (kind != Kind::Update) {
        ++m_answers;
        m_rows.clear(); // an answer replaces every row
        return;
    }
    ++m_updates;
    // Only an update is counted as empty here; an answer without rows is a valid result when
    // nothing matches the query.
    if (rows.GetCount() == 0) {
        ++m_empty;
    }
}

void ClientSink::applyPair(IDataRow* row, RowChangeReason reason) {
    std::int64_t const key = keyOf(row);
    // An Add can also bring back a row that left by a Modify and Remove pair
    // earlier in the same set, so only Modify and Remove count absent rows.
    if (reason != RowChangeReason::Add && m_rows.count(key) == 0) {
        ++(reason == RowChangeReason::Modify ? m_modifyUnknown : m_removeUnknown);
    }
    applyChange(m_rows, key, reason, cellsOf(row, m_columns));
}

Cache::Cache(std::vector<std::string> const& columns, bool withHeader) : m_columns(columns) {
    impl = new Hmi::QF::DataCache(Hmi::TextVar("cache"));
    unknown.QueryFrom(static_cast<Hmi::IHmiComponent*>(impl), Hmi::IID_IHmiUnknown);
    feed.QueryFrom(unknown.get(), Hmi::QF::IID_IDataCacheCallback);
    access.QueryFrom(unknown.get(), Hmi::QF::IID_IDataCacheAccess);
    if (withHeader) {
        createHeader();
    }
}

void Cache::createHeader() {
    CHmiQIPtr<IDataColumns> header;
    feed->CreateDataSetHeader(columnCount(), &header);
    for (std::uint32_t i = 0; i < columnCount(); ++i) {
        header->SetColumnValue(i, Hmi::TextVar(m_columns[i].c_str()), i + 1, 0);
    }
}

Result Cache::put(std::int64_t key, Cells const& cells) {
    Hmi::LongVar const k(key);
    CHmiQIPtr<IDataRow> row;
    // A known key starts from a clone, so columns past the end of cells keep their value: with row
    // 5 as {1, 2, 3}, put(5, {9, nullopt}) gives 9, no value, 3.
    Result r = feed->HasRow(k) ? feed->GetDataRowClone(k, &row) : feed->GetEmptyDataRow(k, &row);
    if (Hmi::failed(r) || row == nullptr) {
        return Hmi::failed(r) ? r : Hmi::RESULT_FAIL;
    }
    for (std::uint32_t i = 0; i < cells.size() && i < columnCount(); ++i) {
        // Cleared first because an empty cell sets nothing, and the clone's old value would stay.
        row->ClearColumnValue(i);
        if (cells[i]) {
            r = row->SetColumnValue(i, Hmi::LongVar(*cells[i]));
            if (Hmi::failed(r)) {
                return r;
            }
        }
    }
    return feed->AddRow(row.get());
}

Client::Client(std::uint32_t columns, bool keepSets, bool activated) {
    impl = new Hmi::QF::QueryProcessor(Hmi::TextVar("processor"));
    component.QueryFrom(static_cast<Hmi::IHmiComponent*>(impl), Hmi::IID_IHmiComponent);
    processor.QueryFrom(component.get(), Hmi::QF::IID_IQueryProcessor);
    callback.QueryFrom(component.get(), Hmi::QF::IID_IQueryProcessorCallback);
    sink = CHmiQIPtr<ClientSink>(new ClientSink(columns, keepSets));
    if (activated) {
        activate(static_cast<IQueryResultSink*>(sink.get()));
    }
}

Client::~Client() {
    // Skipped when the test has deactivated the processor itself.
    if (impl->IsActivated()) {
        component->Deactivate();
    }
}

Result Client::read(Cache& cache, std::string const& query, std::uint32_t language) {
    return processor->Read(Hmi::TextVar(query), cache.unknown.get(), language);
}

Result Client::subscribe(Cache& cache, std::string const& query, std::uint32_t language) {
    return processor->Subscribe(Hmi::TextVar(query), cache.unknown.get(), language);
}

std::vector<std::uint32_t> Client::columns() {
    Hmi::DynVar* list = nullptr;
    std::vector<std::uint32_t> out;
    if (processor->GetColumns(&list) == 0 && list != nullptr) {
        for (Hmi::Variable const& v : *list) {
            // Entries of another type are left out, and a failed call gives an empty list.
            if (auto const* n = v.as<Hmi::UIntegerVar>()) {
                out.push_back(n->value());
            }
        }
    }
    return out;
}

// Reads through a processor of its own, which is deactivated on return. Rows and columns are taken
// right after the read, so the answer must have reached the sink by then. Pass result to tell a
// failed read from one without rows.
Rows freshRead(Cache& cache, std::string const& query, Result* result) {
    Client reader(cache.columnCount(), false);
    Result const r = reader.read(cache, query);
    if (result != nullptr) {
        *result = r;
    }
    return project(reader.sink->rows(), reader.columns());
}

Result RelayingAccess::InitialRead(IQueryProcessorCallback* client) {
    // Stored before the read starts, since the target is given this object as its callback and
    // PrepareAnswer forwards to m_client.
    m_client = client;
    if (m_beforeRead) {
        m_beforeRead();
    }
    return target()->InitialRead(static_cast<IQueryProcessorCallback*>(this));
}

std::uint32_t RelayingAccess::PrepareAnswer() {
    if (m_beforePrepare) {
        m_beforePrepare();
    }
    std::uint32_t const context = m_client->PrepareAnswer();
    if (m_afterPrepare) {
        m_afterPrepare();
    }
    return context;
}

SourceThread::~SourceThread() {
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    // loop() ends only once the queue is empty, so work posted before the stop is finished first.
    m_thread.join();
}

void SourceThread::post(std::function<void()> work) {
    {
        std::lock_guard lock(m_lock);
        m_work.push_back(std::move(work));
    }
    m_wake.notify_all();
}

void SourceThread::drain() {
    std::unique_lock lock(m_lock);
    // An empty queue is not enough, because the last item has left it while it still runs. Work
    // must not call drain() itself, as m_busy stays set until that work returns.
    m_idle.wait(lock, [this] { return m_work.empty() && !m_busy; });
}

void SourceThread::loop() {
    std::unique_lock lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_work.empty(); });
        if (m_work.empty()) {
            return;
        }
        auto work = std::move(m_work.front());
        m_work.pop_front();
        // Set under the same lock as the pop, so drain() cannot see an empty queue and an idle
        // thread in between.
        m_busy = true;
        // Unlocked during the work so that it can post more.
        lock.unlock();
        work();
        lock.lock();
        m_busy = false;
        m_idle.notify_all();
    }
}

} // namespace qftest
