// The CSV data source component and its feed. Rows are made by the cache
// (GetEmptyDataRow for a new key, GetDataRowClone for a stored one) and
// handed back with AddRow, all between StartUpdate and EndUpdate on the
// source's own thread.
#include "csv_data_source.h"

#include "streamed_rows.h"

#include <fstream>

#include "host/values.h"
#include "interfaces/data_columns.h"
#include "interfaces/data_row.h"
#include "interfaces/ids.h"

namespace qf {

Hmi::UuidVar const CLSID_CsvDataSource{"5C7A8E51-9D3B-4F0E-A8C2-6B1D0E4F9A37"};

void DataFeed::push(ChangeBatch batch) {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(batch));
    ++m_pushed;
    m_changed.notify_all();
}

Hmi::Result DataFeed::waitLoaded() {
    std::unique_lock lock(m_mutex);
    // A cache that never activates its source must not hang the tool.
    if (!m_changed.wait_for(lock, std::chrono::seconds(30),
                            [&] { return m_loaded || m_stopped || m_failure != 0; })) {
        m_failure = Hmi::RESULT_FAIL;
        m_failureText = "the data source was not activated";
    }
    return m_failure;
}

Hmi::Result DataFeed::waitIdle() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_done == m_pushed || m_stopped; });
    return m_failure;
}

std::string DataFeed::failureText() const {
    std::lock_guard lock(m_mutex);
    return m_failureText;
}

void DataFeed::setLoaded() {
    std::lock_guard lock(m_mutex);
    m_loaded = true;
    m_changed.notify_all();
}

void DataFeed::fail(Hmi::Result code, std::string what) {
    std::lock_guard lock(m_mutex);
    if (m_failure == 0) {
        m_failure = code;
        m_failureText = std::move(what);
    }
    m_changed.notify_all();
}

void DataFeed::failData(DataError const& error) {
    std::lock_guard lock(m_mutex);
    if (m_failure == 0) {
        m_failure = Hmi::RESULT_FAIL;
        m_failureText = error.text();
        m_dataError = true;
    }
    m_changed.notify_all();
}

bool DataFeed::isDataError() const {
    std::lock_guard lock(m_mutex);
    return m_dataError;
}

bool DataFeed::next(ChangeBatch& batch) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_queue.empty() || m_stopped; });
    if (m_stopped)
        return false;
    batch = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
}

void DataFeed::batchDone() {
    std::lock_guard lock(m_mutex);
    ++m_done;
    m_changed.notify_all();
}

void DataFeed::stop() {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_changed.notify_all();
}

void DataFeed::restart() {
    std::lock_guard lock(m_mutex);
    m_stopped = false;
}

CsvDataSource::CsvDataSource(Hmi::TextVar const& instanceName, std::shared_ptr<DataFeed> feed)
    : ITaviComponent(instanceName), m_feed(std::move(feed)) {}

CsvDataSource::~CsvDataSource() {
    stopThread();
}

Hmi::Result CsvDataSource::QueryInterface(Hmi::UuidVar const& id, void** out) {
    return Hmi::queryViews(id, out,
                           {{Hmi::IID_IHmiComponent, static_cast<Hmi::IHmiComponent*>(this)},
                            {Hmi::QF::IID_IDataSource, static_cast<Hmi::QF::IDataSource*>(this)}});
}

Hmi::Result CsvDataSource::OnActivate(Hmi::IHmiUnknown* context) {
    stopThread();
    Hmi::Result const r = m_cache.QueryFrom(context, Hmi::QF::IID_IDataCacheCallback);
    if (Hmi::failed(r))
        return r;
    m_feed->restart();
    try {
        m_thread = std::thread([this] { run(); });
    } catch (...) {
        m_cache = nullptr;
        return Hmi::RESULT_FAIL;
    }
    return Hmi::RESULT_OK;
}

Hmi::Result CsvDataSource::OnDeactivate() {
    stopThread();
    // The cache holds this source; holding the cache's callback past
    // deactivation would keep both alive.
    m_cache = nullptr;
    return Hmi::RESULT_OK;
}

void CsvDataSource::stopThread() noexcept {
    if (m_thread.joinable()) {
        m_feed->stop();
        try {
            m_thread.join();
        } catch (...) {
            m_thread.detach();
        }
    }
}

void CsvDataSource::run() {
    // Nothing may escape the thread; a failure is reported through the feed.
    try {
        load();
        ChangeBatch batch;
        while (m_feed->next(batch)) {
            apply(batch);
            m_feed->batchDone();
        }
    } catch (...) {
        m_feed->fail(Hmi::RESULT_FAIL, "an exception in the data source");
        m_feed->stop();
    }
}

bool CsvDataSource::defineHeader(std::vector<Column> const& columns) {
    auto const count = static_cast<std::uint32_t>(columns.size());
    Hmi::CHmiQIPtr<Hmi::QF::IDataColumns> header;
    Hmi::Result r = m_cache->CreateDataSetHeader(count, &header);
    if (Hmi::failed(r) || header == nullptr) {
        m_feed->fail(Hmi::failed(r) ? r : Hmi::RESULT_FAIL, "CreateDataSetHeader");
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        auto const& column = columns[i];
        // Column ids start at 1: id 0 means "not defined".
        r = header->SetColumnValue(i, Hmi::TextVar(column.name), i + 1,
                                   Hmi::DataTypes::fromVariableType(variableTypeOf(column.type)));
        if (Hmi::failed(r)) {
            m_feed->fail(r, "SetColumnValue of column '" + column.name + "'");
            return false;
        }
    }
    return true;
}

void CsvDataSource::load() {
    auto const& table = m_feed->table();
    if (!table.streamFrom.empty()) {
        loadStream();
        return;
    }
    if (!defineHeader(table.columns))
        return;
    Hmi::Result r = m_cache->StartUpdate();
    if (Hmi::failed(r)) {
        m_feed->fail(r, "StartUpdate");
        return;
    }
    for (auto const& row : table.rows)
        if (!putRow(row))
            break;
    r = m_cache->EndUpdate();
    if (Hmi::failed(r))
        m_feed->fail(r, "EndUpdate");
    m_feed->setLoaded();
}

namespace {

// Integer keys that need no look-up in the cache to be known new: the table
// starts empty (its header was just made), so a key above every key stored
// so far is new. Data files are mostly written in key order.
class RisingKeys {
public:
    bool isAbove(Hmi::Variable const& key) const {
        if (auto const* v = key.as<Hmi::LongVar>())
            return m_signed && (!m_any || v->value() > m_top);
        if (auto const* v = key.as<Hmi::ULongVar>())
            return !m_signed && (!m_any || v->value() > m_topUnsigned);
        return false;
    }
    void stored(Hmi::Variable const& key) {
        if (auto const* v = key.as<Hmi::LongVar>(); v != nullptr && m_signed)
            raise(m_top, v->value());
        else if (auto const* u = key.as<Hmi::ULongVar>(); u != nullptr && !m_signed)
            raise(m_topUnsigned, u->value());
    }
    explicit RisingKeys(bool signedKeys) : m_signed(signedKeys) {}

private:
    template <class T> void raise(T& top, T value) {
        if (!m_any || value > top)
            top = value;
        m_any = true;
    }
    bool m_signed;
    bool m_any = false;
    std::int64_t m_top = 0;
    std::uint64_t m_topUnsigned = 0;
};

} // namespace

void CsvDataSource::loadStream() {
    std::string const& path = m_feed->table().streamFrom;
    // The cache copies a row's values when it adds it: without a trace (whose
    // lines keep their order) the converting threads hand each row over in a
    // FileRow, with no row object of the cache's to make and fill.
    StreamedRows rows(path, m_feed->prepareAhead);
    rows.countInto(m_feed->counters);
    std::vector<Column> columns;
    DataError error;
    if (!rows.open(columns, error)) {
        m_feed->failData(error);
        return;
    }
    if (!defineHeader(columns))
        return;
    Hmi::Result r = m_cache->StartUpdate();
    if (Hmi::failed(r)) {
        m_feed->fail(r, "StartUpdate");
        return;
    }
    rows.start();
    // Each row goes into the cache as soon as a reader's thread has read and
    // converted it.
    RisingKeys keys(columns.front().type != ColumnType::Ulint);
    auto store = [&](StreamedRows::RowBatch const& batch, std::size_t i) {
        TypedRow const& row = batch.items[i];
        bool const fileRow = batch.fileRows.size() > i;
        Hmi::Variable const& key = fileRow ? *batch.fileRows[i]->GetKey() : *row.cells[0];
        // A second row with the same key would silently replace the first.
        if (!keys.isAbove(key) && m_cache->HasRow(key)) {
            error = rows.stopWith(repeatedKeyError(path, row.line, key, firstLineOf(key)));
            return false;
        }
        keys.stored(key);
        // A file row is released when the batch is given back, on a
        // converting thread: this thread only stores.
        return fileRow ? storeRow(batch.fileRows[i].get(), row.line) : putRow(row, true);
    };
    bool stored = true;
    StreamedRows::RowBatch* batch = nullptr;
    while (stored && (batch = rows.next(batch)) != nullptr)
        for (std::size_t i = 0; stored && i < batch->count; ++i)
            stored = store(*batch, i);
    if (stored)
        error = rows.error();
    r = m_cache->EndUpdate();
    if (!error.message.empty())
        m_feed->failData(error);
    else if (Hmi::failed(r))
        m_feed->fail(r, "EndUpdate");
    m_feed->setLoaded();
}

std::size_t CsvDataSource::firstLineOf(Hmi::Variable const& key) const {
    std::string const& path = m_feed->table().streamFrom;
    std::ifstream in(path, std::ios::binary);
    DataFileReader reader(in, path);
    std::vector<Column> columns;
    DataError error;
    TypedRow row;
    if (reader.open(columns, error)) {
        while (reader.next(row, error))
            if (*row.cells[0] == key)
                return row.line;
    }
    return 0;
}

void CsvDataSource::apply(ChangeBatch const& batch) {
    Hmi::Result r = m_cache->StartUpdate();
    if (Hmi::failed(r)) {
        m_feed->fail(r, "StartUpdate");
        return;
    }
    for (auto const& change : batch) {
        if (change.kind == Change::Kind::Upsert) {
            if (!putRow(change.row))
                break;
        } else {
            r = m_cache->RemoveRow(*change.row.cells[0]);
            if (Hmi::failed(r)) {
                m_feed->fail(r, "RemoveRow of line " + std::to_string(change.row.line));
                break;
            }
        }
    }
    r = m_cache->EndUpdate();
    if (Hmi::failed(r))
        m_feed->fail(r, "EndUpdate");
}

void CsvDataSource::prepareRow(TypedRow const& row, bool fresh,
                               Hmi::CHmiQIPtr<Hmi::QF::IDataRow>& target, Hmi::Result& code,
                               std::string& what) {
    Hmi::Variable const& key = *row.cells[0];
    // A stored row is changed on a copy of it; a new key starts empty.
    bool const stored = !fresh && m_cache->HasRow(key);
    Hmi::Result r =
        stored ? m_cache->GetDataRowClone(key, &target) : m_cache->GetEmptyDataRow(key, &target);
    if (Hmi::failed(r) || target == nullptr) {
        code = Hmi::failed(r) ? r : Hmi::RESULT_FAIL;
        what = std::string(stored ? "GetDataRowClone" : "GetEmptyDataRow") + " of line " +
               std::to_string(row.line);
        return;
    }
    for (std::uint32_t i = 0; i < row.cells.size(); ++i) {
        // Cleared first: a column that holds a value accepts only its type.
        // A fresh row holds none.
        r = stored ? target->ClearColumnValue(i) : Hmi::RESULT_OK;
        if (!Hmi::failed(r) && row.cells[i] != nullptr)
            r = target->SetColumnValue(i, *row.cells[i]);
        if (Hmi::failed(r)) {
            code = r;
            what = "SetColumnValue of line " + std::to_string(row.line);
            return;
        }
    }
}

bool CsvDataSource::storeRow(Hmi::QF::IDataRow* target, std::size_t line) {
    Hmi::Result const r = m_cache->AddRow(target);
    if (Hmi::failed(r)) {
        m_feed->fail(r, "AddRow of line " + std::to_string(line));
        return false;
    }
    return true;
}

bool CsvDataSource::putRow(TypedRow const& row, bool fresh) {
    Hmi::CHmiQIPtr<Hmi::QF::IDataRow> target;
    Hmi::Result code = Hmi::RESULT_OK;
    std::string what;
    prepareRow(row, fresh, target, code, what);
    if (Hmi::failed(code)) {
        m_feed->fail(code, what);
        return false;
    }
    return storeRow(target, row.line);
}

Hmi::Result createCsvDataSource(Hmi::Uuid const& classId, Hmi::CharString const& instanceName,
                                Hmi::CharString const& creatorName, Hmi::IHmiRegistry* registry,
                                Hmi::IHmiUnknown** out, std::shared_ptr<DataFeed> feed) {
    if (out == nullptr)
        return Hmi::RESULT_NULL_POINTER;
    if (!(classId == CLSID_CsvDataSource.value()))
        return Hmi::RESULT_CLASS_NOT_SERVED;
    CsvDataSource* source = nullptr;
    try {
        source = new CsvDataSource(Hmi::TextVar(instanceName), std::move(feed));
    } catch (...) {
        return Hmi::RESULT_FAIL;
    }
    void* unknown = nullptr;
    Hmi::Result r = source->QueryInterface(Hmi::IID_IHmiUnknown, &unknown);
    if (Hmi::failed(r)) {
        delete source;
        *out = nullptr;
        return r;
    }
    *out = static_cast<Hmi::IHmiUnknown*>(unknown);
    return source->OnCreate(Hmi::TextVar(creatorName), registry);
}

} // namespace qf
