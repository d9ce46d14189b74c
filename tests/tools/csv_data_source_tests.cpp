// The CSV data source against a real DataCache: the cache creates it through
// the registry and the component runtime, the source defines the columns,
// loads its rows in one update on its own thread, and applies each batch of
// changes as one update that consumers see as old/new row pairs.
#include "csv_data_source.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "data_cache/data_cache.h"
#include "host/registry.h"
#include "host/runtime.h"
#include "interfaces/data_cache_access.h"
#include "interfaces/data_columns.h"
#include "interfaces/data_row.h"
#include "interfaces/ids.h"
#include "interfaces/query_processor_callback.h"
#include "qftest/counted.h"

namespace {

// A consumer that writes down what the cache tells it.
class Recorder final : public qftest::Pinned<Hmi::QF::IQueryProcessorCallback> { // on the stack
public:
    Hmi::Result QueryInterface(Hmi::UuidVar const&, void** out) override {
        *out = nullptr;
        return Hmi::RESULT_NO_INTERFACE;
    }
    std::uint32_t PrepareAnswer() override { return note("answer"), ++m_context; }
    std::uint32_t PrepareUpdate() override { return note("update"), ++m_context; }
    std::int32_t Evaluate(Hmi::QF::IDataRow* oldRow, Hmi::QF::IDataRow* newRow,
                          Hmi::QF::ChangedColumns const*, std::uint32_t) override {
        note(text(oldRow) + " -> " + text(newRow));
        return 0;
    }
    Hmi::Result Send(std::uint32_t) override { return note("send"), 0; }
    Hmi::Result RequestDetach() override {
        note("detach");
        return m_access->Unlink(this);
    }

    Hmi::QF::IDataCacheAccess* m_access = nullptr;
    std::vector<std::string> events() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_events, {});
    }

private:
    static std::string text(Hmi::QF::IDataRow* row) {
        if (row == nullptr)
            return "null";
        std::string out;
        for (std::uint32_t i = 0; i < 3; ++i) {
            auto const* v = row->GetColumnValue(i);
            out += (i ? "," : "") + (v ? v->toString().toStdString() : std::string("NULL"));
        }
        return out;
    }
    void note(std::string e) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(e));
    }
    std::uint32_t m_context = 0;
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

TEST(QfCsvDataSource, FeedsARealDataCacheThroughTheRegistry) {
    auto table = std::make_shared<qf::DataTable>();
    qf::DataError error;
    std::istringstream data("id:LINT,name:STRING,level:LREAL\n3,pump,2.5\n1,valve,\n");
    ASSERT_TRUE(qf::loadDataTable(data, "t.csv", *table, error)) << error.text();
    std::istringstream changes("+,1,valve,4\n-,3\n+,7,fan,\ncommit\n");
    std::vector<qf::ChangeBatch> batches;
    ASSERT_TRUE(qf::loadChanges(changes, "c.csv", *table, batches, error)) << error.text();

    auto feed = std::make_shared<qf::DataFeed>(table);
    auto factory = Hmi::ComponentRuntime::RegisterClass(
        qf::CLSID_CsvDataSource,
        [feed](Hmi::Uuid const& id, Hmi::CharString const& name, Hmi::CharString const& creator,
               Hmi::IHmiRegistry* registry, Hmi::IHmiUnknown** out) {
            return qf::createCsvDataSource(id, name, creator, registry, out, feed);
        });
    auto registry = Hmi::MakeHmiRegistry();
    registry->AddReference(Hmi::TextVar("cache"), qf::CLSID_CsvDataSource, Hmi::QF::IID_IDataSource,
                           Hmi::TextVar("source"));
    Hmi::ComponentRuntime::SetRegistry(registry.get());

    {
        Hmi::CHmiQIPtr<Hmi::IHmiUnknown> cache;
        auto* made = new Hmi::QF::DataCache(Hmi::TextVar("cache"));
        ASSERT_EQ(made->QueryInterface(Hmi::IID_IHmiUnknown, cache.PutVoid()), 0u);
        ASSERT_EQ(made->OnCreate(Hmi::TextVar("test"), registry.get()), 0u);
        ASSERT_EQ(made->Activate(nullptr), 0u);
        ASSERT_EQ(feed->waitLoaded(), 0u) << feed->failureText();

        Hmi::CHmiQIPtr<Hmi::QF::IDataCacheAccess> access(cache, Hmi::QF::IID_IDataCacheAccess);
        ASSERT_NE(access, nullptr);
        Hmi::CHmiQIPtr<Hmi::QF::IDataColumns> header;
        ASSERT_EQ(access->GetDataSetHeader(&header), 0u);
        ASSERT_EQ(header->GetColumnCount(), 3u);
        EXPECT_EQ(header->GetColumnName(1).view(), "name");
        EXPECT_EQ(header->GetColumnId(0), 1u); // defined: ids are never 0
        EXPECT_EQ(header->GetColumnType(0), Hmi::DataTypes::LINT);
        EXPECT_EQ(header->GetColumnType(1), Hmi::DataTypes::STRING);
        EXPECT_EQ(header->GetColumnType(2), Hmi::DataTypes::LREAL);

        Recorder consumer;
        consumer.m_access = access.get();
        ASSERT_EQ(access->Link(&consumer), 0u);
        ASSERT_EQ(access->InitialRead(&consumer), 0u);
        EXPECT_EQ(consumer.events(), (std::vector<std::string>{"answer", "null -> 1,valve,NULL",
                                                               "null -> 3,pump,2.5", "send"}));

        feed->push(std::move(batches[0]));
        ASSERT_EQ(feed->waitIdle(), 0u) << feed->failureText();
        EXPECT_EQ(consumer.events(),
                  (std::vector<std::string>{"update", "1,valve,NULL -> 1,valve,4",
                                            "3,pump,2.5 -> null", "null -> 7,fan,NULL", "send"}));

        Hmi::CHmiQIPtr<Hmi::IHmiComponent> component(cache, Hmi::IID_IHmiComponent);
        EXPECT_EQ(component->Deactivate(), 0u);
        EXPECT_EQ(consumer.events(), (std::vector<std::string>{"detach"}));
    }
    Hmi::ComponentRuntime::SetRegistry(nullptr);
    Hmi::ComponentRuntime::Unregister(factory);
}

} // namespace
