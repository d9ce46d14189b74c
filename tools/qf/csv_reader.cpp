// CSV reading over libcsv: the library does the RFC 4180 tokenising; this
// file adds the record start lines and the NULL/empty distinction.
#include "csv_reader.h"

#include <csv.h>

namespace qf {
namespace {

struct ParseState {
    std::vector<CsvRecord>* records;
    CsvRecord current;
    std::size_t recordStartLine = 1;
};

void onField(void* data, std::size_t len, void* user) {
    auto* state = static_cast<ParseState*>(user);
    if (state->current.fields.empty())
        state->current.line = state->recordStartLine;
    if (data == nullptr)
        state->current.fields.emplace_back(std::nullopt);
    else
        state->current.fields.emplace_back(std::string(static_cast<char const*>(data), len));
}

void onRecordEnd(int, void* user) {
    auto* state = static_cast<ParseState*>(user);
    state->records->push_back(std::move(state->current));
    state->current = CsvRecord{};
}

// Spaces belong to the field (RFC 4180), so nothing counts as a space.
int noSpace(unsigned char) {
    return 0;
}

class Parser {
public:
    Parser() {
        m_ok = csv_init(&m_parser, CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL) == 0;
        if (m_ok)
            csv_set_space_func(&m_parser, noSpace);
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

bool readCsv(std::istream& in, std::vector<CsvRecord>& records, CsvError& error) {
    records.clear();
    Parser parser;
    if (!parser.ok()) {
        error = {0, 0, "cannot start the CSV reader"};
        return false;
    }
    ParseState state{&records, {}, 1};
    std::string line;
    std::size_t lineNumber = 0;
    // In strict mode quotes occur only inside quoted fields, in pairs, so an
    // odd count so far means that the next line continues a quoted field.
    bool insideQuotes = false;
    auto fail = [&](std::size_t at, char const* message) {
        error.line = at;
        error.field = state.current.fields.size() + 1;
        error.message = message;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!insideQuotes)
            state.recordStartLine = lineNumber;
        if (!in.eof())
            line.push_back('\n');
        for (char c : line)
            if (c == '"')
                insideQuotes = !insideQuotes;
        if (csv_parse(parser.get(), line.data(), line.size(), onField, onRecordEnd, &state) !=
            line.size())
            return fail(lineNumber, "malformed field: a quote inside an unquoted field or "
                                    "text after a closing quote");
    }
    if (csv_fini(parser.get(), onField, onRecordEnd, &state) != 0)
        return fail(state.recordStartLine, "quoted field is not closed");
    return true;
}

} // namespace qf
