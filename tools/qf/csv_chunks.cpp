// Chunked CSV reading. Most records of a data file hold no quote: such a
// line is split at its commas where it lies. A record with a quote (which may
// span lines) or with a CR inside its line (libcsv ends a record there) is
// read by a CsvStream over its lines, so RFC 4180's hard cases, and every
// error with its line and field, stay libcsv's.
#include <algorithm>
#include <cstring>
#include <istream>
#include <streambuf>

#include "csv_reader.h"
#include "line_reader.h"

namespace qf {
namespace {

// An input stream over bytes held elsewhere, for a CsvStream.
class ViewBuffer : public std::streambuf {
public:
    explicit ViewBuffer(std::string_view text) {
        char* const begin = const_cast<char*>(text.data()); // only ever read
        setg(begin, begin, begin + text.size());
    }
};

char const* find(char const* from, char const* end, char c) {
    return static_cast<char const*>(std::memchr(from, c, static_cast<std::size_t>(end - from)));
}

std::size_t countLineEnds(char const* from, char const* end, char const** last) {
    std::size_t count = 0;
    for (char const* p = from; (p = find(p, end, '\n')) != nullptr; ++p) {
        ++count;
        *last = p;
    }
    return count;
}

// A line that splits at its commas alone: no quote, and a CR only as the
// last byte (the CR of a CRLF line end).
bool isPlainLine(char const* begin, char const* end) {
    if (find(begin, end, '"') != nullptr)
        return false;
    char const* const cr = find(begin, end, '\r');
    return cr == nullptr || cr == end - 1;
}

void splitPlainLine(char const* begin, char const* end, std::size_t line, ChunkRecords& out) {
    if (end > begin && end[-1] == '\r')
        --end;
    if (begin == end)
        return; // a blank line holds no record
    ChunkRecords::Record record{line, out.fields.size(), 0};
    for (char const* start = begin;;) {
        char const* comma = find(start, end, ',');
        char const* const stop = comma != nullptr ? comma : end;
        auto const size = static_cast<std::size_t>(stop - start);
        out.fields.push_back({start, size, size == 0});
        ++record.count;
        if (comma == nullptr)
            break;
        start = comma + 1;
    }
    out.records.push_back(record);
}

// The end of the record with a quote that starts at begin: after the first
// line end at which its quotes balance, or the end of the text.
char const* quotedRecordEnd(char const* begin, char const* end) {
    bool inQuotes = false;
    char const* lineEnd = find(begin, end, '\n');
    for (char const* p = begin; p < end; ++p) {
        // Looked for again only once passed: a line of many quotes stays linear.
        if (lineEnd != nullptr && lineEnd < p)
            lineEnd = find(p, end, '\n');
        char const* const quote = find(p, end, '"');
        if (!inQuotes && lineEnd != nullptr && (quote == nullptr || lineEnd < quote))
            return lineEnd + 1;
        if (quote == nullptr)
            return end;
        inQuotes = !inQuotes;
        p = quote;
    }
    return end;
}

// Reads text (whole lines from a record's start, on line firstLine) as a
// CsvStream over the whole file would; the records go to out.
bool readQuoted(std::string_view text, std::size_t firstLine, bool finishAtEnd, ChunkRecords& out,
                CsvError& error) {
    ViewBuffer buffer(text);
    std::istream in(&buffer);
    CsvStream csv(in, finishAtEnd);
    CsvRecord record;
    while (csv.next(record, error)) {
        record.line += firstLine - 1;
        out.quoted.push_back(std::move(record));
        out.add(out.quoted.back());
    }
    if (error.message.empty())
        return true;
    if (error.line != 0)
        error.line += firstLine - 1;
    return false;
}

} // namespace

void ChunkRecords::clear() {
    records.clear();
    fields.clear();
    quoted.clear();
}

void ChunkRecords::add(CsvRecord const& record) {
    records.push_back({record.line, fields.size(), record.fields.size()});
    for (auto const& field : record.fields)
        fields.push_back(field ? FieldView{field->data(), field->size(), false} : FieldView{});
}

CsvRecord ChunkRecords::copyOf(std::size_t index) const {
    Record const& at = records[index];
    CsvRecord record;
    record.line = at.line;
    for (std::size_t k = 0; k < at.count; ++k) {
        FieldView const& field = fields[at.first + k];
        record.fields.push_back(field.null ? std::nullopt
                                           : std::optional<std::string>(field.text()));
    }
    return record;
}

bool splitChunk(std::string_view text, std::size_t firstLine, bool atEnd, ChunkRecords& out,
                CsvError& error) {
    out.clear();
    error = CsvError{};
    char const* const end = text.data() + text.size();
    std::size_t line = firstLine;
    for (char const* p = text.data(); p < end;) {
        char const* const lineEnd = find(p, end, '\n');
        char const* const stop = lineEnd != nullptr ? lineEnd : end;
        if (isPlainLine(p, stop)) {
            splitPlainLine(p, stop, line, out);
            ++line;
            p = lineEnd != nullptr ? lineEnd + 1 : end;
            continue;
        }
        char const* const recordEnd = quotedRecordEnd(p, end);
        // A quoted field still open is an error only at the file's end; a
        // whole record has ended at its line end anyway.
        std::string_view const record(p, static_cast<std::size_t>(recordEnd - p));
        if (!readQuoted(record, line, atEnd, out, error))
            return false;
        char const* last = nullptr;
        line += countLineEnds(p, recordEnd, &last);
        p = recordEnd;
    }
    return true;
}

CsvChunker::CsvChunker(std::istream& in, std::size_t firstLine, std::size_t chunkBytes)
    : m_in(in), m_chunkBytes(chunkBytes), m_line(firstLine) {}

// Notes the line ends and quotes of the buffer from from on: where a chunk
// may end (a line end outside quotes) and where the last line starts.
void CsvChunker::scan(std::size_t from) {
    char const* const base = m_buffer.data();
    char const* const end = base + m_buffer.size();
    for (char const* p = base + from; p < end;) {
        char const* const quote = find(p, end, '"');
        char const* const stop = quote != nullptr ? quote : end;
        char const* last = nullptr;
        std::size_t const ends = countLineEnds(p, stop, &last);
        if (ends != 0) {
            m_lines += ends;
            m_lineStart = static_cast<std::size_t>(last + 1 - base);
            if (!m_inQuotes) {
                m_lastCut = m_lineStart;
                m_cutLines = m_lines;
            }
        }
        if (quote == nullptr)
            break;
        m_inQuotes = !m_inQuotes;
        p = quote + 1;
    }
    m_scanned = m_buffer.size();
}

bool CsvChunker::readMore(CsvError& error) {
    // Up to a chunk's size, then a little at a time to reach the next line
    // end outside quotes.
    std::size_t const had = m_buffer.size();
    std::size_t const topUp = std::max<std::size_t>(m_chunkBytes / 16, 1);
    std::size_t const want = std::max(m_chunkBytes > had ? m_chunkBytes - had : 0, topUp);
    m_buffer.resize(had + want);
    m_in.read(m_buffer.data() + had, static_cast<std::streamsize>(want));
    m_buffer.resize(had + static_cast<std::size_t>(m_in.gcount()));
    std::size_t const lineAt = m_line + m_lines; // the line that the read continues
    if (m_in.bad()) {
        error = {lineAt, 0, lineReadProblem(LineRead::ReadError)};
        return false;
    }
    m_eof = m_in.eof() || m_buffer.size() == had;
    scan(m_scanned);
    std::size_t const lineBytes = m_buffer.size() - m_lineStart;
    if (lineBytes > kMaxLineBytes) {
        error = {m_line + m_lines, 0, lineReadProblem(LineRead::TooLong)};
        return false;
    }
    return true;
}

// A quoted field that has stayed open for long is most likely a stray quote:
// libcsv tells, over the whole lines since the last cut. The check is
// repeated each time the open text doubles.
bool CsvChunker::openQuotesMalformed() const {
    ChunkRecords records;
    CsvError error;
    std::string_view const open(m_buffer.data() + m_lastCut, m_lineStart - m_lastCut);
    return !splitChunk(open, m_line + m_cutLines, false, records, error);
}

void CsvChunker::cut(CsvChunk& chunk, std::size_t at, bool atEnd) {
    chunk.text.assign(m_buffer, 0, at);
    chunk.firstLine = m_line;
    chunk.atEnd = atEnd;
    m_buffer.erase(0, at);
    m_line += m_cutLines;
    m_lines -= m_cutLines;
    m_cutLines = 0;
    m_scanned -= at;
    m_lineStart -= std::min(at, m_lineStart);
    m_lastCut = 0;
    m_checkedOpen = 0;
}

bool CsvChunker::next(CsvChunk& chunk, CsvError& error) {
    error = CsvError{};
    if (!m_failure.message.empty()) {
        error = m_failure;
        m_failure = CsvError{};
        m_done = true;
        return false;
    }
    if (m_done)
        return false;
    for (;;) {
        if (m_lastCut >= m_chunkBytes) {
            cut(chunk, m_lastCut, false);
            return true;
        }
        if (m_eof) {
            m_done = true;
            m_cutLines = m_lines;
            cut(chunk, m_buffer.size(), true);
            return true;
        }
        std::size_t const open = m_buffer.size() - m_lastCut;
        if (m_inQuotes && open > 2 * m_checkedOpen && open > 16 * m_chunkBytes) {
            m_checkedOpen = open;
            if (openQuotesMalformed()) {
                // The chunk with the fault is the last one: its error ends the file.
                m_done = true;
                m_cutLines = m_lines;
                cut(chunk, m_lineStart, false);
                return true;
            }
        }
        if (!readMore(m_failure)) {
            // The lines before the one that failed are read first.
            m_cutLines = m_lines;
            cut(chunk, m_lineStart, false);
            return true;
        }
    }
}

bool readCsvInChunks(std::istream& in, std::size_t chunkBytes, std::vector<CsvRecord>& records,
                     CsvError& error) {
    records.clear();
    CsvChunker chunker(in, 1, chunkBytes);
    CsvChunk chunk;
    ChunkRecords split;
    while (chunker.next(chunk, error)) {
        if (!splitChunk(chunk.text, chunk.firstLine, chunk.atEnd, split, error))
            return false;
        for (std::size_t i = 0; i < split.records.size(); ++i)
            records.push_back(split.copyOf(i));
    }
    return error.message.empty();
}

} // namespace qf
