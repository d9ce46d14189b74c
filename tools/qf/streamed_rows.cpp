// The data file's reading threads and their queues of pieces. A piece is a
// chunk of the file on its way: cut by the splitter, split and converted by
// whichever converter takes it, and handed to the caller in file order.
#include "streamed_rows.h"

#include <algorithm>
#include <utility>

#include "load_progress.h"

namespace qf {
namespace {

// Bytes per chunk (about a thousand rows of a typical file) and pieces in
// flight per converter: enough to keep the threads busy, few enough that the
// rows in flight stay a small part of the table.
constexpr std::size_t kChunkBytes = std::size_t{64} << 10;
constexpr unsigned kPiecesPerConverter = 2;
constexpr unsigned kMostConverters = 4;

unsigned convertersFor(unsigned asked) {
    if (asked != 0)
        return asked;
    // The splitter, the caller (the cache's storing) and the rest of the
    // process keep a core each.
    unsigned const cores = std::thread::hardware_concurrency();
    return cores > 3 ? std::min(cores - 2, kMostConverters) : 1;
}

DataError errorOf(std::string const& path, CsvError const& error) {
    return {path, error.line, error.field, error.message};
}

// The first malformed text of the whole file, read as a whole-file read
// checks it before any row; else rowError.
DataError csvErrorOr(std::string const& path, DataError rowError) {
    std::ifstream in(path, std::ios::binary);
    CsvStream csv(in);
    CsvRecord record;
    CsvError csvError;
    while (csv.next(record, csvError)) {
    }
    if (!csvError.message.empty())
        return errorOf(path, csvError);
    return rowError;
}

} // namespace

struct StreamedRows::Piece {
    CsvChunk chunk;
    ChunkRecords records;
    RowBatch rows;
    std::size_t skip = 0; // records before the rows (the header)
    CsvError csvError;    // the chunk's malformed text: no rows then
    DataError rowError;   // the row that failed; rows holds those before it
    bool last = false;    // the splitter's end: endError tells how the file ended
    DataError endError;
    bool converted = false; // guarded by m_mutex
};

StreamedRows::StreamedRows(std::string path, bool fileRows, unsigned converters)
    : m_path(std::move(path)), m_fileRows(fileRows), m_converterCount(convertersFor(converters)) {}

StreamedRows::~StreamedRows() {
    stopThreads();
}

void StreamedRows::stopThreads() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_freed.notify_all();
    m_cut.notify_all();
    m_converted.notify_all();
    if (m_splitter.joinable())
        m_splitter.join();
    for (auto& converter : m_converters)
        if (converter.joinable())
            converter.join();
}

bool StreamedRows::open(std::vector<Column>& columns, DataError& error) {
    columns.clear();
    if (!openDataFile(m_path, m_in, error))
        return false;
    // The chunker reads m_in only from here on.
    m_chunker = std::make_unique<CsvChunker>(m_in, 1, kChunkBytes);
    m_pieces.push_back(std::make_unique<Piece>());
    Piece& first = *m_pieces.front();
    // The header is the first record, after any blank lines.
    CsvError csvError;
    bool haveHeader = false;
    while (!haveHeader && m_chunker->next(first.chunk, csvError) &&
           splitChunk(first.chunk.text, first.chunk.firstLine, first.chunk.atEnd, first.records,
                      csvError)) {
        haveHeader = !first.records.records.empty();
        if (first.chunk.atEnd)
            break;
    }
    if (!csvError.message.empty()) {
        error = errorOf(m_path, csvError);
        return false;
    }
    if (!haveHeader) {
        error = {m_path, 1, 0, "no header line (name:TYPE,...)"};
        return false;
    }
    CsvRecord header = first.records.copyOf(0);
    if (!readHeaderRecord(header, m_path, columns, error)) {
        error = csvErrorOr(m_path, std::move(error));
        return false;
    }
    m_columns = columns;
    first.skip = 1;
    return true;
}

void StreamedRows::start() {
    Piece* const first = m_pieces.front().get();
    m_inOrder.push_back(first);
    m_toConvert.push_back(first);
    while (m_pieces.size() < m_converterCount * kPiecesPerConverter + 2) {
        m_pieces.push_back(std::make_unique<Piece>());
        m_free.push_back(m_pieces.back().get());
    }
    m_splitter = std::thread([this] { split(); });
    for (unsigned i = 0; i < m_converterCount; ++i)
        m_converters.emplace_back([this] { convert(); });
}

StreamedRows::Piece* StreamedRows::takeFree() {
    std::unique_lock lock(m_mutex);
    m_freed.wait(lock, [&] { return !m_free.empty() || m_stop; });
    if (m_stop)
        return nullptr;
    Piece* const piece = m_free.front();
    m_free.pop_front();
    return piece;
}

StreamedRows::Piece* StreamedRows::takeToConvert() {
    std::unique_lock lock(m_mutex);
    m_cut.wait(lock, [&] { return !m_toConvert.empty() || m_split || m_stop; });
    if (m_stop || m_toConvert.empty())
        return nullptr;
    Piece* const piece = m_toConvert.front();
    m_toConvert.pop_front();
    return piece;
}

void StreamedRows::split() {
    Piece* piece = nullptr;
    try {
        while ((piece = takeFree()) != nullptr) {
            piece->skip = 0;
            piece->converted = false;
            CsvError error;
            if (!m_chunker->next(piece->chunk, error)) {
                piece->endError = errorOf(m_path, error);
                break;
            }
            std::lock_guard lock(m_mutex);
            m_inOrder.push_back(piece);
            m_toConvert.push_back(piece);
            m_cut.notify_one();
        }
    } catch (...) {
        if (piece != nullptr)
            piece->endError = {m_path, 0, 0, "out of memory while reading the file"};
    }
    std::lock_guard lock(m_mutex);
    if (piece != nullptr) {
        piece->last = true;
        piece->converted = true;
        m_inOrder.push_back(piece);
    }
    m_split = true;
    m_cut.notify_all();
    m_converted.notify_one();
}

void StreamedRows::convertPiece(Piece& piece) {
    RowBatch& rows = piece.rows;
    rows.count = 0;
    piece.rowError = DataError{};
    if (!splitChunk(piece.chunk.text, piece.chunk.firstLine, piece.chunk.atEnd, piece.records,
                    piece.csvError))
        return;
    std::size_t const records = piece.records.records.size();
    for (std::size_t i = piece.skip; i < records; ++i) {
        if (rows.items.size() == rows.count)
            rows.items.emplace_back();
        TypedRow& row = rows.items[rows.count];
        if (!convertRecord(m_columns, m_path, piece.records, i, row, piece.rowError))
            break;
        if (m_fileRows) {
            if (rows.fileRows.size() == rows.count)
                rows.fileRows.emplace_back();
            Hmi::CHmiQIPtr<FileRow>& made = rows.fileRows[rows.count];
            // A row that someone still holds (a consumer of the cache) keeps
            // its values; else it takes the next ones.
            if (made == nullptr || made->heldElsewhere())
                made = FileRow::make();
            made->take(row);
        }
        ++rows.count;
    }
    if (m_counters != nullptr)
        m_counters->add(rows.count, piece.chunk.text.size());
}

void StreamedRows::convert() {
    while (Piece* const piece = takeToConvert()) {
        try {
            convertPiece(*piece);
        } catch (...) {
            piece->rows.count = 0;
            piece->rowError = {m_path, 0, 0, "out of memory while reading the file"};
        }
        std::lock_guard lock(m_mutex);
        piece->converted = true;
        // The caller waits only for the first piece in order; a later one is
        // found done when its turn comes.
        if (m_inOrder.front() == piece)
            m_converted.notify_one();
    }
}

void StreamedRows::finish(DataError error) {
    stopThreads();
    m_error = std::move(error);
}

StreamedRows::RowBatch* StreamedRows::next(RowBatch* done) {
    if (done != nullptr && m_current != nullptr) {
        {
            std::lock_guard lock(m_mutex);
            m_free.push_back(m_current);
            m_current = nullptr;
            m_freed.notify_one();
        }
        if (!m_rowError.message.empty()) {
            finish(stopWith(std::move(m_rowError)));
            return nullptr;
        }
    }
    Piece* piece = nullptr;
    {
        std::unique_lock lock(m_mutex);
        m_converted.wait(
            lock, [&] { return m_stop || (!m_inOrder.empty() && m_inOrder.front()->converted); });
        if (m_stop)
            return nullptr;
        piece = m_inOrder.front();
        m_inOrder.pop_front();
    }
    if (piece->last) {
        finish(piece->endError);
        return nullptr;
    }
    if (!piece->csvError.message.empty()) {
        finish(errorOf(m_path, piece->csvError));
        return nullptr;
    }
    m_current = piece;
    m_rowError = piece->rowError;
    return &piece->rows;
}

DataError StreamedRows::stopWith(DataError rowError) {
    stopThreads();
    return csvErrorOr(m_path, std::move(rowError));
}

} // namespace qf
