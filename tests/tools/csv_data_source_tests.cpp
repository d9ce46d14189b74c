// The CSV data source against a real DataCache: the cache creates it through
// the registry and the component runtime, the source defines the columns,
// loads its rows in one update on its own thread, and applies each batch of
// changes as one update that consumers see as old/new row pairs.
#include "csv_data_source.h"
#include "file_row.h"
#include "streamed_rows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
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
    // Refuses every id, so the recorder is reachable only as the callback pointer given to Link or
    // InitialRead.
    Hmi::Result QueryInterface(Hmi::UuidVar const&, void** out) override {
        *out = nullptr;
        return Hmi::RESULT_NO_INTERFACE;
    }
    // The comma operator records the event first and then returns the raised counter. Answers and
    // updates share that counter, so the first round gets 1 whichever kind it is.
    std::uint32_t PrepareAnswer() override { return note("answer"), ++m_context; }
    std::uint32_t PrepareUpdate() override { return note("update"), ++m_context; }
    // One event per row pair: a null old row marks an added row, a null new row a removed one. The
    // changed columns are ignored, so the expectations rest on the row values alone.
    std::int32_t Evaluate(Hmi::QF::IDataRow* oldRow, Hmi::QF::IDataRow* newRow,
                          Hmi::QF::ChangedColumns const*, std::uint32_t) override {
        note(text(oldRow) + " -> " + text(newRow));
        return 0;
    }
    Hmi::Result Send(std::uint32_t) override { return note("send"), 0; }
    // Unlinks from inside the request, so the cache no longer has the recorder linked when the
    // test's stack frame ends. m_access must be set before the recorder is linked.
    Hmi::Result RequestDetach() override {
        note("detach");
        return m_access->Unlink(this);
    }

    // Not owned: whoever sets it keeps the access interface alive for as long as the recorder may
    // be asked to detach.
    Hmi::QF::IDataCacheAccess* m_access = nullptr;
    // Hands the events over and leaves the list empty, so each call gives just what came since the
    // previous one. The lock is needed because updates start on the source's thread while the test
    // reads here.
    std::vector<std::string> events() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_events, {});
    }

private:
    static std::string text(Hmi::QF::IDataRow* row) {
        if (row == nullptr)
            return "null";
        std::string out;
        // The tables in these tests have three columns. A column without a value prints as NULL,
        // as in "1,valve,NULL".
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
    // Row 3 stands before row 1 on purpose of the check below, where the initial read gives key 1
    // first. The empty last field of row 1 becomes a NULL level.
    std::istringstream data("id:LINT,name:STRING,level:LREAL\n3,pump,2.5\n1,valve,\n");
    ASSERT_TRUE(qf::loadDataTable(data, "t.csv", *table, error)) << error.text();
    // One batch, closed by commit: key 1 exists already and gets a level, key 3 goes, key 7 is
    // new.
    std::istringstream changes("+,1,valve,4\n-,3\n+,7,fan,\ncommit\n");
    std::vector<qf::ChangeBatch> batches;
    ASSERT_TRUE(qf::loadChanges(changes, "c.csv", *table, batches, error)) << error.text();

    auto feed = std::make_shared<qf::DataFeed>(table);
    // The callback captures the shared feed, so the source that the cache creates through the
    // runtime is driven by the same feed that the test pushes to and waits on.
    auto factory = Hmi::ComponentRuntime::RegisterClass(
        qf::CLSID_CsvDataSource,
        [feed](Hmi::Uuid const& id, Hmi::CharString const& name, Hmi::CharString const& creator,
               Hmi::IHmiRegistry* registry, Hmi::IHmiUnknown** out) {
            return qf::createCsvDataSource(id, name, creator, registry, out, feed);
        });
    auto registry = Hmi::MakeHmiRegistry();
    // The reference is filed under "cache", the name the DataCache below is made with, and leads
    // to the class registered above.
    registry->AddReference(Hmi::TextVar("cache"), qf::CLSID_CsvDataSource, Hmi::QF::IID_IDataSource,
                           Hmi::TextVar("source"));
    Hmi::ComponentRuntime::SetRegistry(registry.get());

    {
        // The inner block makes the interface pointers release the cache and its source before the
        // registry is taken away and the class is unregistered.
        Hmi::CHmiQIPtr<Hmi::IHmiUnknown> cache;
        auto* made = new Hmi::QF::DataCache(Hmi::TextVar("cache"));
        ASSERT_EQ(made->QueryInterface(Hmi::IID_IHmiUnknown, cache.PutVoid()), 0u);
        ASSERT_EQ(made->OnCreate(Hmi::TextVar("test"), registry.get()), 0u);
        ASSERT_EQ(made->Activate(nullptr), 0u);
        // Loading runs beside the test, so without this wait the header and the initial read could
        // come too early.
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
        // Set before Link, since a linked consumer may be asked to detach and then calls through
        // this pointer.
        consumer.m_access = access.get();
        ASSERT_EQ(access->Link(&consumer), 0u);
        ASSERT_EQ(access->InitialRead(&consumer), 0u);
        // Exactly one answer round: linking by itself has added no event, and the rows come
        // between "answer" and "send".
        EXPECT_EQ(consumer.events(), (std::vector<std::string>{"answer", "null -> 1,valve,NULL",
                                                               "null -> 3,pump,2.5", "send"}));

        feed->push(std::move(batches[0]));
        // The push only hands the batch over. Waiting until the feed is idle ensures that its
        // events are recorded before they are compared.
        ASSERT_EQ(feed->waitIdle(), 0u) << feed->failureText();
        // The changed row 1 shows both its old and new values, the removed row 3 has no new row,
        // and the added row 7 has no old one. A single update and send enclose the three, so
        // consumers get the batch as a whole.
        EXPECT_EQ(consumer.events(),
                  (std::vector<std::string>{"update", "1,valve,NULL -> 1,valve,4",
                                            "3,pump,2.5 -> null", "null -> 7,fan,NULL", "send"}));

        Hmi::CHmiQIPtr<Hmi::IHmiComponent> component(cache, Hmi::IID_IHmiComponent);
        // The consumer is still linked here, so deactivating must ask it to detach. No row
        // removals are reported with that.
        EXPECT_EQ(component->Deactivate(), 0u);
        EXPECT_EQ(consumer.events(), (std::vector<std::string>{"detach"}));
    }
    Hmi::ComponentRuntime::SetRegistry(nullptr);
    Hmi::ComponentRuntime::Unregister(factory);
}

// A cache fed from a file that the source reads as it loads (a streamed
// table); gives the load's code and, through one initial read, the rows.
struct StreamedLoad {
    Hmi::Result code = 0;
    bool dataError = false;
    std::string failure;
    // Stays empty when the load or the initial read fails; otherwise it holds "answer", one event
    // per row and "send".
    std::vector<std::string> events;
};

// A file of each test's own: ctest runs the tests side by side, and other
// checkouts' test runs may share the folder, so each process names its own.
std::string testFile() {
    // Static, so the random number is drawn once and the path stays the same within a test.
    // Repeated loads in one test reuse the file name, one after the other.
    static std::string const run = std::to_string(std::random_device{}());
    return ::testing::TempDir() + "qf_streamed_" + run + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".csv";
}

StreamedLoad loadStreamed(std::string const& text, bool prepareAhead) {
    std::string const path = testFile();
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // source opens it. Binary mode keeps line ends as given, which matters for comparing with the
    // in-memory read.
    std::ofstream(path, std::ios::binary) << text;
    auto table = std::make_shared<qf::DataTable>();
    table->file = path;
    // The table is given no columns or rows here; the source gets them from this path.
    table->streamFrom = path;
    auto feed = std::make_shared<qf::DataFeed>(table);
    // Must be set before the cache is activated below, because loading starts from there.
    feed->prepareAhead = prepareAhead;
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
    StreamedLoad out;
    {
        Hmi::CHmiQIPtr<Hmi::IHmiUnknown> cache;
        auto* made = new Hmi::QF::DataCache(Hmi::TextVar("cache"));
        made->QueryInterface(Hmi::IID_IHmiUnknown, cache.PutVoid());
        made->OnCreate(Hmi::TextVar("test"), registry.get());
        made->Activate(nullptr);
        // Returns for a failed load too, with its code, so the failure details are read only after
        // it.
        out.code = feed->waitLoaded();
        out.dataError = feed->isDataError();
        out.failure = feed->failureText();
        Hmi::CHmiQIPtr<Hmi::QF::IDataCacheAccess> access(cache, Hmi::QF::IID_IDataCacheAccess);
        Recorder consumer;
        consumer.m_access = access.get();
        // The consumer is read into but never linked, so it sees one answer round and no updates.
        // Its events are taken before the cache is deactivated.
        if (out.code == 0 && access->InitialRead(&consumer) == 0)
            out.events = consumer.events();
        Hmi::CHmiQIPtr<Hmi::IHmiComponent> component(cache, Hmi::IID_IHmiComponent);
        component->Deactivate();
    }
    Hmi::ComponentRuntime::SetRegistry(nullptr);
    Hmi::ComponentRuntime::Unregister(factory);
    std::remove(path.c_str()); // the source has stopped reading it
    return out;
}

// Rows enough for several of the reader's batches.
std::string manyRows(int rows, std::string const& lineAt = "", int at = -1) {
    std::string text = "id:LINT,name:STRING,level:LREAL\n";
    for (int k = 1; k <= rows; ++k)
        text += k == at ? lineAt + "\n"
                        : std::to_string(k) + ",item " + std::to_string(k % 7) + "," +
                              std::to_string(k) + ".5\n";
    return text;
}

TEST(QfCsvDataSource, AStreamedFileLoadsEveryRow) {
    for (bool const ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "rows made ahead" : "rows made by the source");
        StreamedLoad const load = loadStreamed(manyRows(2000), ahead);
        ASSERT_EQ(load.code, 0u) << load.failure;
        // 2000 rows plus "answer" and "send" make 2002 events, so the event at index k is the row
        // with key k. Row 2000 is "item 5" because 2000 % 7 is 5.
        ASSERT_EQ(load.events.size(), 2002u);
        EXPECT_EQ(load.events[1], "null -> 1,item 1,1.5");
        EXPECT_EQ(load.events[2000], "null -> 2000,item 5,2000.5");
        // Many chunks, converted on several threads, stored in file order.
        StreamedLoad const many = loadStreamed(manyRows(30000), ahead);
        ASSERT_EQ(many.code, 0u) << many.failure;
        ASSERT_EQ(many.events.size(), 30002u);
        EXPECT_EQ(many.events[12345], "null -> 12345,item 4,12345.5");
        EXPECT_EQ(many.events[30000], "null -> 30000,item 5,30000.5");
    }
}

// A streamed file's errors read exactly as a whole-file read's, in the same
// order: a malformed text anywhere before any row's error, rows in order.
TEST(QfCsvDataSource, AStreamedFileReportsWhatAWholeFileReadReports) {
    // Malformed because text follows a closing quote. Its key is no number either, so the expected
    // message also shows which fault is reported first.
    std::string const late = "x,\"bad\"quote,1";
    // Keys 7 and 700 are chosen against manyRows: key 7 already stands in row 7, so its second use
    // in row 900 or 25000 is the fault, while 700 replaces its own row and only its level is
    // wrong. The open quote in row 9 takes in the rest of the file, as no later row has a quote.
    std::vector<std::pair<char const*, std::string>> const cases = {
        {"repeated key", manyRows(1500, "7,again,1", 900)},
        {"value of another type", manyRows(1500, "700,x,notanumber", 700)},
        {"wrong field count", manyRows(1500, "800,x", 800)},
        {"malformed text after a bad value", manyRows(1500, "700,x,notanumber", 700) + late + "\n"},
        {"malformed text after a repeated key", manyRows(1500, "7,again,1", 900) + late + "\n"},
        {"bad header", "id:LINT,name:TEXT\n1,a\n"},
        {"empty file", ""},
        {"unclosed quote", manyRows(600) + "601,\"open,1\n"},
        // The same across the chunks of a long file.
        {"bad value early, malformed text late", manyRows(30000, "700,x,notanumber", 700) + late},
        {"key repeated chunks later", manyRows(30000, "7,again,1", 25000)},
        {"malformed text mid-file", manyRows(30000, late, 20000)},
        {"stray quote early in a long file", manyRows(60000, "5,x\"y,1", 5)},
        {"quoted field open to the end", manyRows(30000, "9,\"open,1", 9)},
    };
    for (auto const& [name, text] : cases) {
        SCOPED_TRACE(name);
        qf::DataTable whole;
        qf::DataError expected;
        std::istringstream in(text);
        // The in-memory read must fail first, which proves that the case is faulty and supplies
        // the text to match. It gets the same file name as the streamed load, so a message naming
        // the file compares equal.
        ASSERT_FALSE(qf::loadDataTable(in, testFile(), whole, expected));
        for (bool const ahead : {false, true}) {
            // Both ways of making rows must give the same error, so preparing ahead can't change
            // which fault wins.
            StreamedLoad const load = loadStreamed(text, ahead);
            EXPECT_TRUE(Hmi::failed(load.code));
            EXPECT_TRUE(load.dataError);
            EXPECT_EQ(load.failure, expected.text()) << (ahead ? "made ahead" : "by the source");
        }
    }
}

// Rows handed over in file rows come in file order, and a row that someone
// holds past its batch keeps its values while the reader fills the other
// rows again with later ones.
TEST(QfStreamedRows, FileRowsComeInOrderAndAHeldOneKeepsItsValues) {
    std::string const path = testFile();
    std::ofstream(path, std::ios::binary) << manyRows(30000);
    qf::StreamedRows rows(path, true, 3);
    std::vector<qf::Column> columns;
    qf::DataError error;
    ASSERT_TRUE(rows.open(columns, error)) << error.text();
    // The header is read by open, which fills the columns; the rows are asked for only after
    // start.
    rows.start();
    Hmi::CHmiQIPtr<qf::FileRow> kept;
    int next = 1;
    // Passing the previous batch to next gives it back for refilling, so its contents are used
    // only inside the loop body. The first call has none to give back, and a null result ends the
    // loop.
    for (qf::StreamedRows::RowBatch* batch = nullptr; (batch = rows.next(batch)) != nullptr;) {
        for (std::size_t i = 0; i < batch->count; ++i, ++next) {
            ASSERT_EQ(batch->fileRows[i]->GetKey()->toString().toStdString(), std::to_string(next));
            ASSERT_EQ(batch->items[i].line, static_cast<std::size_t>(next) + 1);
        }
        if (kept == nullptr)
            kept = batch->fileRows.front();
    }
    // A null batch alone doesn't tell the end of the file from a fault, so the error is checked
    // after the loop.
    EXPECT_TRUE(rows.error().message.empty()) << rows.error().text();
    // The counter starts at 1 and rises once per row, so 30001 means that 30000 rows came.
    EXPECT_EQ(next, 30001);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->GetKey()->toString().toStdString(), "1");
    EXPECT_EQ(kept->GetColumnValue(1)->toString().toStdString(), "item 1");
    std::remove(path.c_str());
}

TEST(QfFileRow, IsReadOnlyAndClonesItsValues) {
    qf::TypedRow row;
    row.cells.push_back(std::make_unique<Hmi::LongVar>(7));
    // A null cell stands for NULL, here between the key in column 0 and the text in column 2.
    row.cells.push_back(nullptr);
    row.cells.push_back(std::make_unique<Hmi::TextVar>("seven"));
    Hmi::CHmiQIPtr<qf::FileRow> const file = qf::FileRow::make();
    file->take(row);
    EXPECT_TRUE(row.cells.empty()); // the row gets the file row's earlier holders: none
    EXPECT_TRUE(Hmi::failed(file->SetColumnValue(1, Hmi::LongVar(1))));
    EXPECT_TRUE(Hmi::failed(file->ClearColumnValue(0)));
    Hmi::CHmiQIPtr<Hmi::QF::IDataRow> clone;
    ASSERT_EQ(file->GetClone(&clone), 0u);
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone->GetColumnValue(2), file->GetColumnValue(2)); // a copy, not the same value
    EXPECT_EQ(clone->GetColumnValue(2)->toString().toStdString(), "seven");
    EXPECT_EQ(clone->GetColumnValue(1), nullptr);
    // A column past the last one gives null, just as a NULL cell does.
    EXPECT_EQ(clone->GetColumnValue(3), nullptr);
    EXPECT_EQ(*clone->GetKey(), Hmi::LongVar(7));
    // The clone is still alive here, so it doesn't count as a holder of the original row.
    EXPECT_FALSE(file->heldElsewhere());
    file->AddRef(); // a second holder
    EXPECT_TRUE(file->heldElsewhere());
    // Balances the AddRef above, leaving the last reference to the smart pointer.
    file->Release();
}

} // namespace
