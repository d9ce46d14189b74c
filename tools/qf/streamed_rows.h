// StreamedRows: the rows of a data file read, converted and handed over in
// batches by threads of their own: one cuts the file into chunks of whole
// records, and one or more (as the machine's cores allow) split and convert
// a chunk each into typed rows. The batches come out in file order, so that
// reading, converting and storing rows in the cache run side by side while
// the rows are stored as a whole-file read would store them. Errors are
// those of a whole-file read (DataFileReader), in the same order: a
// malformed CSV text anywhere in the file before any row's error. Memory
// stays bounded: a fixed number of chunks is in flight.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "csv_reader.h"
#include "data_file.h"
#include "file_row.h"
#include "host/component.h"
#include "interfaces/data_row.h"

namespace qf {

struct LoadCounters;

class StreamedRows {
public:
    struct RowBatch {
        std::vector<TypedRow> items; // the first count are filled; the rest kept for reuse
        std::size_t count = 0;
        // With file rows: the values of items[i] are in fileRows[i] (items[i]
        // keeps only its line, and holders to reuse).
        std::vector<Hmi::CHmiQIPtr<FileRow>> fileRows;
    };

    // fileRows: each row's values are handed over in a FileRow, made on the
    // converting threads. converters: the number of converting threads, 0
    // for as many as the machine's cores allow.
    explicit StreamedRows(std::string path, bool fileRows = false, unsigned converters = 0);
    ~StreamedRows();
    StreamedRows(StreamedRows const&) = delete;
    StreamedRows& operator=(StreamedRows const&) = delete;

    // Counts the rows and bytes read into counters, from the next start.
    void countInto(LoadCounters* counters) { m_counters = counters; }
    // Reads the header.
    bool open(std::vector<Column>& columns, DataError& error);
    // Starts the reading threads (after open, once whatever the prepare step
    // needs is ready: the cache's header). The threads are joined by the
    // end of the reading, stopWith or the destructor.
    void start();
    // The next batch of rows, after giving back the one before (null at
    // first); null at the end, when error() tells how the file ended. The
    // row objects of a batch given back are released on a converting thread.
    RowBatch* next(RowBatch* done);
    // The error at the end; empty when the file was read whole.
    DataError const& error() const { return m_error; }
    // Stops reading for an error the caller found in a row (a repeated key)
    // and gives the error to report.
    DataError stopWith(DataError rowError);

private:
    struct Piece;
    Piece* takeFree();
    Piece* takeToConvert();
    void split();
    void convert();
    void convertPiece(Piece& piece);
    void finish(DataError error);
    void stopThreads();

    std::string m_path;
    bool m_fileRows;
    unsigned m_converterCount;
    LoadCounters* m_counters = nullptr;
    std::ifstream m_in;
    std::unique_ptr<CsvChunker> m_chunker;
    std::vector<Column> m_columns;
    std::vector<std::unique_ptr<Piece>> m_pieces;
    // The caller's side alone.
    Piece* m_current = nullptr; // the piece whose rows the caller holds
    DataError m_rowError;       // of the batch last handed out
    DataError m_error;          // final once next gave null

    std::mutex m_mutex;
    // One for each kind of waiter, so that a change wakes only a thread
    // that waits for it: the splitter for a free piece, a converter for a
    // chunk, the caller for the next piece in order.
    std::condition_variable m_freed, m_cut, m_converted;
    // All guarded by m_mutex.
    std::deque<Piece*> m_free, m_toConvert;
    std::deque<Piece*> m_inOrder; // every piece handed to the converters, in file order
    bool m_split = false;         // the splitter is done
    bool m_stop = false;

    std::thread m_splitter;
    std::vector<std::thread> m_converters;
};

} // namespace qf
