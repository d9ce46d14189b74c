// This library as a host runs it: the plug-in's class factory registered with
// the host's component runtime, an in-memory registry that gives each data
// cache the bench's data source, and the components made by class id and
// driven through their interfaces only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "alarm_data.h"
#include "host/component.h"
#include "host/registry.h"
#include "host/values.h"
#include "interfaces/data_cache_callback.h"
#include "interfaces/data_set.h"
#include "interfaces/query_engine.h"
#include "interfaces/query_processor.h"
#include "interfaces/query_result_sink.h"

namespace bench {

// The column names of the alarm table, in column order.
std::vector<std::string> const& alarmColumns();

// Registers the factories and the registry; undoes it on destruction.
class BenchHost {
public:
    BenchHost();
    ~BenchHost();
    BenchHost(BenchHost const&) = delete;
    BenchHost& operator=(BenchHost const&) = delete;

    // Makes a component by class id; throws when creation fails.
    Hmi::CHmiQIPtr<Hmi::IHmiUnknown> create(Hmi::UuidVar const& classId,
                                            std::string const& instanceName);

private:
    Hmi::CHmiQIPtr<Hmi::HmiRegistry> m_registry;
    std::uint32_t m_factory = 0;
    std::uint32_t m_sourceClass = 0;
};

// A data cache with its data source's side, filled with alarm records.
class AlarmCache {
public:
    AlarmCache(BenchHost& host, std::string const& name);
    ~AlarmCache();
    AlarmCache(AlarmCache const&) = delete;
    AlarmCache& operator=(AlarmCache const&) = delete;

    // The first update: the header and one row per record.
    void load(std::vector<Alarm> const& alarms);
    // Replaces the rows of the given records with their current values
    // (state, priority, raised, acked), in one batch.
    void replace(std::vector<Alarm const*> const& alarms);

    Hmi::IHmiUnknown* component() const noexcept { return m_component.get(); }

private:
    void setValues(Hmi::QF::IDataRow* row, Alarm const& alarm, bool all);

    Hmi::CHmiQIPtr<Hmi::IHmiUnknown> m_component;
    Hmi::CHmiQIPtr<Hmi::QF::IDataCacheCallback> m_feed;
};

// The client's sink: counts what it is given. Only reads the sets.
class CountingSink final : public Hmi::QF::IQueryResultSink {
public:
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    Hmi::Result QueryInterface(Hmi::UuidVar const& id, void** out) override;
    Hmi::Result OnReadResult(Hmi::Result result, Hmi::QF::IDataSet* rows,
                             Hmi::IHmiUnknown* reserved) override;
    Hmi::Result OnSubscribeResult(Hmi::Result result, Hmi::QF::IDataSet* rows,
                                  Hmi::IHmiUnknown* reserved) override;
    Hmi::Result OnSubscribeUpdate(Hmi::Result result, Hmi::QF::IDataSet* rows) override;

    std::uint64_t deliveries() const noexcept { return m_deliveries.load(); }
    std::uint64_t lastCount() const noexcept { return m_lastCount.load(); }
    // True when the last delivered set was in ORDER BY priority DESC, raised.
    bool lastOrdered() const noexcept { return m_lastOrdered.load(); }
    // True when the rows a subscriber holds after applying every answer and
    // update as a client does (answer: replace all; Add, Modify: keep;
    // Remove: drop) are exactly the records that filter variant selects.
    bool holdsExactly(std::vector<Alarm> const& alarms, int variant) const;
    // Room for keys up to count, made before the first answer.
    void reserveKeys(std::size_t count);

private:
    void take(Hmi::QF::IDataSet* rows);
    void apply(Hmi::QF::IDataSet* rows, bool answer);

    std::atomic<std::uint32_t> m_count{0};
    std::atomic<std::uint64_t> m_deliveries{0};
    std::atomic<std::uint64_t> m_lastCount{0};
    std::atomic<bool> m_lastOrdered{true};
    mutable std::mutex m_keysLock;
    // Held rows by key: a bit per key, so that applying an update costs the
    // same at any table size.
    std::vector<bool> m_held;
};

// A query processor activated by its own counting sink.
class Client {
public:
    Client(BenchHost& host, std::string const& name);
    ~Client();
    Client(Client const&) = delete;
    Client& operator=(Client const&) = delete;

    Hmi::Result read(std::string const& query, AlarmCache& cache);
    Hmi::Result subscribe(std::string const& query, AlarmCache& cache);
    CountingSink& sink() noexcept { return *m_sinkImpl; }

private:
    Hmi::CHmiQIPtr<Hmi::IHmiComponent> m_component;
    Hmi::CHmiQIPtr<Hmi::QF::IQueryProcessor> m_processor;
    CountingSink* m_sinkImpl;
    Hmi::CHmiQIPtr<Hmi::QF::IQueryResultSink> m_sink;
    Hmi::TextVar m_query;
};

// The value set of one record, name to value, as EvaluateFilter takes it.
Hmi::MappingVar valueSet(Alarm const& alarm);

} // namespace bench
