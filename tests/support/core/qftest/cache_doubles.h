// Test doubles for the data cache: a data source component that the host
// runtime creates like any class and that drives the cache through
// IDataCacheCallback on a thread of its own, a consumer that records every
// call it gets, and helpers to fill rows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "host/component.h"
#include "host/runtime.h"
#include "host/values.h"
#include "interfaces/data_cache_access.h"
#include "interfaces/data_cache_callback.h"
#include "interfaces/data_row.h"
#include "interfaces/data_source.h"
#include "interfaces/ids.h"
#include "interfaces/query_processor_callback.h"
#include "qftest/counted.h"
#include "qftest/names.h"
#include "qftest/rows.h"

namespace qftest {

// Class ids under which the test components are registered.
inline const Hmi::UuidVar CLSID_TestDataSource{"0D5C9A11-7E42-4B3A-9C61-5F2E8A7B1C01"};
inline const Hmi::UuidVar CLSID_OtherTestDataSource{"0D5C9A11-7E42-4B3A-9C61-5F2E8A7B1C02"};
inline const Hmi::UuidVar CLSID_BareDataSource{"0D5C9A11-7E42-4B3A-9C61-5F2E8A7B1C03"};
inline const Hmi::UuidVar CLSID_Unregistered{"0D5C9A11-7E42-4B3A-9C61-5F2E8A7B1CFF"};

// A data source that runs jobs against the cache on its own thread between
// its activation and its deactivation.
class TestDataSource final : public Hmi::ITaviComponent, public IDataSource {
public:
    using Job = std::function<Result(IDataCacheCallback&)>;

    explicit TestDataSource(Hmi::TextVar const& name);
    ~TestDataSource() override;

    std::uint32_t AddRef() override { return ITaviComponent::AddRef(); }
    std::uint32_t Release() override { return ITaviComponent::Release(); }
    Result QueryInterface(Hmi::UuidVar const& id, void** out) override;

    Result OnActivate(Hmi::IHmiUnknown* context) override;
    Result OnDeactivate() override;

    // Runs job on the source's thread; Run waits for its result.
    std::future<Result> Post(Job job);
    Result Run(Job job) { return Post(std::move(job)).get(); }

    std::thread::id ThreadId() const { return m_thread.get_id(); }
    int Activations() const { return m_activations.load(); }
    int Deactivations() const { return m_deactivations.load(); }

    // The most recent instance made by the factory of a class id (null if
    // none), with one reference for the caller.
    static Hmi::CHmiQIPtr<TestDataSource> LastMade(Hmi::UuidVar const& classId);
    // Registers the factories of the test classes with the host runtime (once).
    static void RegisterClasses();

private:
    void worker();

    Hmi::CHmiQIPtr<IDataCacheCallback> m_cache;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::packaged_task<Result()>> m_jobs;
    bool m_stop = false;
    std::thread m_thread;
    std::atomic<int> m_activations{0};
    std::atomic<int> m_deactivations{0};
};

// One call that a consumer received.
struct Call {
    enum Kind { PrepareAnswer, PrepareUpdate, Evaluate, Send, RequestDetach };
    Kind kind;
    std::uint32_t context = 0;
    Hmi::CHmiQIPtr<IDataRow> oldRow;
    Hmi::CHmiQIPtr<IDataRow> newRow;
    std::vector<bool> changed;
};

// A consumer that records its calls. Contexts it hands out count up from
// firstContext. On RequestDetach it unlinks itself from the cache it was
// given, unless told not to.
class RecordingConsumer final : public Counted<IQueryProcessorCallback> {
public:
    explicit RecordingConsumer(std::uint32_t firstContext = 100) : m_nextContext(firstContext) {}

    Result QueryInterface(Hmi::UuidVar const& id, void** out) override {
        return serveOnly(static_cast<IQueryProcessorCallback*>(this),
                         Hmi::QF::IID_IQueryProcessorCallback, id, out);
    }

    std::uint32_t PrepareAnswer() override;
    std::uint32_t PrepareUpdate() override;
    std::int32_t Evaluate(IDataRow* oldRow, IDataRow* newRow, ChangedColumns const* changed,
                          std::uint32_t context) override;
    Result Send(std::uint32_t context) override;
    Result RequestDetach() override;

    std::vector<Call> Calls() const;
    void Clear();

    // The cache to unlink from on RequestDetach; null: do not unlink.
    void SetDetachFrom(IDataCacheAccess* cache) { m_detachFrom = cache; }
    // Evaluate answers this from the failAt-th call on (counted from 0).
    void FailEvaluateFrom(std::size_t failAt, std::int32_t result) {
        m_failAt = failAt;
        m_failResult = result;
    }

private:
    void record(Call call);

    std::atomic<std::uint32_t> m_nextContext;
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::size_t m_evaluations = 0;
    std::size_t m_failAt = SIZE_MAX;
    std::int32_t m_failResult = 0;
    IDataCacheAccess* m_detachFrom = nullptr;
};

// Makes a fresh row under key through the cache and sets the given columns;
// a null entry leaves a column without value.
Hmi::CHmiQIPtr<IDataRow> makeRow(IDataCacheCallback& cache, std::int64_t key,
                                 std::vector<Hmi::Variable const*> const& values);

} // namespace qftest
