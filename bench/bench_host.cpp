// The host-side glue of the bench: factories, registry, data source, sink.
#include "bench_host.h"

#include <stdexcept>

#include "assembly/class_factory.h"
#include "host/runtime.h"
#include "interfaces/data_columns.h"
#include "interfaces/data_row.h"
#include "interfaces/data_source.h"
#include "interfaces/ids.h"

namespace bench {

namespace {

// This id ties two places together: BenchHost registers the source class under it, and create
// names it in the registry reference of a data cache.
Hmi::UuidVar const CLSID_BenchSource{"5B0C1E7A-3D52-4C8E-9F61-0A7B2C4D6E81"};

// The callback of the data cache that activated a source last; the bench
// creates one cache at a time, so it is taken right after activation.
Hmi::QF::IDataCacheCallback* g_lastActivated = nullptr;

// The bench's data source: it only learns where to push its rows.
class BenchSource final : public Hmi::ITaviComponent, public Hmi::QF::IDataSource {
public:
    explicit BenchSource(Hmi::TextVar const& name) : ITaviComponent(name) {}

    std::uint32_t AddRef() override { return ITaviComponent::AddRef(); }
    std::uint32_t Release() override { return ITaviComponent::Release(); }
    Hmi::Result QueryInterface(Hmi::UuidVar const& id, void** out) override {
        // The object has two interface bases, so the pointer handed out must be cast to the
        // IDataSource one before it becomes a void pointer. Other ids, and a null out, go to the
        // base class.
        if (out != nullptr && id == Hmi::QF::IID_IDataSource) {
            *out = static_cast<Hmi::QF::IDataSource*>(this);
            AddRef();
            return 0;
        }
        return ITaviComponent::QueryInterface(id, out);
    }
    Hmi::Result OnActivate(Hmi::IHmiUnknown* context) override {
        // The context has to offer the data cache's callback interface. If it does not, m_callback
        // stays null and activation reports failure.
        m_callback.QueryFrom(context, Hmi::QF::IID_IDataCacheCallback);
        // A plain pointer, borrowed from m_callback. AlarmCache's constructor copies it into its
        // own smart pointer right after Activate returns.
        g_lastActivated = m_callback.get();
        return m_callback != nullptr ? 0 : Hmi::RESULT_FAIL;
    }
    Hmi::Result OnDeactivate() override {
        // Lets go of the cache's interface at deactivation instead of waiting for the destructor;
        // a later OnActivate would fetch it again.
        m_callback = nullptr;
        return 0;
    }

private:
    Hmi::CHmiQIPtr<Hmi::QF::IDataCacheCallback> m_callback;
};

// Turns a failed result code into an exception whose text names the call, so that a failing step
// ends the surrounding sequence. The cases catch it in guarded.
void require(Hmi::Result r, char const* what) {
    if (Hmi::failed(r)) {
        throw std::runtime_error(std::string(what) + " failed with code " + std::to_string(r));
    }
}

// Column positions, which must follow the order of the names in alarmColumns(). setValues, the
// sink's order check and valueSet all index by them.
constexpr std::uint32_t kState = 0, kPriority = 1, kArea = 2, kMessage = 3, kRaised = 4, kAcked = 5;

} // namespace

std::vector<std::string> const& alarmColumns() {
    static std::vector<std::string> const names = {"state",   "priority", "area",
                                                   "message", "raised",   "acked"};
    return names;
}

// The runtime is given a plain pointer to the registry, while m_registry keeps the object alive
// for the host's lifetime. The two registration results are kept because the destructor needs them
// to unregister.
BenchHost::BenchHost() : m_registry(Hmi::MakeHmiRegistry()) {
    Hmi::ComponentRuntime::SetRegistry(m_registry.get());
    m_factory = Hmi::ComponentRuntime::RegisterFactory(&Hmi::QF::ClassFactory::Create);
    m_sourceClass = Hmi::ComponentRuntime::RegisterClass(
        CLSID_BenchSource,
        [](Hmi::Uuid const&, Hmi::CharString const& instanceName, Hmi::CharString const&,
           Hmi::IHmiRegistry*, Hmi::IHmiUnknown** out) -> Hmi::Result {
            if (out == nullptr) {
                return Hmi::RESULT_NULL_POINTER;
            }
            auto* source = new BenchSource(Hmi::TextVar(instanceName));
            return source->QueryInterface(Hmi::IID_IHmiUnknown, reinterpret_cast<void**>(out));
        });
}

// Undoes the constructor in reverse order. The runtime's registry pointer is cleared here, in the
// body, because m_registry itself is released only after the body has run.
BenchHost::~BenchHost() {
    Hmi::ComponentRuntime::Unregister(m_sourceClass);
    Hmi::ComponentRuntime::Unregister(m_factory);
    Hmi::ComponentRuntime::SetRegistry(nullptr);
}

Hmi::CHmiQIPtr<Hmi::IHmiUnknown> BenchHost::create(Hmi::UuidVar const& classId,
                                                   std::string const& instanceName) {
    // Only a data cache needs a source. Its registry reference must exist before Create and
    // activation. Old references under the name are cleared first, since BenchState makes a cache
    // called "alarms" several times in a row.
    if (classId == Hmi::QF::CLSID_DataCache) {
        m_registry->ClearReferences(Hmi::TextVar(instanceName));
        m_registry->AddReference(Hmi::TextVar(instanceName), CLSID_BenchSource,
                                 Hmi::QF::IID_IDataSource, Hmi::TextVar(instanceName + ".source"));
    }
    Hmi::CHmiQIPtr<Hmi::IHmiUnknown> made;
    require(Hmi::ComponentRuntime::Create(classId, Hmi::TextVar(instanceName),
                                          Hmi::TextVar("bench"), &made),
            "Create");
    return made;
}

AlarmCache::AlarmCache(BenchHost& host, std::string const& name) {
    m_component = host.create(Hmi::QF::CLSID_DataCache, name);
    Hmi::CHmiQIPtr<Hmi::IHmiComponent> const component(m_component.get(), Hmi::IID_IHmiComponent);
    // Cleared before activation so that a pointer left by an earlier cache cannot be taken for
    // this one's. If it is still null afterwards, no source was activated and the constructor
    // throws.
    g_lastActivated = nullptr;
    require(component->Activate(nullptr), "DataCache Activate");
    m_feed = g_lastActivated;
    if (m_feed == nullptr) {
        throw std::runtime_error("the data source was not activated");
    }
}

AlarmCache::~AlarmCache() {
    // The feed is released before the cache is deactivated, so this object no longer holds the
    // callback while the cache shuts down.
    m_feed = nullptr;
    Hmi::CHmiQIPtr<Hmi::IHmiComponent> const component(m_component.get(), Hmi::IID_IHmiComponent);
    if (component != nullptr) {
        component->Deactivate();
    }
}

// With all set to false, area and message are left as the row already has them. That is enough for
// replace, whose rows are clones and whose records were altered by changeAlarm only.
void AlarmCache::setValues(Hmi::QF::IDataRow* row, Alarm const& a, bool all) {
    row->SetColumnValue(kState, Hmi::LongVar(a.state));
    row->SetColumnValue(kPriority, Hmi::LongVar(a.priority));
    if (all) {
        row->SetColumnValue(kArea, Hmi::TextVar(areaNames()[std::size_t(a.area)]));
        row->SetColumnValue(kMessage, Hmi::TextVar(a.message));
    }
    row->SetColumnValue(kRaised, Hmi::TimeVar(a.raised, 0));
    row->SetColumnValue(kAcked, Hmi::BitVar(a.acked));
}

void AlarmCache::load(std::vector<Alarm> const& alarms) {
    auto const& names = alarmColumns();
    Hmi::CHmiQIPtr<Hmi::QF::IDataColumns> header;
    // The header comes first, then the rows between StartUpdate and EndUpdate. Each row is
    // obtained from the feed under the record's key, filled, and given back with AddRow.
    require(m_feed->CreateDataSetHeader(std::uint32_t(names.size()), &header),
            "CreateDataSetHeader");
    for (std::uint32_t i = 0; i < names.size(); ++i) {
        // The column index counts from 0 and the argument after the name from 1: "state" gets 0
        // and 1, "acked" gets 5 and 6.
        require(header->SetColumnValue(i, Hmi::TextVar(names[i]), i + 1, 0), "header column");
    }
    require(m_feed->StartUpdate(), "StartUpdate");
    for (Alarm const& a : alarms) {
        Hmi::CHmiQIPtr<Hmi::QF::IDataRow> row;
        require(m_feed->GetEmptyDataRow(Hmi::LongVar(a.key), &row), "GetEmptyDataRow");
        setValues(row.get(), a, true);
        require(m_feed->AddRow(row.get()), "AddRow");
    }
    require(m_feed->EndUpdate(), "EndUpdate");
}

void AlarmCache::replace(std::vector<Alarm const*> const& alarms) {
    require(m_feed->StartUpdate(), "StartUpdate");
    for (Alarm const* a : alarms) {
        Hmi::CHmiQIPtr<Hmi::QF::IDataRow> row;
        // Starts from a clone of the row under this key, because area and message are not written
        // again. A record listed twice in the batch gives two rows with the same final values,
        // since both pointers lead to one record.
        require(m_feed->GetDataRowClone(Hmi::LongVar(a->key), &row), "GetDataRowClone");
        setValues(row.get(), *a, false);
        require(m_feed->AddRow(row.get()), "AddRow");
    }
    require(m_feed->EndUpdate(), "EndUpdate");
}

// The count starts at 0, so a new sink belongs to nobody until the first smart pointer takes it.
std::uint32_t CountingSink::AddRef() {
    return ++m_count;
}
std::uint32_t CountingSink::Release() {
    // The decremented value is kept in a local because m_count must not be read after the delete.
    // The decrement is atomic, so just one caller sees 0.
    std::uint32_t const left = --m_count;
    if (left == 0) {
        delete this;
    }
    return left;
}
Hmi::Result CountingSink::QueryInterface(Hmi::UuidVar const& id, void** out) {
    if (out == nullptr) {
        return Hmi::RESULT_NULL_POINTER;
    }
    if (id == Hmi::IID_IHmiUnknown || id == Hmi::QF::IID_IQueryResultSink) {
        *out = static_cast<Hmi::QF::IQueryResultSink*>(this);
        AddRef();
        return 0;
    }
    *out = nullptr;
    return Hmi::RESULT_NO_INTERFACE;
}

// A null set counts as a delivery of 0 rows. Callers compare m_deliveries before and after to see
// how many results came in.
void CountingSink::take(Hmi::QF::IDataSet* rows) {
    m_lastCount = rows != nullptr ? rows->GetCount() : 0;
    ++m_deliveries;
}

// The order check walks the set; it is cheap beside the read itself and
// keeps the bench honest about what it times.
Hmi::Result CountingSink::OnReadResult(Hmi::Result, Hmi::QF::IDataSet* rows, Hmi::IHmiUnknown*) {
    bool ordered = true;
    if (rows != nullptr) {
        // The extreme start values let the first row pass. After that, priority may not rise, and
        // within equal priority the raised time may not fall: (900, 10) then (800, 5) is in order,
        // (900, 10) then (900, 5) is not.
        std::int64_t lastPriority = INT64_MAX;
        std::int64_t lastRaised = INT64_MIN;
        auto it = rows->Begin();
        auto const end = rows->End();
        for (; !it.IsEqual(end); it.Next()) {
            Hmi::QF::IDataRow* row = it.Current()->first.get();
            auto const* p = row->GetColumnValue(kPriority)->as<Hmi::LongVar>();
            auto const* r = row->GetColumnValue(kRaised)->as<Hmi::TimeVar>();
            // A missing value or one of another type counts as out of order, so the read case
            // reports it as an error.
            if (p == nullptr || r == nullptr) {
                ordered = false;
                break;
            }
            if (p->value() > lastPriority ||
                (p->value() == lastPriority && r->seconds() < lastRaised)) {
                ordered = false;
            }
            lastPriority = p->value();
            lastRaised = r->seconds();
        }
    }
    m_lastOrdered = ordered;
    take(rows);
    return 0;
}
Hmi::Result CountingSink::OnSubscribeResult(Hmi::Result, Hmi::QF::IDataSet* rows,
                                            Hmi::IHmiUnknown*) {
    // The held keys are brought up to date before the delivery is counted. An answer replaces what
    // was held, while OnSubscribeUpdate passes false and changes only the rows it is given.
    apply(rows, true);
    take(rows);
    return 0;
}
Hmi::Result CountingSink::OnSubscribeUpdate(Hmi::Result, Hmi::QF::IDataSet* rows) {
    apply(rows, false);
    take(rows);
    return 0;
}

void CountingSink::apply(Hmi::QF::IDataSet* rows, bool answer) {
    std::lock_guard<std::mutex> const guard(m_keysLock);
    if (answer) {
        // Clears the bits but keeps the size, so room made by reserveKeys survives. This runs
        // before the null check, so an answer without a set leaves nothing held.
        m_held.assign(m_held.size(), false);
    }
    if (rows == nullptr) {
        return;
    }
    auto it = rows->Begin();
    auto const end = rows->End();
    for (; !it.IsEqual(end); it.Next()) {
        auto const* key = it.Current()->first->GetKey()->as<Hmi::LongVar>();
        if (key == nullptr || key->value() < 0) {
            continue; // the bench's keys are positive integers
        }
        auto const k = std::size_t(key->value());
        if (k >= m_held.size()) {
            m_held.resize(k + 1); // not for the bench's keys (see reserveKeys)
        }
        // Any reason other than Remove sets the bit, so adding a row and modifying one already
        // held have the same effect.
        m_held[k] = it.Current()->second != Hmi::QF::RowChangeReason::Remove;
    }
}

void CountingSink::reserveKeys(std::size_t count) {
    std::lock_guard<std::mutex> const guard(m_keysLock);
    // Keys are used as indexes and start at 1, so count keys need count + 1 bits and bit 0 stays
    // unused. The vector only grows here; doing it ahead spares apply a resize during a timed
    // update.
    if (m_held.size() < count + 1) {
        m_held.resize(count + 1);
    }
}

// Two checks are needed. The loop over the records finds wrong verdicts, and the totals find keys
// that belong to no record: with keys 1 and 3 rightly held and a stray 9, heldCount is 3 against
// an expected 2.
bool CountingSink::holdsExactly(std::vector<Alarm> const& alarms, int variant) const {
    std::lock_guard<std::mutex> const guard(m_keysLock);
    std::size_t heldCount = 0;
    for (bool const h : m_held) {
        heldCount += h ? 1 : 0;
    }
    std::size_t expected = 0;
    for (Alarm const& a : alarms) {
        bool const held = std::size_t(a.key) < m_held.size() && m_held[std::size_t(a.key)];
        if (held != matches(a, variant)) {
            return false;
        }
        expected += held ? 1 : 0;
    }
    return heldCount == expected; // and nothing held besides the records
}

Client::Client(BenchHost& host, std::string const& name) {
    Hmi::CHmiQIPtr<Hmi::IHmiUnknown> const made = host.create(Hmi::QF::CLSID_QueryProcessor, name);
    m_component.QueryFrom(made.get(), Hmi::IID_IHmiComponent);
    m_processor.QueryFrom(made.get(), Hmi::QF::IID_IQueryProcessor);
    // The smart pointer must own the sink before Activate passes it on; otherwise a paired AddRef
    // and Release inside the call would bring the count back to 0 and delete it. The plain pointer
    // serves only sink().
    m_sinkImpl = new CountingSink();
    m_sink = m_sinkImpl;
    require(m_component->Activate(m_sink.get()), "QueryProcessor Activate");
}

Client::~Client() {
    m_component->Deactivate();
}

Hmi::Result Client::read(std::string const& query, AlarmCache& cache) {
    // The text is stored in a member so that it outlives the call; the next read or subscribe
    // replaces it.
    m_query = Hmi::TextVar(query);
    return m_processor->Read(m_query, cache.component(), 0);
}

Hmi::Result Client::subscribe(std::string const& query, AlarmCache& cache) {
    m_query = Hmi::TextVar(query);
    return m_processor->Subscribe(m_query, cache.component(), 0);
}

// The six names are set in a fixed order. refill copies values between such sets by position, so
// the order has to be the same for every record.
Hmi::MappingVar valueSet(Alarm const& a) {
    auto const& names = alarmColumns();
    Hmi::MappingVar values;
    values.setAt(Hmi::TextVar(names[kState]), Hmi::LongVar(a.state));
    values.setAt(Hmi::TextVar(names[kPriority]), Hmi::LongVar(a.priority));
    values.setAt(Hmi::TextVar(names[kArea]), Hmi::TextVar(areaNames()[std::size_t(a.area)]));
    values.setAt(Hmi::TextVar(names[kMessage]), Hmi::TextVar(a.message));
    values.setAt(Hmi::TextVar(names[kRaised]), Hmi::TimeVar(a.raised, 0));
    values.setAt(Hmi::TextVar(names[kAcked]), Hmi::BitVar(a.acked));
    return values;
}

} // namespace bench
