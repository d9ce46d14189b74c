// The data cache component: header and row factories for the data source,
// the keyed row table and its update protocol, the consumers' link, unlink
// and initial read, and the life cycle of the data source.
#include "data_cache/data_cache.h"

#include <algorithm>
#include <functional>
#include <typeinfo>
#include <utility>
#include <vector>

#include "data_rows/data_codes.h"
#include "data_rows/data_row.h"
#include "data_rows/data_set_header.h"
#include "data_rows/snapshot_consumer.h"
#include "host/error_text.h"
#include "host/runtime.h"
#include "interfaces/ids.h"
#include "plugin_core/trace_support.h"

namespace Hmi::QF {

namespace {

TraceChannels::Channel const& channel() noexcept {
    return TraceChannels::dataCache();
}

constexpr char HEADER_CONDITION[] = "nullptr != m_header";
constexpr char ROW_CONDITION[] = "nullptr != row";
constexpr char COLUMNS_CONDITION[] = "nullptr != columns";
constexpr char CALLBACK_CONDITION[] = "nullptr != callback";

// Checks a pointer argument; traces the failed precondition.
bool checkArgument(void const* pointer, char const* condition, char const* scopeName) noexcept {
    if (pointer != nullptr) {
        return true;
    }
    trace::precondition(channel(), condition, scopeName);
    return false;
}

void workTrace(char const* format, Hmi::TraceArg const& arg) noexcept {
    channel().engine.writeFlag(channel().flags.work, format, {arg});
}

bool workOn() noexcept {
    return channel().engine.isFlag(channel().flags.work);
}

// Traces why an update call is refused ("<format>" with the code's text as
// %1) and gives the code.
Hmi::Result refuse(char const* format, Hmi::Result code) {
    channel().engine.write(Hmi::TRACE_LEVEL_ERROR, format, {Hmi::ErrorText::getText(code).c_str()});
    return code;
}

// Gives the caller the reference that made holds, as QueryInterface for
// IID_IDataRow would hand one out, without its lookup.
Hmi::Result handOut(Hmi::CHmiQIPtr<DataRow>& made, IDataRow** row) noexcept {
    *row = made.Detach();
    return Hmi::RESULT_OK;
}

} // namespace

DataCache::DataCache(Hmi::TextVar const& instanceName) : ITaviComponent(instanceName) {}

DataCache::~DataCache() {
    // Consumers first: they may be the last holders of objects that refer to
    // the header.
    m_consumers.clear();
}

Hmi::Result DataCache::QueryInterface(Hmi::UuidVar const& id, void** out) {
    return Hmi::queryViews(id, out,
                           {{Hmi::IID_IHmiComponent, static_cast<Hmi::IHmiComponent*>(this)},
                            {IID_IDataCache, static_cast<IDataCache*>(this)},
                            {IID_IDataCacheCallback, static_cast<IDataCacheCallback*>(this)},
                            {IID_IDataCacheAccess, static_cast<IDataCacheAccess*>(this)}});
}

Hmi::Result DataCache::Reserved() {
    return Hmi::RESULT_OK;
}

bool DataCache::checkHeader(char const* scopeName) const noexcept {
    if (header() != nullptr) {
        return true;
    }
    trace::precondition(channel(), HEADER_CONDITION, scopeName);
    return false;
}

Hmi::Result DataCache::checkHeaderAnd(void const* pointer, char const* condition,
                                      char const* scopeName) const noexcept {
    if (!checkHeader(scopeName)) {
        return RESULT_NOT_READY;
    }
    if (!checkArgument(pointer, condition, scopeName)) {
        return RESULT_NULL_ARGUMENT;
    }
    return Hmi::RESULT_OK;
}

// ---------------------------------------------------------------------------
// Header and row factories.

template <class Make>
Hmi::Result DataCache::rowFactory(char const* scopeName, char const* workFormat,
                                  Hmi::Variable const& key, IDataRow** row, Make&& make) {
    auto const perf = trace::scope(channel(), scopeName);
    if (Hmi::Result const checked = checkHeaderAnd(row, ROW_CONDITION, scopeName);
        checked != Hmi::RESULT_OK) {
        return checked;
    }
    *row = nullptr;
    try {
        if (workOn()) {
            workTrace(workFormat, key.toString());
        }
        return make();
    } catch (...) {
        return Hmi::RESULT_FAIL;
    }
}

Hmi::Result DataCache::GetEmptyDataRow(Hmi::Variable const& key, IDataRow** row) {
    return rowFactory(
        "Hmi::QF::DataCache::GetEmptyDataRow", "GetEmptyDataRow - Key: %1", key, row, [&] {
            Hmi::CHmiQIPtr<DataRow> made(new DataRow(key, header()->GetColumnCount()));
            return handOut(made, row);
        });
}

Hmi::Result DataCache::GetDataRowClone(Hmi::Variable const& key, IDataRow** row) {
    return rowFactory(
        "Hmi::QF::DataCache::GetDataRowClone", "GetDataRowClone - Key: %1", key, row, [&] {
            std::lock_guard<std::mutex> const rowGuard(m_rowLock);
            storage::Record const* const stored = m_rows.find(key);
            if (stored == nullptr) {
                return RESULT_NO_ROW;
            }
            // The stored row's copy, traced as a row's GetClone. One block,
            // its scope opened here as the two-block constructor would.
            auto const perf = trace::scope(TraceChannels::dataRow(), "Hmi::QF::DataRow::GetClone");
            Hmi::CHmiQIPtr<DataRow> copy;
            {
                auto const made =
                    trace::scope(TraceChannels::dataRow(), "Hmi::QF::DataRow::DataRow");
                copy = DataRow::fromStore(key, m_rows.codec().shapeOf(stored).columns);
            }
            m_rows.fill(*copy, stored);
            return handOut(copy, row);
        });
}

Hmi::Result DataCache::CreateDataSetHeader(std::uint32_t count, IDataColumns** columns) {
    static constexpr char SCOPE[] = "Hmi::QF::DataCache::CreateDataSetHeader";
    auto const perf = trace::scope(channel(), SCOPE);
    if (!checkArgument(columns, COLUMNS_CONDITION, SCOPE)) {
        return RESULT_NULL_ARGUMENT;
    }
    try {
        std::lock_guard<std::mutex> const rowGuard(m_rowLock);
        if (m_header != nullptr) {
            m_header->AddRef();
            *columns = m_header.get();
            return RESULT_HEADER_EXISTS;
        }
        m_header = new DataSetHeader(count);
        m_headerView.store(m_header.get(), std::memory_order_release);
        return m_header->QueryInterface(IID_IDataColumns, reinterpret_cast<void**>(columns));
    } catch (...) {
        return Hmi::RESULT_FAIL;
    }
}

Hmi::Result DataCache::GetDataSetHeader(IDataColumns** columns) {
    static constexpr char SCOPE[] = "Hmi::QF::DataCache::GetDataSetHeader";
    auto const perf = trace::scope(channel(), SCOPE);
    if (Hmi::Result const checked = checkHeaderAnd(columns, COLUMNS_CONDITION, SCOPE);
        checked != Hmi::RESULT_OK) {
        return checked;
    }
    IDataColumns* const current = header();
    current->AddRef();
    *columns = current;
    return Hmi::RESULT_OK;
}

// ---------------------------------------------------------------------------
// Update protocol.

Hmi::Result DataCache::StartUpdate() {
    static constexpr char SCOPE[] = "Hmi::QF::DataCache::StartUpdate";
    auto const perf = trace::scope(channel(), SCOPE);
    if (!checkHeader(SCOPE)) {
        return RESULT_NOT_READY;
    }
    std::lock_guard<std::mutex> const consumerGuard(m_consumerLock);
    if (m_updateOpen) {
        // Waiting here would stop the open update, or deadlock its own thread.
        return refuse("StartUpdate - an update is open already: %1", RESULT_UPDATE_OPEN);
    }
    // Free: every holder of updateLock either holds consumerLock or has an
    // open update. A try, so the lock can never be waited for in this order.
    if (!m_updateLock.try_lock()) {
        return Hmi::RESULT_FAIL;
    }
    m_updateOpen = true;
    m_updateThread = std::this_thread::get_id();
    for (auto& [pointer, consumer] : m_consumers) {
        try {
            consumer.context = consumer.callback->PrepareUpdate();
        } catch (...) {
            // A consumer that fails stays without a context; the others go on.
        }
    }
    return Hmi::RESULT_OK;
}

Hmi::Result DataCache::EndUpdate() {
    static constexpr char SCOPE[] = "Hmi::QF::DataCache::EndUpdate";
    auto const perf = trace::scope(channel(), SCOPE);
    if (!checkHeader(SCOPE)) {
        return RESULT_NOT_READY;
    }
    std::lock_guard<std::mutex> const consumerGuard(m_consumerLock);
    if (!m_updateOpen) {
        return refuse("EndUpdate - no update is open: %1", RESULT_NO_OPEN_UPDATE);
    }
    if (m_updateThread != std::this_thread::get_id()) {
        // Only the thread that locked updateLock may unlock it.
        return refuse("EndUpdate - the update was started on another thread: %1",
                      RESULT_UPDATE_OTHER_THREAD);
    }
    if (workOn()) {
        workTrace("EndUpdate - Number of Rows: %1", RowCount());
    }
    for (auto& [pointer, consumer] : m_consumers) {
        try {
            consumer.callback->Send(consumer.context);
        } catch (...) {
            // The update still ends for every consumer.
        }
        consumer.context = 0;
    }
    m_updateOpen = false;
    m_updateThread = std::thread::id{};
    m_updateLock.unlock();
    m_updateEnded.notify_all();
    return Hmi::RESULT_OK;
}

bool DataCache::HasRow(Hmi::Variable const& key) {
    try {
        std::lock_guard<std::mutex> const rowGuard(m_rowLock);
        return m_rows.find(key) != nullptr;
    } catch (...) {
        return false;
    }
}

void DataCache::notifyConsumers(IDataRow* oldRow, IDataRow* newRow) {
    std::lock_guard<std::mutex> const consumerGuard(m_consumerLock);
    for (auto& [pointer, consumer] : m_consumers) {
        try {
            consumer.callback->Evaluate(oldRow, newRow, &m_changed, consumer.context);
        } catch (...) {
            // Results are not looked at; a throwing consumer does not stop the others.
        }
    }
}

Hmi::Result DataCache::AddRow(IDataRow* row) {
    static constexpr char SCOPE[] = "Hmi::QF::DataCache::AddRow";
    auto const perf = trace::scope(channel(), SCOPE);
    try {
        trace::call(channel(), SCOPE, [&](Hmi::TraceParameterStream& stream) {
            stream.BeginItem("row");
            stream.writeObject(row);
            stream.EndItem();
        });
        if (Hmi::Result const checked = checkHeaderAnd(row, ROW_CONDITION, SCOPE);
            checked != Hmi::RESULT_OK) {
            return checked;
        }
        Hmi::Variable const* const key = row->GetKey();
        if (!checkArgument(key, "nullptr != row->GetKey()", SCOPE)) {
            return RESULT_NULL_ARGUMENT;
        }

        std::lock_guard<std::mutex> const rowGuard(m_rowLock);
        Hmi::CHmiQIPtr<IDataRow> const newRow(row);
        try {
            storeRow(row, *key);
        } catch (...) {
            m_rows.discardEncoded();
            throw;
        }
        return Hmi::RESULT_OK;
    } catch (...) {
        return Hmi::RESULT_FAIL;
    }
}

namespace {

// The cache's own row behind row, or null for a row of another kind. A
// type check, not a cast: DataRow is final.
DataRow* ownRow(IDataRow* row) noexcept {
    return typeid(*row) == typeid(DataRow) ? static_cast<DataRow*>(row) : nullptr;
}

} // namespace

void DataCache::storeRow(IDataRow* row, Hmi::Variable const& key) {
    std::uint32_t const count = header()->GetColumnCount();
    // A row of another kind than the cache's own shows no column count:
    // it is stored with the header's.
    DataRow* const own = ownRow(row);
    std::uint32_t const columns = own != nullptr ? own->GetColumnCount() : count;
    m_values.resize(columns);
    for (std::uint32_t i = 0; i < columns; ++i) {
        m_values[i] = own != nullptr ? own->valueOf(i) : row->GetColumnValue(i);
    }
    storage::Record** const slot = m_rows.slotOf(key);
    storage::Record* const old = slot != nullptr ? *slot : nullptr;
    m_rows.encode(m_values.data(), columns, old);
    m_changed.assign(count, true);
    Hmi::CHmiQIPtr<IDataRow> liveOld;
    IDataRow* oldRow = nullptr;
    if (old != nullptr) {
        m_rows.codec().markKept(old, count, m_changed);
        if (m_consumerCount.load(std::memory_order_acquire) != 0) {
            oldRow = m_rows.passingRow(old, key, m_spareRow, liveOld);
        }
    }
    try {
        m_rows.putAt(key, slot, own);
    } catch (...) {
        // Stored, perhaps, and only the row's link failed: the count follows
        // the table all the same.
        m_rowCount.store(m_rows.size(), std::memory_order_release);
        throw;
    }
    m_rowCount.store(m_rows.size(), std::memory_order_release);
    if (m_consumerCount.load(std::memory_order_acquire) != 0) {
        notifyConsumers(oldRow, row);
    }
}

Hmi::Result DataCache::RemoveRow(Hmi::Variable const& key) {
    static constexpr char SCOPE[] = "Hmi::QF::DataCache::RemoveRow";
    auto const perf = trace::scope(channel(), SCOPE);
    try {
        trace::call(channel(), SCOPE,
                    [&](Hmi::TraceParameterStream& stream) { stream.Item("key", key); });
        if (!checkHeader(SCOPE)) {
            return RESULT_NOT_READY;
        }
        std::lock_guard<std::mutex> const rowGuard(m_rowLock);
        storage::Record const* const old = m_rows.find(key);
        if (old == nullptr) {
            return Hmi::RESULT_OK;
        }
        Hmi::CHmiQIPtr<IDataRow> liveOld;
        IDataRow* oldRow = nullptr;
        if (m_consumerCount.load(std::memory_order_acquire) != 0) {
            oldRow = m_rows.passingRow(old, key, m_spareRow, liveOld);
        }
        m_changed.assign(header()->GetColumnCount(), true); // before the table changes
        m_rows.erase(key);
        m_rowCount.store(m_rows.size(), std::memory_order_release);
        notifyConsumers(oldRow, nullptr);
        return Hmi::RESULT_OK;
    } catch (...) {
        return Hmi::RESULT_FAIL;
    }
}

// ---------------------------------------------------------------------------
// Consumers.

Hmi::Result DataCache::Link(IQueryProcessorCallback* callback) {
    static constexpr char SCOPE[] = "Hmi::QF::DataCache::Link";
    auto const perf = trace::scope(channel(), SCOPE);
    if (!checkArgument(callback, CALLBACK_CONDITION, SCOPE)) {
        return RESULT_NULL_ARGUMENT;
    }
    try {
        std::unique_lock<std::mutex> consumerGuard(m_consumerLock);
        if (m_updateOpen && m_updateThread == std::this_thread::get_id()) {
            // Waiting for the end of our own thread's update would never end.
            return RESULT_UPDATE_OPEN;
        }
        // A consumer joins only between updates, so it sees every update whole.
        m_updateEnded.wait(consumerGuard, [this] { return !m_updateOpen; });
        // Free once no update is open (see StartUpdate).
        std::unique_lock<std::mutex> const updateGuard(m_updateLock, std::try_to_lock);
        if (!updateGuard.owns_lock()) {
            return Hmi::RESULT_FAIL;
        }
        auto const slot = consumerSlot(callback);
        if (isConsumer(slot, m_consumers, callback)) {
            return RESULT_ALREADY_LINKED;
        }
        m_consumers.insert(slot,
                           {callback, Consumer{Hmi::CHmiQIPtr<IQueryProcessorCallback>(callback)}});
        m_consumerCount.store(m_consumers.size(), std::memory_order_release);
        return Hmi::RESULT_OK;
    } catch (...) {
        return Hmi::RESULT_FAIL;
    }
}

Hmi::Result DataCache::Unlink(IQueryProcessorCallback* callback) {
    static constexpr char SCOPE[] = "Hmi::QF::DataCache::Unlink";
    auto const perf = trace::scope(channel(), SCOPE);
    if (!checkArgument(callback, CALLBACK_CONDITION, SCOPE)) {
        return RESULT_NULL_ARGUMENT;
    }
    return takeConsumer(callback) != nullptr ? Hmi::RESULT_OK : RESULT_NOT_LINKED;
}

Hmi::CHmiQIPtr<IQueryProcessorCallback> DataCache::takeConsumer(IQueryProcessorCallback* callback) {
    Hmi::CHmiQIPtr<IQueryProcessorCallback> taken;
    std::lock_guard<std::mutex> const consumerGuard(m_consumerLock);
    auto const it = consumerSlot(callback);
    if (isConsumer(it, m_consumers, callback)) {
        taken = std::move(it->second.callback);
        m_consumers.erase(it);
        m_consumerCount.store(m_consumers.size(), std::memory_order_release);
    }
    return taken;
}

std::size_t DataCache::ConsumerCount() {
    std::lock_guard<std::mutex> const consumerGuard(m_consumerLock);
    return m_consumers.size();
}

std::uint32_t DataCache::ConsumerContext(IQueryProcessorCallback* callback) {
    std::lock_guard<std::mutex> const consumerGuard(m_consumerLock);
    auto const it = consumerSlot(callback);
    return isConsumer(it, m_consumers, callback) ? it->second.context : 0;
}

DataCache::ConsumerTable::iterator
DataCache::consumerSlot(IQueryProcessorCallback* callback) noexcept {
    return std::lower_bound(m_consumers.begin(), m_consumers.end(), callback,
                            [](ConsumerTable::value_type const& e, IQueryProcessorCallback* c) {
                                return std::less<IQueryProcessorCallback*>{}(e.first, c);
                            });
}

storage::StorageBytes DataCache::StorageBytes() {
    std::lock_guard<std::mutex> const rowGuard(m_rowLock);
    return m_rows.bytes();
}

storage::RowSnapshot DataCache::doSnapshot() {
    std::lock_guard<std::mutex> const rowGuard(m_rowLock);
    return m_rows.openSnapshot();
}

void DataCache::closeSnapshot() noexcept {
    std::lock_guard<std::mutex> const rowGuard(m_rowLock);
    m_rows.closeSnapshot();
}

bool DataCache::doInitialEvaluate(IQueryProcessorCallback* callback,
                                  storage::RowSnapshot const& snapshot) {
    auto const perf = trace::scope(channel(), "Hmi::QF::DataCache::doInitialEvaluate");
    IDataColumns* const columns = header();
    if (callback == nullptr || columns == nullptr) {
        return true;
    }
    // Its own flags: the snapshot is evaluated without any cache lock. Made
    // before the answer is prepared: a prepared answer must always be sent,
    // or it would hold back every later set of the consumer.
    ChangedColumns const changed(columns->GetColumnCount(), true);
    std::uint32_t const context = callback->PrepareAnswer();
    bool complete = true;
    auto* const batch = dynamic_cast<SnapshotConsumer*>(callback);
    if (batch == nullptr || !batch->EvaluateSnapshot(snapshot, changed, context)) {
        try {
            for (std::size_t i = 0; i < snapshot.size(); ++i) {
                if (callback->Evaluate(nullptr, snapshot.row(i).get(), &changed, context) < 0) {
                    break;
                }
            }
        } catch (...) {
            // Out of memory for a row object: the walk stops and the answer
            // is sent, so that nothing waits for it, but the read fails.
            complete = false;
        }
    }
    callback->Send(context);
    return complete;
}

Hmi::Result DataCache::InitialRead(IQueryProcessorCallback* callback) {
    static constexpr char SCOPE[] = "Hmi::QF::DataCache::InitialRead";
    auto const perf = trace::scope(channel(), SCOPE);
    if (Hmi::Result const checked = checkHeaderAnd(callback, CALLBACK_CONDITION, SCOPE);
        checked != Hmi::RESULT_OK) {
        return checked;
    }
    try {
        storage::RowSnapshot const snapshot = doSnapshot();
        // Rows replaced or removed meanwhile are freed when the read ends.
        struct Close {
            DataCache* cache;
            ~Close() { cache->closeSnapshot(); }
        } const close{this};
        return doInitialEvaluate(callback, snapshot) ? Hmi::RESULT_OK : Hmi::RESULT_FAIL;
    } catch (...) {
        return Hmi::RESULT_FAIL;
    }
}

// ---------------------------------------------------------------------------
// Life cycle and data source.

Hmi::Result DataCache::OnCreate(Hmi::TextVar const& /*creatorName*/, Hmi::IHmiRegistry* registry) {
    static constexpr char SCOPE[] = "Hmi::QF::DataCache::OnCreate";
    auto const perf = trace::scope(channel(), SCOPE);
    if (!checkArgument(registry, "nullptr != registry", SCOPE)) {
        return RESULT_NO_REGISTRY;
    }
    try {
        Hmi::CHmiQIPtr<Hmi::IHmiRegistry> const held(registry);
        Hmi::CHmiQIPtr<Hmi::IHmiReferenceList> references;
        Hmi::Result const looked = held->GetReferences(InstanceName(), &references);
        if (Hmi::failed(looked)) {
            return looked;
        }
        Hmi::UuidVar classId;
        Hmi::TextVar componentName;
        if (references != nullptr) {
            Hmi::HmiReferenceIteratorHandle it = references->Begin();
            Hmi::HmiReferenceIteratorHandle const end = references->End();
            for (; it && !it.IsEqual(end); it.Next()) {
                Hmi::IHmiReference const* const reference = it.Current();
                if (reference->GetInterfaceId() == IID_IDataSource) {
                    classId = reference->GetClassId();
                    componentName = reference->GetComponentName();
                    break;
                }
            }
        }
        if (classId.isNull()) {
            return RESULT_NO_DATA_SOURCE;
        }

        Hmi::CHmiQIPtr<Hmi::IHmiUnknown> made;
        Hmi::Result code =
            Hmi::ComponentRuntime::Create(classId, componentName, InstanceName(), &made);
        if (!Hmi::failed(code)) {
            m_dataSource = nullptr;
            m_dataSource.QueryFrom(made.get(), IID_IDataSource);
            if (m_dataSource == nullptr) {
                code = Hmi::RESULT_FAIL;
            }
        }
        if (workOn()) {
            workTrace("CoCreateSmartInstance returned code %1",
                      Hmi::ErrorText::getDescription(code, false));
        }
        // A failed creation shows at activation.
        return Hmi::RESULT_OK;
    } catch (...) {
        return Hmi::RESULT_FAIL;
    }
}

Hmi::Result DataCache::OnActivate(Hmi::IHmiUnknown* /*context*/) {
    auto const perf = trace::scope(channel(), "Hmi::QF::DataCache::OnActivate");
    if (m_dataSource == nullptr) {
        return RESULT_NO_DATA_SOURCE;
    }
    try {
        Hmi::CHmiQIPtr<Hmi::IHmiComponent> const source(m_dataSource.get(), Hmi::IID_IHmiComponent);
        Hmi::Result code = RESULT_SOURCE_NOT_COMPONENT;
        if (source != nullptr) {
            // The source learns here where to push its data.
            Hmi::CHmiQIPtr<IDataCacheCallback> const self(static_cast<IDataCacheCallback*>(this));
            code = source->Activate(self.get());
        }
        if (workOn()) {
            workTrace("Activate DataSource returned code %1",
                      Hmi::ErrorText::getDescription(code, false));
        }
        return code;
    } catch (...) {
        return Hmi::RESULT_FAIL;
    }
}

Hmi::Result DataCache::OnDeactivate() {
    auto const perf = trace::scope(channel(), "Hmi::QF::DataCache::OnDeactivate");
    try {
        for (;;) {
            Hmi::CHmiQIPtr<IQueryProcessorCallback> first;
            {
                std::lock_guard<std::mutex> const consumerGuard(m_consumerLock);
                if (m_consumers.empty()) {
                    break;
                }
                first = m_consumers.begin()->second.callback;
            }
            // No lock held: the consumer answers by calling Unlink.
            first->RequestDetach();
            // A consumer that did not unlink itself is unlinked here, so the
            // loop ends.
            takeConsumer(first.get());
        }
        if (m_dataSource != nullptr) {
            Hmi::CHmiQIPtr<Hmi::IHmiComponent> const source(m_dataSource.get(),
                                                            Hmi::IID_IHmiComponent);
            if (source != nullptr) {
                source->Deactivate();
            }
        }
    } catch (...) {
        // Deactivation goes on; nothing to report.
    }
    return Hmi::RESULT_OK;
}

} // namespace Hmi::QF
