// Test data source, recording consumer and row helpers of the data cache tests.
#include "qftest/cache_doubles.h"

#include <map>

#include "interfaces/ids.h"

namespace qftest {

namespace {

// Lets tests drive the data cache from a source that the host runtime creates, and inspect the
// calls a consumer receives. A factory notes the source it made under its class id, so a test can
// fetch it afterwards. Activation takes the cache callback from the context and starts one worker,
// which runs posted jobs in order; jobs posted earlier wait in the queue. g_madeMutex guards the
// map of made sources, while each source and consumer has its own mutex.
std::mutex g_madeMutex;
std::map<Hmi::Uuid, Hmi::CHmiQIPtr<TestDataSource>>& lastMade() {
    static std::map<Hmi::Uuid, Hmi::CHmiQIPtr<TestDataSource>> made;
    return made;
}

// A data source that answers IDataSource but is no component.
class BareDataSource final : public Counted<IDataSource> {
public:
    Result QueryInterface(Hmi::UuidVar const& id, void** out) override {
        return serveOnly(static_cast<IDataSource*>(this), Hmi::QF::IID_IDataSource, id, out);
    }
};

// A second source of the same class replaces the earlier map entry, so LastMade finds the newest
// one. It is entered even if QueryInterface fails.
Result makeSource(Hmi::UuidVar const& ownId, Hmi::Uuid const& classId,
                  Hmi::CharString const& instanceName, Hmi::IHmiUnknown** out) {
    if (!(classId == ownId.value())) {
        return Hmi::RESULT_CLASS_NOT_SERVED;
    }
    auto* source = new TestDataSource(Hmi::TextVar(instanceName));
    Result const r = source->QueryInterface(Hmi::IID_IHmiUnknown, reinterpret_cast<void**>(out));
    std::lock_guard<std::mutex> const guard(g_madeMutex);
    lastMade()[classId] = source;
    return r;
}

} // namespace

TestDataSource::TestDataSource(Hmi::TextVar const& name) : ITaviComponent(name) {}

// Covers a source that was not deactivated, since destroying a std::thread that is still joinable
// ends the process. The mutex is released before the join because the worker needs it to see
// m_stop.
TestDataSource::~TestDataSource() {
    {
        std::lock_guard<std::mutex> const guard(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

Result TestDataSource::QueryInterface(Hmi::UuidVar const& id, void** out) {
    if (out != nullptr && id == Hmi::QF::IID_IDataSource) {
        *out = static_cast<IDataSource*>(this);
        AddRef();
        return Hmi::RESULT_OK;
    }
    return ITaviComponent::QueryInterface(id, out);
}

Result TestDataSource::OnActivate(Hmi::IHmiUnknown* context) {
    ++m_activations;
    // The cache is fetched before the worker starts, so its jobs find it set. On failure no thread
    // is started, though the activation has been counted.
    Result const r = m_cache.QueryFrom(context, Hmi::QF::IID_IDataCacheCallback);
    if (Hmi::failed(r)) {
        return r;
    }
    std::lock_guard<std::mutex> const guard(m_mutex);
    m_stop = false;
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { worker(); });
    }
    return Hmi::RESULT_OK;
}

Result TestDataSource::OnDeactivate() {
    ++m_deactivations;
    {
        std::lock_guard<std::mutex> const guard(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // A thread cannot join itself, so the join is skipped when a job deactivates its own source.
    // Otherwise the join comes before m_cache is cleared, so that jobs still queued run with the
    // cache.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        m_thread.join();
    }
    m_cache = nullptr;
    return Hmi::RESULT_OK;
}

// The cache is checked when the job runs, not when it is posted; without one the future yields
// RESULT_FAIL. A job must not wait for another job it posts, because the single worker cannot
// reach that one until the first returns.
std::future<Result> TestDataSource::Post(Job job) {
    std::packaged_task<Result()> task([this, job = std::move(job)] {
        return m_cache != nullptr ? job(*m_cache) : Hmi::RESULT_FAIL;
    });
    std::future<Result> result = task.get_future();
    {
        std::lock_guard<std::mutex> const guard(m_mutex);
        m_jobs.push_back(std::move(task));
    }
    m_wake.notify_all();
    return result;
}

void TestDataSource::worker() {
    for (;;) {
        std::packaged_task<Result()> task;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            // An empty queue here means that m_stop woke the worker. With jobs left it goes on
            // even after the stop: three queued jobs all run before the thread ends, so their
            // futures get a result.
            if (m_jobs.empty()) {
                return;
            }
            task = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        task();
    }
}

Hmi::CHmiQIPtr<TestDataSource> TestDataSource::LastMade(Hmi::UuidVar const& classId) {
    std::lock_guard<std::mutex> const guard(g_madeMutex);
    auto const it = lastMade().find(classId.value());
    return it == lastMade().end() ? Hmi::CHmiQIPtr<TestDataSource>() : it->second;
}

void TestDataSource::RegisterClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (Hmi::UuidVar const* id : {&CLSID_TestDataSource, &CLSID_OtherTestDataSource}) {
            Hmi::UuidVar const own = *id;
            Hmi::ComponentRuntime::RegisterClass(
                own, [own](Hmi::Uuid const& classId, Hmi::CharString const& instanceName,
                           Hmi::CharString const&, Hmi::IHmiRegistry*, Hmi::IHmiUnknown** out) {
                    return makeSource(own, classId, instanceName, out);
                });
        }
        Hmi::ComponentRuntime::RegisterClass(
            CLSID_BareDataSource,
            [](Hmi::Uuid const& classId, Hmi::CharString const&, Hmi::CharString const&,
               Hmi::IHmiRegistry*, Hmi::IHmiUnknown** out) -> Result {
                if (!(classId == CLSID_BareDataSource.value())) {
                    return Hmi::RESULT_CLASS_NOT_SERVED;
                }
                auto* source = new BareDataSource();
                return source->QueryInterface(Hmi::IID_IHmiUnknown, reinterpret_cast<void**>(out));
            });
    });
}

void RecordingConsumer::record(Call call) {
    std::lock_guard<std::mutex> const guard(m_mutex);
    m_calls.push_back(std::move(call));
}

std::uint32_t RecordingConsumer::PrepareAnswer() {
    std::uint32_t const context = m_nextContext++;
    record({Call::PrepareAnswer, context, nullptr, nullptr, {}});
    return context;
}

std::uint32_t RecordingConsumer::PrepareUpdate() {
    std::uint32_t const context = m_nextContext++;
    record({Call::PrepareUpdate, context, nullptr, nullptr, {}});
    return context;
}

std::int32_t RecordingConsumer::Evaluate(IDataRow* oldRow, IDataRow* newRow,
                                         ChangedColumns const* changed, std::uint32_t context) {
    // Locks here instead of calling record(), which would lock the same mutex again, because the
    // evaluation count needs the lock too.
    std::lock_guard<std::mutex> const guard(m_mutex);
    m_calls.push_back({Call::Evaluate, context, oldRow, newRow,
                       changed != nullptr ? *changed : std::vector<bool>{}});
    // The count is compared before it grows: with m_failAt at 2, the first two calls answer 0 and
    // the third answers m_failResult.
    return m_evaluations++ >= m_failAt ? m_failResult : 0;
}

Result RecordingConsumer::Send(std::uint32_t context) {
    record({Call::Send, context, nullptr, nullptr, {}});
    return Hmi::RESULT_OK;
}

Result RecordingConsumer::RequestDetach() {
    record({Call::RequestDetach, 0, nullptr, nullptr, {}});
    // record() has released the mutex by now, so calls that reach this consumer during Unlink can
    // still be recorded.
    return m_detachFrom != nullptr ? m_detachFrom->Unlink(this) : Hmi::RESULT_OK;
}

std::vector<Call> RecordingConsumer::Calls() const {
    std::lock_guard<std::mutex> const guard(m_mutex);
    return m_calls;
}

void RecordingConsumer::Clear() {
    std::lock_guard<std::mutex> const guard(m_mutex);
    m_calls.clear();
}

Hmi::CHmiQIPtr<IDataRow> makeRow(IDataCacheCallback& cache, std::int64_t key,
                                 std::vector<Hmi::Variable const*> const& values) {
    Hmi::CHmiQIPtr<IDataRow> row;
    if (Hmi::failed(cache.GetEmptyDataRow(Hmi::LongVar(key), &row))) {
        return nullptr;
    }
    for (std::uint32_t i = 0; i < values.size(); ++i) {
        // The position is the column index: values {a, null, c} set columns 0 and 2. The first
        // failure returns null instead of a half-filled row.
        if (values[i] != nullptr && Hmi::failed(row->SetColumnValue(i, *values[i]))) {
            return nullptr;
        }
    }
    return row;
}

} // namespace qftest
