// DataCache: the component that keeps one table of runtime data current. It
// creates and activates its data source (found in the host registry), which
// pushes the column header and batches of row changes through
// IDataCacheCallback; the rows are kept in a table ordered by key, and every
// change is passed on at once to each consumer linked through
// IDataCacheAccess.
//
// Locks: updateLock is held from StartUpdate to EndUpdate; rowLock guards
// the row table and is taken before consumerLock (AddRow, RemoveRow);
// consumerLock guards the consumer table and the open-update state.
// StartUpdate and Link take updateLock while holding consumerLock, but only
// when no update is open, when it is free; they take it with a try, so the two
// orders never meet in a wait. Consumer callbacks run with locks held and must
// not call back into the cache.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "data_rows/data_row.h"
#include "data_rows/row_store.h"
#include "host/component.h"
#include "host/registry.h"
#include "host/values.h"
#include "interfaces/data_cache.h"
#include "interfaces/data_cache_access.h"
#include "interfaces/data_cache_callback.h"
#include "interfaces/data_columns.h"
#include "interfaces/data_row.h"
#include "interfaces/data_source.h"
#include "interfaces/query_processor_callback.h"

namespace Hmi::QF {

class ResultSet;

class DataCache final : public Hmi::ITaviComponent,
                        public IDataCache,
                        public IDataCacheCallback,
                        public IDataCacheAccess {
public:
    explicit DataCache(Hmi::TextVar const& instanceName);
    ~DataCache() override;

    // One count for the component and all its views.
    std::uint32_t AddRef() override { return ITaviComponent::AddRef(); }
    std::uint32_t Release() override { return ITaviComponent::Release(); }
    Hmi::Result QueryInterface(Hmi::UuidVar const& id, void** out) override;

    // IDataCache
    Hmi::Result Reserved() override;

    // IDataCacheCallback
    Hmi::Result GetEmptyDataRow(Hmi::Variable const& key, IDataRow** row) override;
    Hmi::Result GetDataRowClone(Hmi::Variable const& key, IDataRow** row) override;
    Hmi::Result CreateDataSetHeader(std::uint32_t count, IDataColumns** columns) override;
    // Also IDataCacheAccess::GetDataSetHeader.
    Hmi::Result GetDataSetHeader(IDataColumns** columns) override;
    Hmi::Result StartUpdate() override;
    Hmi::Result EndUpdate() override;
    bool HasRow(Hmi::Variable const& key) override;
    Hmi::Result AddRow(IDataRow* row) override;
    Hmi::Result RemoveRow(Hmi::Variable const& key) override;

    // IDataCacheAccess
    Hmi::Result InitialRead(IQueryProcessorCallback* callback) override;
    Hmi::Result Link(IQueryProcessorCallback* callback) override;
    Hmi::Result Unlink(IQueryProcessorCallback* callback) override;

    // Component hooks.
    Hmi::Result OnCreate(Hmi::TextVar const& creatorName, Hmi::IHmiRegistry* registry) override;
    Hmi::Result OnActivate(Hmi::IHmiUnknown* context) override;
    Hmi::Result OnDeactivate() override;

    // For the host and tests: the number of stored rows and linked consumers.
    std::size_t RowCount() const noexcept { return m_rowCount.load(std::memory_order_acquire); }
    std::size_t ConsumerCount();
    // The update context currently stored for a linked consumer; 0 when none
    // or when the consumer is not linked.
    std::uint32_t ConsumerContext(IQueryProcessorCallback* callback);

    // For the host and tests: the bytes the row table takes, by part.
    storage::StorageBytes StorageBytes();

private:
    struct Consumer {
        Hmi::CHmiQIPtr<IQueryProcessorCallback> callback;
        std::uint32_t context = 0; // 0 outside an open update
    };
    // In the callbacks' pointer order, as a map would keep them: every
    // change reaches the consumers in one walk over one block.
    using ConsumerTable = std::vector<std::pair<IQueryProcessorCallback*, Consumer>>;
    // The consumer of callback, or where it would go (consumerLock held).
    ConsumerTable::iterator consumerSlot(IQueryProcessorCallback* callback) noexcept;
    static bool isConsumer(ConsumerTable::const_iterator slot, ConsumerTable const& table,
                           IQueryProcessorCallback* callback) noexcept {
        return slot != table.end() && slot->first == callback;
    }

    IDataColumns* header() const noexcept { return m_headerView.load(std::memory_order_acquire); }
    // Checks that the header exists; traces the failed precondition.
    bool checkHeader(char const* scopeName) const noexcept;
    // Checks that the header exists and then that pointer is not null; gives
    // RESULT_NOT_READY or RESULT_NULL_ARGUMENT for the first that fails (and
    // traces it), otherwise RESULT_OK.
    Hmi::Result checkHeaderAnd(void const* pointer, char const* condition,
                               char const* scopeName) const noexcept;

    // Tells every consumer of one change, with its stored context. Called with
    // rowLock held.
    void notifyConsumers(IDataRow* oldRow, IDataRow* newRow);
    // The frame of the two row factories: the header and row preconditions,
    // a null *row until make() hands one out, the work trace of the key, and
    // RESULT_FAIL for anything thrown.
    template <class Make>
    Hmi::Result rowFactory(char const* scopeName, char const* workFormat, Hmi::Variable const& key,
                           IDataRow** row, Make&& make);
    // Removes a consumer from the table under consumerLock and gives its
    // callback (null when it was not linked), for the caller to release after
    // the lock: the last reference may destroy the consumer.
    Hmi::CHmiQIPtr<IQueryProcessorCallback> takeConsumer(IQueryProcessorCallback* callback);
    // AddRow's work under rowLock: the row stored under key, its change
    // flags set and the consumers told.
    void storeRow(IDataRow* row, Hmi::Variable const& key);
    // The stored rows in key order, taken under rowLock; closeSnapshot ends
    // it (retired records go then).
    storage::RowSnapshot doSnapshot();
    void closeSnapshot() noexcept;
    // False when memory ran out before every row was evaluated; the answer
    // is sent all the same.
    bool doInitialEvaluate(IQueryProcessorCallback* callback, storage::RowSnapshot const& snapshot);

    Hmi::CHmiQIPtr<IDataColumns> m_header;            // owned; set once under rowLock
    std::atomic<IDataColumns*> m_headerView{nullptr}; // m_header, for lock-free reads

    // The rows, packed; used under rowLock (snapshots read without it).
    storage::RowStore m_rows;
    // The object handed out as the old row of a change when no live one
    // exists; refilled while nobody else holds it. Used under rowLock.
    Hmi::CHmiQIPtr<DataRow> m_spareRow;
    std::atomic<std::size_t> m_rowCount{0};
    ChangedColumns m_changed; // flags of the change in progress; used under rowLock
    std::vector<Hmi::Variable const*> m_values; // the added row's values; used under rowLock

    ConsumerTable m_consumers;
    std::atomic<std::size_t> m_consumerCount{0}; // m_consumers.size(), read without a lock
    bool m_updateOpen = false;                   // guarded by consumerLock
    std::thread::id m_updateThread{};      // the open update's thread; guarded by consumerLock
    std::condition_variable m_updateEnded; // signalled with consumerLock when an update ends

    Hmi::CHmiQIPtr<IDataSource> m_dataSource;

    std::mutex m_updateLock;
    std::mutex m_consumerLock;
    std::mutex m_rowLock;
};

} // namespace Hmi::QF
