// StreamedRows: the rows of a data file read, converted and handed over in
// batches by two threads of their own (one splits the CSV text into records,
// the other converts them into typed rows), so that reading, converting and
// storing rows in the cache run side by side. Errors are those of a
// whole-file read (DataFileReader), in the same order: a malformed CSV text
// anywhere in the file before any row's error.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "csv_reader.h"
#include "data_file.h"
#include "host/component.h"
#include "interfaces/data_row.h"

namespace qf {

struct LoadCounters;

class StreamedRows {
public:
    // A row object made from a row ahead of its storing, or the failure
    // (code and what failed) that making it met.
    struct Prepared {
        Hmi::CHmiQIPtr<Hmi::QF::IDataRow> row;
        Hmi::Result code = 0;
        std::string what;
    };
    using Prepare = std::function<void(TypedRow const&, Prepared&)>;

    template <class Item> struct Batch {
        std::vector<Item> items; // the first count are filled; the rest kept for reuse
        std::size_t count = 0;
        std::vector<Prepared> prepared; // with a prepare step: one per item
    };
    using RowBatch = Batch<TypedRow>;

    // prepare, when given, runs on the converting thread for every row.
    explicit StreamedRows(std::string path, Prepare prepare = nullptr);
    ~StreamedRows();
    StreamedRows(StreamedRows const&) = delete;
    StreamedRows& operator=(StreamedRows const&) = delete;

    // Counts the rows and bytes read into counters, from the next start.
    void countInto(LoadCounters* counters) { m_counters = counters; }
    // Reads the header.
    bool open(std::vector<Column>& columns, DataError& error);
    // Starts the reading threads (after open, once whatever the prepare step
    // needs is ready: the cache's header).
    void start();
    // The next batch of rows, after giving back the one before (null at
    // first); null at the end, when error() tells how the file ended.
    RowBatch* next(RowBatch* done);
    // The error at the end; empty when the file was read whole.
    DataError const& error() const { return m_error; }
    // Stops reading for an error the caller found in a row (a repeated key)
    // and gives the error to report.
    DataError stopWith(DataError rowError);

private:
    using RecordBatch = Batch<CsvRecord>;
    template <class B> B* take(std::deque<B*>& queue, bool const& done);
    void split();
    void count(std::size_t rows);
    void convert();

    std::string m_path;
    Prepare m_prepare;
    LoadCounters* m_counters = nullptr;
    std::uint64_t m_countedBytes = 0; // the splitter's own
    std::ifstream m_in;
    DataFileReader m_reader;
    std::vector<std::unique_ptr<RecordBatch>> m_recordBatches;
    std::vector<std::unique_ptr<RowBatch>> m_rowBatches;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // All guarded by m_mutex.
    std::deque<RecordBatch*> m_freeRecords, m_records;
    std::deque<RowBatch*> m_freeRows, m_rows;
    bool m_split = false;     // the splitter is done; m_splitError says how
    bool m_converted = false; // the converter is done; m_error is final
    bool m_stop = false;
    bool m_never = false; // a done flag for queues that only stop ends
    DataError m_splitError;
    DataError m_error;

    std::thread m_splitter;
    std::thread m_converter;
};

} // namespace qf
