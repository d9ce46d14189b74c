// The data file's reading threads and their queues of batches.
#include "streamed_rows.h"

#include <utility>

#include "load_progress.h"

namespace qf {
namespace {

// Items per batch and batches in flight per queue: enough to keep the
// threads busy, few enough that the rows in flight stay a small part of the
// table.
constexpr std::size_t BATCH_ITEMS = 512;
constexpr std::size_t BATCHES = 4;

} // namespace

StreamedRows::StreamedRows(std::string path, Prepare prepare)
    : m_path(std::move(path)), m_prepare(std::move(prepare)), m_reader(m_in, m_path) {}

StreamedRows::~StreamedRows() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_splitter.joinable())
        m_splitter.join();
    if (m_converter.joinable())
        m_converter.join();
}

bool StreamedRows::open(std::vector<Column>& columns, DataError& error) {
    // The reader reads m_in only from here on.
    return openDataFile(m_path, m_in, error) && m_reader.open(columns, error);
}

void StreamedRows::start() {
    for (std::size_t i = 0; i < BATCHES; ++i) {
        m_recordBatches.push_back(std::make_unique<RecordBatch>());
        m_freeRecords.push_back(m_recordBatches.back().get());
        m_rowBatches.push_back(std::make_unique<RowBatch>());
        m_freeRows.push_back(m_rowBatches.back().get());
    }
    m_splitter = std::thread([this] { split(); });
    m_converter = std::thread([this] { convert(); });
}

// The next batch of a queue; null when it is empty and done is set, or on
// a stop.
template <class B> B* StreamedRows::take(std::deque<B*>& queue, bool const& done) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !queue.empty() || done || m_stop; });
    if (m_stop || queue.empty())
        return nullptr;
    B* const batch = queue.front();
    queue.pop_front();
    return batch;
}

// Once per batch: the shared counters are touched seldom.
void StreamedRows::count(std::size_t rows) {
    if (m_counters == nullptr)
        return;
    std::uint64_t const bytes = m_reader.bytesRead();
    m_counters->add(rows, bytes - m_countedBytes);
    m_countedBytes = bytes;
}

void StreamedRows::split() {
    DataError error;
    try {
        for (bool more = true; more;) {
            RecordBatch* const batch = take(m_freeRecords, m_never);
            if (batch == nullptr)
                break;
            batch->count = 0;
            while (batch->count < BATCH_ITEMS) {
                if (batch->items.size() == batch->count)
                    batch->items.emplace_back();
                if (!m_reader.nextRecord(batch->items[batch->count], error)) {
                    more = false;
                    break;
                }
                ++batch->count;
            }
            count(batch->count);
            std::lock_guard lock(m_mutex);
            m_records.push_back(batch);
            m_changed.notify_all();
        }
    } catch (...) {
        error = {m_path, 0, 0, "out of memory while reading the file"};
    }
    std::lock_guard lock(m_mutex);
    m_splitError = std::move(error);
    m_split = true;
    m_changed.notify_all();
}

void StreamedRows::convert() {
    DataError rowError;
    try {
        // After a row's error the records are still taken, so that the
        // splitter reads on to the end: a malformed text later in the file
        // is the error to report.
        while (RecordBatch* const records = take(m_records, m_split)) {
            RowBatch* rows = rowError.message.empty() ? take(m_freeRows, m_never) : nullptr;
            if (rows != nullptr) {
                rows->count = 0;
                for (std::size_t i = 0; i < records->count; ++i) {
                    if (rows->items.size() == rows->count)
                        rows->items.emplace_back();
                    TypedRow& row = rows->items[rows->count];
                    if (!m_reader.convert(records->items[i], row, rowError))
                        break;
                    if (m_prepare) {
                        if (rows->prepared.size() == rows->count)
                            rows->prepared.emplace_back();
                        Prepared& made = rows->prepared[rows->count];
                        made = Prepared{};
                        m_prepare(row, made);
                    }
                    ++rows->count;
                }
            }
            std::lock_guard lock(m_mutex);
            m_freeRecords.push_back(records);
            if (rows != nullptr)
                m_rows.push_back(rows);
            m_changed.notify_all();
        }
    } catch (...) {
        rowError = {m_path, 0, 0, "out of memory while reading the file"};
    }
    std::lock_guard lock(m_mutex);
    m_error = !m_splitError.message.empty() ? m_splitError : std::move(rowError);
    m_converted = true;
    m_changed.notify_all();
}

StreamedRows::RowBatch* StreamedRows::next(RowBatch* done) {
    if (done != nullptr) {
        std::lock_guard lock(m_mutex);
        m_freeRows.push_back(done);
        m_changed.notify_all();
    }
    return take(m_rows, m_converted);
}

DataError StreamedRows::stopWith(DataError rowError) {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_splitter.joinable())
        m_splitter.join();
    if (m_converter.joinable())
        m_converter.join();
    // The whole file, as a whole-file read checks it before any row.
    std::ifstream in(m_path, std::ios::binary);
    CsvStream csv(in);
    CsvRecord record;
    CsvError csvError;
    while (csv.next(record, csvError)) {
    }
    if (!csvError.message.empty())
        return {m_path, csvError.line, csvError.field, csvError.message};
    return rowError;
}

} // namespace qf
