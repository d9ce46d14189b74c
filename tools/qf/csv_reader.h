// RFC 4180 records of a CSV text, read with libcsv in strict mode. Each record
// keeps the physical line on which it starts, and each field tells an empty
// unquoted field (no value) from a quoted empty one ("" is an empty text), so
// the data files can express NULL and the empty string apart. Large files are
// also read in chunks of whole records (CsvChunker, splitChunk): lines without
// quotes are split in place, and only records with quotes go through libcsv,
// with the same records, lines and errors as a CsvStream gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

struct CsvRecord {
    std::size_t line = 0;                           // 1-based line on which the record starts
    std::vector<std::optional<std::string>> fields; // nullopt: empty unquoted field
};

struct CsvError {
    std::size_t line = 0;  // 1-based
    std::size_t field = 0; // 1-based field of the record being read
    std::string message;
};

// Reads the records of in one at a time, so that a large file is never held
// whole.
class CsvStream {
public:
    // finishAtEnd: at the end of in, a record still open is ended (a quoted
    // field still open is an error); otherwise it is dropped, as the text
    // goes on elsewhere.
    explicit CsvStream(std::istream& in, bool finishAtEnd = true);
    ~CsvStream();
    CsvStream(CsvStream const&) = delete;
    CsvStream& operator=(CsvStream const&) = delete;

    // The next record; false at the end (error.message empty) or on
    // malformed input (error filled, see readCsv).
    bool next(CsvRecord& record, CsvError& error);
    // The bytes read so far.
    std::uint64_t bytesRead() const;

private:
    struct State;
    bool fill(CsvError& error);

    std::istream& m_in;
    std::unique_ptr<State> m_state;
};

// A field of a record split from a chunk: its bytes (in the chunk's text, or
// in a record that libcsv read), or no value (an empty unquoted field).
struct FieldView {
    char const* data = nullptr;
    std::size_t size = 0;
    bool null = true;
    std::string_view text() const { return {data, size}; }
};

// The records of a chunk of CSV text, as views. Reused: the vectors keep
// their memory from chunk to chunk.
struct ChunkRecords {
    struct Record {
        std::size_t line = 0;  // 1-based line on which the record starts
        std::size_t first = 0; // its first field in fields
        std::size_t count = 0; // its number of fields
    };
    std::vector<Record> records;
    std::vector<FieldView> fields;
    std::deque<CsvRecord> quoted; // records read by libcsv; a deque keeps their texts in place
    void clear();
    // Appends record, whose fields stay where they are (in quoted, or the
    // caller's).
    void add(CsvRecord const& record);
    // A copy of record index with fields of its own.
    CsvRecord copyOf(std::size_t index) const;
};

// Splits text, whole lines of a CSV text starting at line firstLine at the
// start of a record, into out (cleared first). atEnd: the text ends the file
// (see CsvStream's finishAtEnd). False with the error of malformed text, its
// line and field as a CsvStream over the whole file names them.
bool splitChunk(std::string_view text, std::size_t firstLine, bool atEnd, ChunkRecords& out,
                CsvError& error);

// A piece of a CSV file of whole records, cut at a line end outside quotes.
struct CsvChunk {
    std::string text;
    std::size_t firstLine = 1;
    bool atEnd = false; // the last piece of the file
};

// Cuts the rest of a CSV text into chunks of about chunkBytes. Lines are
// bounded as readLine bounds them.
class CsvChunker {
public:
    CsvChunker(std::istream& in, std::size_t firstLine, std::size_t chunkBytes);
    // The next chunk; false at the end (error.message empty) or when the
    // text cannot be read on (error filled: the line that is too long or
    // cannot be read). A text whose quotes never balance is cut once it is
    // known to be malformed, so that the chunk with the fault ends the file.
    bool next(CsvChunk& chunk, CsvError& error);

private:
    bool readMore(CsvError& error);
    void scan(std::size_t from);
    void cut(CsvChunk& chunk, std::size_t at, bool atEnd);
    bool openQuotesMalformed() const;

    std::istream& m_in;
    std::size_t m_chunkBytes;
    std::string m_buffer;       // text not yet handed out
    std::size_t m_line;         // line at the start of m_buffer
    std::size_t m_scanned = 0;  // bytes of m_buffer scanned
    std::size_t m_lastCut = 0;  // after the last line end outside quotes
    std::size_t m_cutLines = 0; // line ends before m_lastCut
    std::size_t m_lines = 0;    // line ends scanned
    std::size_t m_lineStart = 0;
    bool m_inQuotes = false;
    std::size_t m_checkedOpen = 0; // open-quote text length last checked
    bool m_eof = false;
    bool m_done = false;
    CsvError m_failure; // given after the chunk before the line it names
};

// Reads every record of in in chunks of about chunkBytes, as a reader of
// large files does; the same records and errors as readCsv.
bool readCsvInChunks(std::istream& in, std::size_t chunkBytes, std::vector<CsvRecord>& records,
                     CsvError& error);

// Reads every record of in. Blank lines between records are skipped. Spaces
// are part of a field. Returns false and fills error on malformed input
// (a quote inside an unquoted field, text after a closing quote, a quoted
// field that never closes).
bool readCsv(std::istream& in, std::vector<CsvRecord>& records, CsvError& error);

} // namespace qf
