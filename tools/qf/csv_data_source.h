// The CSV data source: the tool's own component that a DataCache creates
// through the registry and ComponentRuntime::Create, like any configured data
// source. When the cache activates it with its IDataCacheCallback, the source
// starts a thread of its own that creates the column header, defines the
// columns, adds all rows of its table in one update, and then applies every
// batch of changes that the tool hands to its DataFeed as one update.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "data_file.h"
#include "host/component.h"
#include "host/runtime.h"
#include "interfaces/data_cache_callback.h"
#include "interfaces/data_source.h"

namespace qf {

struct LoadCounters;

// Class id of the CSV data source (a class of the tool, not of the plug-in).
extern Hmi::UuidVar const CLSID_CsvDataSource;

// The link between the tool and the data source it configured: the table to
// load and the queue of change batches, and how far the source has got.
class DataFeed {
public:
    explicit DataFeed(std::shared_ptr<DataTable const> table) : m_table(std::move(table)) {}

    DataTable const& table() const { return *m_table; }
    // A streamed table's rows may be made into row objects (file rows, see
    // file_row.h) on the reading threads, ahead of their storing (only while
    // no trace is configured, so that trace lines keep their order).
    bool prepareAhead = false;
    // Where a streamed table's reading counts its rows and bytes (a progress
    // display); none: not counted.
    LoadCounters* counters = nullptr;

    // Queues a batch; the source applies it as one update on its thread.
    void push(ChangeBatch batch);
    // Waits until the header exists and the rows are in the cache (or the
    // load failed); gives the first failure code of the cache, or 0.
    Hmi::Result waitLoaded();
    // Waits until every batch pushed so far has been applied (or the source
    // stopped); gives the first failure code of the cache, or 0.
    Hmi::Result waitIdle();
    // The first failure of the cache while the source fed it, with the
    // operation that failed.
    std::string failureText() const;

    // The data source's side.
    void setLoaded();
    void fail(Hmi::Result code, std::string what);
    // The data file itself is wrong (a streamed table): the failure's text is
    // the error as a whole-file read reports it.
    void failData(DataError const& error);
    bool isDataError() const;
    // Waits for the next batch; false when stop was asked for.
    bool next(ChangeBatch& batch);
    void batchDone();
    void stop();
    void restart();

private:
    std::shared_ptr<DataTable const> m_table;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<ChangeBatch> m_queue;
    std::uint64_t m_pushed = 0;
    std::uint64_t m_done = 0;
    bool m_loaded = false;
    bool m_stopped = false;
    Hmi::Result m_failure = 0;
    std::string m_failureText;
    bool m_dataError = false;
};

class CsvDataSource final : public Hmi::ITaviComponent, public Hmi::QF::IDataSource {
public:
    CsvDataSource(Hmi::TextVar const& instanceName, std::shared_ptr<DataFeed> feed);
    ~CsvDataSource() override;

    std::uint32_t AddRef() override { return ITaviComponent::AddRef(); }
    std::uint32_t Release() override { return ITaviComponent::Release(); }
    Hmi::Result QueryInterface(Hmi::UuidVar const& id, void** out) override;

    Hmi::Result OnActivate(Hmi::IHmiUnknown* context) override;
    Hmi::Result OnDeactivate() override;

private:
    void run();
    void load();
    // The initial update from a file read as it goes (DataTable::streamFrom).
    void loadStream();
    bool defineHeader(std::vector<Column> const& columns);
    // The first line whose key equals key, read again from the file.
    std::size_t firstLineOf(Hmi::Variable const& key) const;
    void apply(ChangeBatch const& batch);
    // Stores row; fresh: its key is known to be new.
    bool putRow(TypedRow const& row, bool fresh = false);
    // The two steps of putRow: the row object with the row's values (a
    // failure is given back with what failed), and its storing.
    void prepareRow(TypedRow const& row, bool fresh, Hmi::CHmiQIPtr<Hmi::QF::IDataRow>& target,
                    Hmi::Result& code, std::string& what);
    bool storeRow(Hmi::QF::IDataRow* target, std::size_t line);
    void stopThread() noexcept;

    std::shared_ptr<DataFeed> m_feed;
    Hmi::CHmiQIPtr<Hmi::QF::IDataCacheCallback> m_cache;
    std::thread m_thread;
};

// The class factory of the CSV data source: makes an instance fed by feed
// (0x8020800f for another class id), hands out its first reference and runs
// its OnCreate.
Hmi::Result createCsvDataSource(Hmi::Uuid const& classId, Hmi::CharString const& instanceName,
                                Hmi::CharString const& creatorName, Hmi::IHmiRegistry* registry,
                                Hmi::IHmiUnknown** out, std::shared_ptr<DataFeed> feed);

} // namespace qf
