// CSV reading over libcsv: the library does the RFC 4180 tokenising; this
// file adds the record start lines and the NULL/empty distinction. The
// library's buffer comes from operator new through its allocation hooks, so
// that it runs out of memory as the rest of the tool does.
#include "csv_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include <csv.h>

#include <deque>

#include "line_reader.h"

namespace qf {
namespace {

// Spaces belong to the field (RFC 4180), so nothing counts as a space.
int noSpace(unsigned char) {
    return 0;
}

// A block for libcsv keeps its size in front, as realloc must know it.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

void* csvRealloc(void* old, std::size_t size) {
    auto* block = static_cast<unsigned char*>(::operator new(size + kBlockHeader, std::nothrow));
    if (block == nullptr)
        return nullptr; // libcsv keeps the old block and reports CSV_ENOMEM
    std::memcpy(block, &size, sizeof size);
    if (old != nullptr) {
        unsigned char* const oldBlock = static_cast<unsigned char*>(old) - kBlockHeader;
        std::size_t oldSize = 0;
        std::memcpy(&oldSize, oldBlock, sizeof oldSize);
        std::memcpy(block + kBlockHeader, old, std::min(oldSize, size));
        ::operator delete(oldBlock);
    }
    return block + kBlockHeader;
}

void csvFree(void* p) {
    if (p != nullptr)
        ::operator delete(static_cast<unsigned char*>(p) - kBlockHeader);
}

class Parser {
public:
    Parser() {
        m_ok = csv_init(&m_parser, CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL) == 0;
        if (m_ok) {
            csv_set_space_func(&m_parser, noSpace);
            csv_set_realloc_func(&m_parser, csvRealloc);
            csv_set_free_func(&m_parser, csvFree);
        }
    }
    ~Parser() { csv_free(&m_parser); }
    Parser(Parser const&) = delete;
    Parser& operator=(Parser const&) = delete;
    bool ok() const { return m_ok; }
    csv_parser* get() { return &m_parser; }

private:
    csv_parser m_parser{};
    bool m_ok = false;
};

} // namespace

struct CsvStream::State {
    Parser parser;
    std::deque<CsvRecord> ready; // records completed by the last line
    CsvRecord current;
    std::size_t used = 0; // fields of current filled so far
    CsvRecord spare;      // a record handed back, whose fields are reused
    std::size_t recordStartLine = 1;
    std::size_t lineNumber = 0;
    std::string line;
    // In strict mode quotes occur only inside quoted fields, in pairs, so an
    // odd count so far means that the next line continues a quoted field.
    bool insideQuotes = false;
    bool finished = false;
    bool finishAtEnd = true;
    std::uint64_t bytes = 0;
    bool outOfMemory = false; // no exception may cross libcsv's C frames
};

namespace {

// Stores a field; the strings of a reused record keep their memory.
void onField(void* data, std::size_t len, CsvRecord& current, std::size_t& used) {
    if (used == current.fields.size())
        current.fields.emplace_back();
    auto& field = current.fields[used++];
    if (data == nullptr)
        field.reset();
    else if (field)
        field->assign(static_cast<char const*>(data), len);
    else
        field.emplace(static_cast<char const*>(data), len);
}

} // namespace

CsvStream::CsvStream(std::istream& in, bool finishAtEnd)
    : m_in(in), m_state(std::make_unique<State>()) {
    m_state->finishAtEnd = finishAtEnd;
}

CsvStream::~CsvStream() = default;

std::uint64_t CsvStream::bytesRead() const {
    return m_state->bytes;
}

bool CsvStream::next(CsvRecord& record, CsvError& error) {
    error = CsvError{};
    while (m_state->ready.empty()) {
        if (m_state->finished || !fill(error))
            return false;
    }
    std::swap(record, m_state->ready.front());
    m_state->spare = std::move(m_state->ready.front());
    m_state->ready.pop_front();
    return true;
}

namespace {

// libcsv's callbacks: fields and record ends are collected through the user
// pointer. A template, so that it can name the reader's private state.
template <class State> struct RecordSink {
    State* st;
    static void onEnd(int, void* user) {
        State& s = *static_cast<RecordSink*>(user)->st;
        if (s.outOfMemory)
            return;
        try {
            s.current.fields.resize(s.used);
            s.ready.push_back(std::move(s.current));
        } catch (std::bad_alloc const&) {
            s.outOfMemory = true;
        }
        s.current = std::move(s.spare);
        s.spare = CsvRecord{};
        s.used = 0;
    }
    static void onFieldStart(void* data, std::size_t len, void* user) {
        State& s = *static_cast<RecordSink*>(user)->st;
        if (s.outOfMemory)
            return;
        if (s.used == 0)
            s.current.line = s.recordStartLine;
        try {
            onField(data, len, s.current, s.used);
        } catch (std::bad_alloc const&) {
            s.outOfMemory = true;
        }
    }
};

} // namespace

// Feeds the next line to the parser; false on malformed input or at the end.
bool CsvStream::fill(CsvError& error) {
    State& st = *m_state;
    if (!st.parser.ok()) {
        error = {0, 0, "cannot start the CSV reader"};
        return false;
    }
    auto fail = [&](std::size_t at, char const* message) {
        error.line = at;
        error.field = st.used + 1;
        error.message = message;
        st.finished = true;
        return false;
    };
    RecordSink<State> sink{&st};
    using Sink = RecordSink<State>;
    // Running out of memory is no fault of the file.
    auto checkMemory = [&](std::size_t at) {
        return !st.outOfMemory && csv_error(st.parser.get()) != CSV_ENOMEM
                   ? true
                   : fail(at, "out of memory");
    };
    LineRead const read = readLine(m_in, st.line);
    if (read == LineRead::TooLong || read == LineRead::ReadError) {
        error = {st.lineNumber + 1, 0, lineReadProblem(read)};
        st.finished = true;
        return false;
    }
    if (read == LineRead::End) {
        st.finished = true;
        if (!st.finishAtEnd)
            return !st.ready.empty();
        bool const closed = csv_fini(st.parser.get(), Sink::onFieldStart, Sink::onEnd, &sink) == 0;
        if (!checkMemory(st.recordStartLine))
            return false;
        if (!closed)
            return fail(st.recordStartLine, "quoted field is not closed");
        return !st.ready.empty();
    }
    ++st.lineNumber;
    st.bytes += st.line.size() + (m_in.eof() ? 0 : 1);
    if (!st.insideQuotes)
        st.recordStartLine = st.lineNumber;
    if (!m_in.eof())
        st.line.push_back('\n');
    for (char c : st.line)
        if (c == '"')
            st.insideQuotes = !st.insideQuotes;
    bool const parsed = csv_parse(st.parser.get(), st.line.data(), st.line.size(),
                                  Sink::onFieldStart, Sink::onEnd, &sink) == st.line.size();
    if (!checkMemory(st.lineNumber))
        return false;
    if (!parsed)
        return fail(st.lineNumber, "malformed field: a quote inside an unquoted field or "
                                   "text after a closing quote");
    return true;
}

bool readCsv(std::istream& in, std::vector<CsvRecord>& records, CsvError& error) {
    records.clear();
    CsvStream stream(in);
    CsvRecord record;
    while (stream.next(record, error))
        records.push_back(std::move(record));
    return error.message.empty();
}

} // namespace qf
