// The tool's data files, read into host values. A data file is RFC 4180 CSV
// whose first line names the columns as name:TYPE; the first column is also
// the row key. An empty field is NULL, "" an empty text. A changes file has
// no header: each line is an operation field followed by fields in the data
// file's column order ("+" adds or replaces a row, "-" removes the row whose
// key follows, "commit" alone ends one update). Every error names the file,
// the line and the field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/values.h"

namespace qf {

struct LoadCounters;

enum class ColumnType { Bool, Lint, Ulint, Lreal, Datetime, String, Uuid, Ref };

struct Column {
    std::string name;
    ColumnType type;
};

// One value per column; null is NULL. cells[0] is the key and never null.
struct TypedRow {
    std::size_t line = 0;
    std::vector<std::unique_ptr<Hmi::Variable>> cells;
};

struct Change {
    enum class Kind { Upsert, Remove };
    Kind kind = Kind::Upsert;
    TypedRow row; // Remove: only the key, cells[0]
};

using ChangeBatch = std::vector<Change>;

struct DataTable {
    std::string file;
    std::vector<Column> columns;
    std::vector<TypedRow> rows;
    // When set, the rows are not held here: the data source reads this file
    // as it loads the cache (columns and rows stay empty), and reports its
    // errors as loadDataTableFile would.
    std::string streamFrom;
};

struct DataError {
    std::string file;
    std::size_t line = 0;  // 1-based
    std::size_t field = 0; // 1-based; 0 when the error concerns the whole line
    std::string message;
    // "FILE:LINE: field N: MESSAGE"; MESSAGE alone for line 0 (the file as
    // a whole, named by the message)
    std::string text() const;
};

char const* typeName(ColumnType type);
std::optional<ColumnType> parseTypeName(std::string_view name);
Hmi::VariableType variableTypeOf(ColumnType type);

// Reads a field's text as a value of the column type; false with the reason
// in why when the text does not fit the type. A holder of the type in out is
// reused.
bool convertField(ColumnType type, std::string_view text, std::unique_ptr<Hmi::Variable>& out,
                  std::string& why);

class CsvStream;
struct CsvRecord;
struct ChunkRecords;

// Checks a header record (whose first field may start with a UTF-8 byte
// order mark) and fills columns; false with the error to report.
bool readHeaderRecord(CsvRecord& header, std::string const& fileName, std::vector<Column>& columns,
                      DataError& error);
// Converts record index of records into row for columns; false with the
// row's error (a wrong number of fields, a NULL key, a value that does not
// fit its column).
bool convertRecord(std::vector<Column> const& columns, std::string const& file,
                   ChunkRecords const& records, std::size_t index, TypedRow& row, DataError& error);

// Reads a data file one row at a time. Errors come in the order of a whole
// file's read: a malformed CSV text anywhere in the file before a header or
// row error, so on such an error the reader reads on to the end.
class DataFileReader {
public:
    DataFileReader(std::istream& in, std::string fileName);
    ~DataFileReader();
    DataFileReader(DataFileReader const&) = delete;
    DataFileReader& operator=(DataFileReader const&) = delete;

    // Reads and checks the header line; false with the error to report.
    bool open(std::vector<Column>& columns, DataError& error);
    // The next row, converted; false at the end (error.message empty) or
    // with the error to report.
    bool next(TypedRow& row, DataError& error);
    // The two halves of next, for readers that run them apart: the next
    // record (false at the end, or with the error of a malformed text), and
    // its conversion (false with the row's error; the rest of the file is
    // not looked at).
    bool nextRecord(CsvRecord& record, DataError& error);
    bool convert(CsvRecord const& record, TypedRow& row, DataError& error) const;
    // The error to report for one that the caller found in the row just
    // read (a repeated key).
    DataError reportAfter(DataError rowError);
    // The bytes of the file read so far.
    std::uint64_t bytesRead() const;

private:
    std::unique_ptr<CsvStream> m_csv;
    std::string m_file;
    DataTable m_shape;                   // the columns, for row conversion
    std::unique_ptr<CsvRecord> m_record; // reused: its fields keep their memory
};

// The error for the row of line whose key repeats the row of firstLine.
DataError repeatedKeyError(std::string const& file, TypedRow const& row, std::size_t firstLine);
DataError repeatedKeyError(std::string const& file, std::size_t line, Hmi::Variable const& key,
                           std::size_t firstLine);

// Reads a whole data file. Rejects a missing or malformed header, duplicate
// column names, rows with another number of fields, NULL or repeated keys
// and values that do not fit their column's type.
// The rows and bytes read are added to counters when given.
bool loadDataTable(std::istream& in, std::string const& fileName, DataTable& table,
                   DataError& error, LoadCounters* counters = nullptr);
// Reads a changes file for table's columns into its updates, in order; lines
// after the last commit form a last update.
bool loadChanges(std::istream& in, std::string const& fileName, DataTable const& table,
                 std::vector<ChangeBatch>& batches, DataError& error);

// Reads a changes file one update at a time, as its lines arrive: an update
// is complete when its commit line is read, so a live stream (standard
// input) is followed as it is written.
class ChangesReader {
public:
    ChangesReader(std::istream& in, std::string fileName, DataTable const& table)
        : m_in(in), m_fileName(std::move(fileName)), m_table(table) {}
    enum class Status { Batch, End, Failed };
    // The next update; End after the last one.
    Status next(ChangeBatch& batch, DataError& error);

private:
    // next's work; it may throw when memory runs out.
    Status readNext(ChangeBatch& batch, DataError& error);

    std::istream& m_in;
    std::string m_fileName;
    DataTable const& m_table;
    std::size_t m_line = 0;
};

// Opens a data or changes file; a directory or a file that cannot be opened
// is an error (line 0) with the operating system's reason.
bool openDataFile(std::string const& path, std::ifstream& in, DataError& error);

// The same from files on disk.
bool loadDataTableFile(std::string const& path, DataTable& table, DataError& error,
                       LoadCounters* counters = nullptr);
bool loadChangesFile(std::string const& path, DataTable const& table,
                     std::vector<ChangeBatch>& batches, DataError& error);

} // namespace qf
