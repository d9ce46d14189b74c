// RFC 4180 records of a CSV text, read with libcsv in strict mode. Each record
// keeps the physical line on which it starts, and each field tells an empty
// unquoted field (no value) from a quoted empty one ("" is an empty text), so
// the data files can express NULL and the empty string apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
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
    explicit CsvStream(std::istream& in);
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

// Reads every record of in. Blank lines between records are skipped. Spaces
// are part of a field. Returns false and fills error on malformed input
// (a quote inside an unquoted field, text after a closing quote, a quoted
// field that never closes).
bool readCsv(std::istream& in, std::vector<CsvRecord>& records, CsvError& error);

} // namespace qf
