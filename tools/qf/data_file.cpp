// Data files into host values. Field texts are converted with the host
// value model's own text conversions, so a file accepts exactly the forms
// that the host reads (for example every date form of the query language).
#include "data_file.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <new>

#include "csv_reader.h"
#include "host/kerrit_time.h"
#include "line_reader.h"
#include "load_progress.h"

namespace qf {
namespace {

// One row ties a column type to its spelling in a header line and to the host's value tag, so that
// typeName, parseTypeName and variableTypeOf cannot disagree.
struct TypeEntry {
    ColumnType type;
    char const* name;
    Hmi::VariableType tag;
};

// The order is part of the contract: variableTypeOf uses the enumerator's number as the index. A
// type added here without a case in fastConvert takes the host's way through hostConvert, and the
// list of types in readHeaderRecord's message is a separate text to extend.
constexpr TypeEntry kTypes[] = {
    {ColumnType::Bool, "BOOL", Hmi::VT_BIT},
    {ColumnType::Lint, "LINT", Hmi::VT_LONG},
    {ColumnType::Ulint, "ULINT", Hmi::VT_ULONG},
    {ColumnType::Lreal, "LREAL", Hmi::VT_FLOAT},
    {ColumnType::Datetime, "DATETIME", Hmi::VT_TIME},
    {ColumnType::String, "STRING", Hmi::VT_TEXT},
    {ColumnType::Uuid, "UUID", Hmi::VT_UUID},
    {ColumnType::Ref, "REF", Hmi::VT_OSMAR_IDENTIFIER},
};
// Runs at compile time, so two swapped rows stop the build instead of giving a column the tag of
// another type. It checks the rows that exist; for an enumerator beyond them variableTypeOf gives
// 0.
constexpr bool inEnumerationOrder() {
    for (std::size_t i = 0; i < std::size(kTypes); ++i)
        if (static_cast<std::size_t>(kTypes[i].type) != i)
            return false;
    return true;
}
static_assert(inEnumerationOrder(), "variableTypeOf indexes the table by type");

// Changes the letters A to Z alone, without a locale, so the bytes of UTF-8 names pass through and
// two names that differ in the case of an accented letter stay different.
std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool fail(DataError& error, std::string const& file, std::size_t line, std::size_t field,
          std::string message) {
    error = {file, line, field, std::move(message)};
    return false;
}

// Converts the fields of one row; the row's values start at field offset.
// fieldAt gives a field of the record as a FieldView.
template <class FieldAt>
bool convertFields(std::vector<Column> const& columns, FieldAt const& fieldAt, std::size_t line,
                   std::size_t offset, std::string const& file, TypedRow& row, DataError& error) {
    row.line = line;
    // The cells of a row read before are reused where the kinds agree.
    row.cells.resize(columns.size());
    std::string why;
    // Column i lies in field offset + i, and errors count fields from 1. With offset 1, as for a
    // '+' record, column 0 is read from index 1 and reported as field 2. The caller must have
    // checked the field count, as the index is not checked here.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        FieldView const field = fieldAt(offset + i);
        auto const& column = columns[i];
        std::unique_ptr<Hmi::Variable>& value = row.cells[i];
        if (!field.null) {
            if (!convertField(column.type, field.text(), value, why))
                return fail(error, file, line, offset + i + 1,
                            "column '" + column.name + "': " + why);
        } else if (i == 0) {
            // The first column is the key and must have a value. A quoted empty text is not null,
            // so "" passes this test and is a possible key for a STRING column.
            return fail(error, file, line, offset + 1,
                        "column '" + column.name + "': the key must not be empty");
        } else {
            // The cell may still hold the value of the row read before; without the reset an empty
            // field would show that older value.
            value.reset();
        }
    }
    return true;
}

// The view borrows the record's string, so it holds only while the record is neither changed nor
// destroyed. An absent field becomes the default view, whose null flag is set.
FieldView viewOf(std::optional<std::string> const& field) {
    return field ? FieldView{field->data(), field->size(), false} : FieldView{};
}

bool convertRow(DataTable const& table, CsvRecord const& record, std::size_t offset,
                std::string const& file, TypedRow& row, DataError& error) {
    auto const fieldAt = [&](std::size_t k) { return viewOf(record.fields[k]); };
    return convertFields(table.columns, fieldAt, record.line, offset, file, row, error);
}

// A line with the wrong number of fields is reported at its first missing
// or first extra field.
std::size_t firstUnmatchedField(std::size_t found, std::size_t expected) {
    // With 5 columns, 3 fields found point at field 4, the first missing one, and 7 found point at
    // field 6, the first extra one.
    return (found < expected ? found : expected) + 1;
}

bool checkFieldCount(std::size_t found, std::size_t expected, std::string const& file,
                     std::size_t line, DataError& error) {
    if (found == expected)
        return true;
    return fail(error, file, line, firstUnmatchedField(found, expected),
                std::to_string(found) + " fields, the header has " + std::to_string(expected));
}

} // namespace

std::string DataError::text() const {
    if (line == 0 && field == 0) // about the file as a whole: the message names it
        return message;
    std::string out = file;
    if (line != 0)
        out += ":" + std::to_string(line);
    out += ": ";
    if (field != 0)
        out += "field " + std::to_string(field) + ": ";
    return out + message;
}

char const* typeName(ColumnType type) {
    for (auto const& t : kTypes)
        if (t.type == type)
            return t.name;
    return "?";
}

std::optional<ColumnType> parseTypeName(std::string_view name) {
    // The spelling must match exactly, so "lint" or a name with a space beside it is an unknown
    // type.
    for (auto const& t : kTypes)
        if (name == t.name)
            return t.type;
    return std::nullopt;
}

Hmi::VariableType variableTypeOf(ColumnType type) {
    // Asked for every field read: the table is in the enumeration's order.
    auto const index = static_cast<std::size_t>(type);
    return index < std::size(kTypes) ? kTypes[index].tag : 0;
}

namespace {

// Fast forms: the common spellings of a value, read straight from the field's
// bytes. Each accepts only texts that the host's conversion accepts with the
// same value; any other text goes the host's way, with its errors.

template <class Var, class Value>
void storeValue(std::unique_ptr<Hmi::Variable>& out, Hmi::VariableType tag, Value value) {
    // The tag comparison is what makes the cast valid, so a caller must pass the tag that belongs
    // to Var. On a match the row before's object is overwritten and no new one is allocated.
    if (out != nullptr && out->type() == tag)
        static_cast<Var&>(*out).setValue(value);
    else
        out = std::make_unique<Var>(value);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Up to 18 decimal digits: no overflow to check.
bool readDigits(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > 18)
        return false;
    value = 0;
    for (char const c : text) {
        if (!isDigit(c))
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// A lone "-" leaves no digits and is refused here, as is a leading "+"; such texts go on to
// hostConvert, which decides about them.
bool fastInteger(std::string_view text, std::int64_t& value) {
    bool const negative = !text.empty() && text.front() == '-';
    std::uint64_t magnitude = 0;
    if (!readDigits(negative ? text.substr(1) : text, magnitude))
        return false;
    // Eighteen digits give at most 999999999999999999, which is below 2^63, so neither the cast
    // nor the negation can overflow.
    value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

// A plain decimal number: sign, digits, fraction, exponent, all optional but
// the first digit. from_chars and strtod both round correctly.
bool fastReal(std::string_view text, double& value) {
    std::size_t const start = !text.empty() && text.front() == '-' ? 1 : 0;
    // Asking for a digit first keeps words such as "inf" and "nan", and forms such as ".5", out of
    // the fast way.
    if (text.size() <= start || !isDigit(text[start]))
        return false;
    for (char const c : text)
        if (!isDigit(c) && c != '.' && c != 'e' && c != 'E' && c != '-' && c != '+')
            return false;
    char const* const end = text.data() + text.size();
    auto const [stop, ec] = std::from_chars(text.data(), end, value);
    // A number that ends early is refused: "1-2" passes the character test, but from_chars stops
    // after the 1. The value counts only when the result is true.
    return ec == std::errc() && stop == end; // out of range: the host decides
}

int twoDigits(char const* p) {
    // Gives -1 unless both characters are digits, so that one range test in the caller covers bad
    // characters and bad numbers alike.
    return isDigit(p[0]) && isDigit(p[1]) ? (p[0] - '0') * 10 + (p[1] - '0') : -1;
}

// YYYY-MM-DDThh:mm:ssZ, the form a program writes; a day past the month's
// end carries into the next, as the host's calendar carries it.
bool fastTime(std::string_view text, std::int64_t& seconds) {
    // The length is tested first, which makes the fixed positions below valid to read.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return false;
    char const* const p = text.data();
    int const century = twoDigits(p), yy = twoDigits(p + 2), month = twoDigits(p + 5),
              day = twoDigits(p + 8), hour = twoDigits(p + 11), minute = twoDigits(p + 14),
              second = twoDigits(p + 17);
    // The lower bounds also catch the -1 of twoDigits. Years run from 1900 to 9999; an earlier
    // year, or a second of 60, is left to the host's conversion.
    if (century < 19 || yy < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    seconds = Hmi::KerritTime::toUNIXTimestamp(century * 100 + yy, month, day, hour, minute, second,
                                               -1, true);
    return true;
}

bool fastBool(std::string_view text, bool& value) {
    if (text == "1" || text == "true")
        value = true;
    else if (text == "0" || text == "false")
        value = false;
    else
        return false;
    return true;
}

// Each numeric, truth or time case stores only after its text was read in full, so a false result
// leaves out as it was and hostConvert can still reuse the holder. STRING accepts any text and so
// stays out of hostConvert; UUID and REF have no fast form and go there directly.
bool fastConvert(ColumnType type, std::string_view text, std::unique_ptr<Hmi::Variable>& out) {
    Hmi::VariableType const tag = variableTypeOf(type);
    std::int64_t integer = 0;
    std::uint64_t magnitude = 0;
    double real = 0;
    bool truth = false;
    switch (type) {
    case ColumnType::Lint:
        return fastInteger(text, integer) && (storeValue<Hmi::LongVar>(out, tag, integer), true);
    case ColumnType::Ulint:
        return readDigits(text, magnitude) &&
               (storeValue<Hmi::ULongVar>(out, tag, magnitude), true);
    case ColumnType::Lreal:
        return fastReal(text, real) && (storeValue<Hmi::FloatVar>(out, tag, real), true);
    case ColumnType::Bool:
        return fastBool(text, truth) && (storeValue<Hmi::BitVar>(out, tag, truth), true);
    case ColumnType::Datetime:
        return fastTime(text, integer) &&
               (storeValue<Hmi::TimeVar>(out, tag, Hmi::KerritTime(integer, 0)), true);
    case ColumnType::String:
        // A holder of the kind (the row before's) is reused.
        if (out != nullptr && out->type() == tag)
            static_cast<Hmi::TextVar&>(*out).value().setCharStr(text.data(), text.size());
        else
            out = std::make_unique<Hmi::TextVar>(text);
        return true;
    default:
        return false;
    }
}

// The host's conversion of the text, for every form that fastConvert leaves.
bool hostConvert(ColumnType type, std::string const& text, std::unique_ptr<Hmi::Variable>& out,
                 std::string& why) {
    // Drops the holder as well as giving the reason, so that a refused field leaves neither the
    // row before's value nor a half converted one in the cell.
    auto refuse = [&](char const* expected) {
        out.reset();
        why = "'" + text + "' is not " + expected;
        return false;
    };
    Hmi::VariableType const tag = variableTypeOf(type);
    switch (type) {
    case ColumnType::Ref: {
        // The identifier as written, or in the CREF literal's angle brackets.
        std::string_view body = text;
        // "<1.2>" is read as "1.2". The size test keeps a single "<" or ">" from being taken for a
        // pair, which would make the length below wrap around.
        if (body.size() >= 2 && body.front() == '<' && body.back() == '>')
            body = body.substr(1, body.size() - 2);
        Hmi::OsmarIdentifier id;
        if (!id.fromString(body))
            return refuse("a REF (one to six dotted parts)");
        out = std::make_unique<Hmi::OsmarIdentifierVar>(id);
        return true;
    }
    case ColumnType::Ulint:
        // The host wraps negative integers into unsigned ones; a data file
        // never means that.
        if (text.find('-') != std::string::npos)
            return refuse("a ULINT");
        break;
    default:
        break;
    }
    Hmi::TextVar const source(text);
    auto refuseType = [&] { return refuse((std::string("a ") + typeName(type)).c_str()); };
    // The holder can be converted in place because it already has the column's tag. If the
    // conversion fails, refuse discards it, whatever was written into it.
    if (out != nullptr && out->type() == tag) {
        // Converted into the holder itself: the same conversion, no new value.
        if (Hmi::failed(out->convertFrom(source)))
            return refuseType();
        return true;
    }
    out.reset();
    Hmi::AnyTypeVar converted;
    // A conversion that succeeds with another kind of value is refused too: the tag of a filled
    // cell must be its column's, as later code may take the value for that kind.
    if (Hmi::failed(source.convert(tag, converted)) || converted.heldType() != tag)
        return refuseType();
    out.reset(converted.release());
    return true;
}

} // namespace

bool convertField(ColumnType type, std::string_view text, std::unique_ptr<Hmi::Variable>& out,
                  std::string& why) {
    // The order matters for speed alone: the text is copied into a string only when the fast form
    // declines it. The reason in why is written on failure and otherwise keeps its old content.
    return fastConvert(type, text, out) || hostConvert(type, std::string(text), out, why);
}

bool readHeaderRecord(CsvRecord& header, std::string const& fileName, std::vector<Column>& columns,
                      DataError& error) {
    // Spreadsheet programs often start UTF-8 files with a byte order mark.
    if (auto& first = header.fields.front(); first && first->rfind("\xEF\xBB\xBF", 0) == 0)
        first->erase(0, 3);
    // Maps to field numbers from 1, so that a repeated name can point at its first use:
    // "Temp:LREAL,temp:LINT" fails at field 2 and names field 1.
    std::map<std::string, std::size_t> seen; // lower-case name -> field
    for (std::size_t i = 0; i < header.fields.size(); ++i) {
        std::string const declared = header.fields[i].value_or("");
        // The last colon separates the type, so a name may contain colons: "a:b:LINT" is column
        // "a:b" of type LINT. An empty header field has no colon and fails here, as does ":LINT",
        // which has no name.
        auto colon = declared.rfind(':');
        if (colon == std::string::npos || colon == 0)
            return fail(error, fileName, header.line, i + 1,
                        "'" + declared + "' is not a column of the form name:TYPE");
        std::string name = declared.substr(0, colon);
        auto type = parseTypeName(declared.substr(colon + 1));
        if (!type)
            return fail(error, fileName, header.line, i + 1,
                        "unknown type '" + declared.substr(colon + 1) +
                            "' (BOOL, LINT, ULINT, LREAL, DATETIME, STRING, UUID, REF)");
        // Queries bind column names ignoring letter case.
        auto [it, inserted] = seen.emplace(lowerAscii(name), i + 1);
        if (!inserted)
            return fail(error, fileName, header.line, i + 1,
                        "column '" + name + "' repeats field " + std::to_string(it->second));
        // Columns are appended, so the caller hands in an empty list, and after a failure the list
        // may hold the columns before the faulty one.
        columns.push_back({std::move(name), *type});
    }
    return true;
}

// The stream is kept by reference inside the CsvStream, so it must outlive this reader. The record
// allocated here is the one that next fills again for each row.
DataFileReader::DataFileReader(std::istream& in, std::string fileName)
    : m_csv(std::make_unique<CsvStream>(in)), m_file(std::move(fileName)),
      m_record(std::make_unique<CsvRecord>()) {}

DataFileReader::~DataFileReader() = default;

std::uint64_t DataFileReader::bytesRead() const {
    return m_csv->bytesRead();
}

DataError DataFileReader::reportAfter(DataError rowError) {
    CsvRecord record;
    CsvError csvError;
    while (m_csv->next(record, csvError)) {
    }
    if (!csvError.message.empty())
        return {m_file, csvError.line, csvError.field, csvError.message};
    return rowError;
}

// Must come before the rows are read: it takes the first record as the header and sets the columns
// against which convert checks every row.
bool DataFileReader::open(std::vector<Column>& columns, DataError& error) {
    columns.clear();
    CsvRecord header;
    CsvError csvError;
    // A false result without a message means that the text ended before any record, as with an
    // empty file or one of blank lines.
    if (!m_csv->next(header, csvError)) {
        if (!csvError.message.empty())
            return fail(error, m_file, csvError.line, csvError.field, csvError.message);
        return fail(error, m_file, 1, 0, "no header line (name:TYPE,...)");
    }
    if (!readHeaderRecord(header, m_file, columns, error)) {
        error = reportAfter(error);
        return false;
    }
    m_shape.columns = columns;
    return true;
}

// Clearing the error first lets the caller tell the two false results apart: an empty message is
// the end of the file, any other is malformed text.
bool DataFileReader::nextRecord(CsvRecord& record, DataError& error) {
    error = DataError{};
    CsvError csvError;
    if (m_csv->next(record, csvError))
        return true;
    if (!csvError.message.empty())
        fail(error, m_file, csvError.line, csvError.field, csvError.message);
    return false;
}

// The count is checked first because convertRow indexes the record's fields without a check. The
// error is the row's own; looking for later syntax errors is left to next.
bool DataFileReader::convert(CsvRecord const& record, TypedRow& row, DataError& error) const {
    return checkFieldCount(record.fields.size(), m_shape.columns.size(), m_file, record.line,
                           error) &&
           convertRow(m_shape, record, 0, m_file, row, error);
}

bool convertRecord(std::vector<Column> const& columns, std::string const& file,
                   ChunkRecords const& records, std::size_t index, TypedRow& row,
                   DataError& error) {
    ChunkRecords::Record const& record = records.records[index];
    // The fields of all records in the chunk lie in one vector. For a record whose first is 12,
    // column 2 is read from index 14, while errors still name it field 3 of its line.
    auto const fieldAt = [&](std::size_t k) { return records.fields[record.first + k]; };
    return checkFieldCount(record.count, columns.size(), file, record.line, error) &&
           convertFields(columns, fieldAt, record.line, 0, file, row, error);
}

bool DataFileReader::next(TypedRow& row, DataError& error) {
    if (!nextRecord(*m_record, error))
        return false;
    if (!convert(*m_record, row, error)) {
        // The rest of the file is consumed here, so a failed row ends the reading; it cannot be
        // skipped to go on with the next one.
        error = reportAfter(error);
        return false;
    }
    return true;
}

DataError repeatedKeyError(std::string const& file, TypedRow const& row, std::size_t firstLine) {
    // The first cell can be dereferenced because convertFields refuses a row without a key.
    return repeatedKeyError(file, row.line, *row.cells[0], firstLine);
}

DataError repeatedKeyError(std::string const& file, std::size_t line, Hmi::Variable const& key,
                           std::size_t firstLine) {
    return {file, line, 1,
            "key " + key.toString().toStdString() + " repeats the row of line " +
                std::to_string(firstLine)};
}

namespace {

// Runs a reader; running out of memory fails the load like a bad file, with
// nothing half read left behind.
template <class Read, class Result>
bool failingOnMemory(std::string const& fileName, Result& result, DataError& error, Read&& read) {
    try {
        return read();
    } catch (std::bad_alloc const&) {
        // The result is dropped before the message is built, which gives memory back just when the
        // message may need some. Other exceptions than bad_alloc pass through to the caller.
        result = Result{};
        try {
            fail(error, fileName, 0, 0, "out of memory");
        } catch (std::bad_alloc const&) {
            // The message can be empty after a failure, so the returned false, not the text, is
            // what tells a caller that the load failed.
            error.message.clear(); // not even room for the message: still a failure
        }
        return false;
    }
}

bool readDataTable(std::istream& in, std::string const& fileName, DataTable& table,
                   DataError& error, LoadCounters* counters) {
    table = DataTable{};
    table.file = fileName;
    DataFileReader reader(in, fileName);
    if (!reader.open(table.columns, error))
        return false;
    // Keys are compared as converted values, not as texts: in a LINT column 7 and 07 are the same
    // key. The line is kept for the message about a repeat.
    std::map<Hmi::AnyTypeVar, std::size_t> keys; // key -> line
    TypedRow row;
    CountInto counted(counters);
    std::uint64_t bytes = 0;
    while (reader.next(row, error)) {
        // bytesRead is a running total, so the difference to the last total is counted: after 100
        // and then 130 bytes, 30 are added. The first row's share includes the header line.
        counted.add(1, reader.bytesRead() - bytes);
        bytes = reader.bytesRead();
        // A second row with the same key would silently replace the first.
        auto [it, inserted] = keys.emplace(Hmi::AnyTypeVar(*row.cells[0]), row.line);
        if (!inserted) {
            error = reader.reportAfter(repeatedKeyError(fileName, row, it->second));
            return false;
        }
        // Moving the row takes its cells along, so the next row gets new holders and cannot write
        // into the values stored here.
        table.rows.push_back(std::move(row));
    }
    // The loop ends in the same way for the end of the file and for a failure; the message tells
    // them apart.
    if (!error.message.empty()) {
        table = DataTable{}; // nothing of a file that failed is used
        return false;
    }
    return true;
}

// One record of a changes file: a change, or a commit (commit set).
bool readChangeRecord(CsvRecord const& record, DataTable const& table, std::string const& fileName,
                      Change& change, bool& commit, DataError& error) {
    std::size_t const n = table.columns.size();
    // An empty first field becomes an empty operation, which falls through to the unknown
    // operation error below.
    std::string const op = record.fields.front().value_or("");
    commit = op == "commit";
    // Even "commit," is refused, as its trailing comma makes a second field. The commit flag is
    // set by then, so the caller has to look at the result first.
    if (commit)
        return record.fields.size() == 1 ||
               fail(error, fileName, record.line, 2, "'commit' stands alone on its line");
    if (op == "+") {
        // With three columns a '+' record has 4 fields. "+,1,2" has 3, so the error points at
        // field 4 and says that 2 were found after the sign.
        if (record.fields.size() != n + 1)
            return fail(error, fileName, record.line,
                        firstUnmatchedField(record.fields.size(), n + 1),
                        "'+' needs " + std::to_string(n) + " fields after it, found " +
                            std::to_string(record.fields.size() - 1));
        // Offset 1 skips the operation sign. The kind is not set on this way, and the removal
        // below appends its key cell, so each record needs a fresh Change.
        return convertRow(table, record, 1, fileName, change.row, error);
    }
    if (op != "-")
        return fail(error, fileName, record.line, 1,
                    "unknown operation '" + op + "' (+, - or commit)");
    // The key alone, or the whole row (whose other fields are not used).
    if (record.fields.size() != 2 && record.fields.size() != n + 1)
        return fail(error, fileName, record.line, firstUnmatchedField(record.fields.size(), n + 1),
                    "'-' needs the key alone or all " + std::to_string(n) +
                        " fields after it, found " + std::to_string(record.fields.size() - 1));
    change.kind = Change::Kind::Remove;
    change.row.line = record.line;
    auto const& keyField = record.fields[1];
    auto const& key = table.columns.front();
    std::unique_ptr<Hmi::Variable> value;
    std::string why;
    if (!keyField)
        return fail(error, fileName, record.line, 2,
                    "column '" + key.name + "': the key must not be empty");
    if (!convertField(key.type, *keyField, value, why))
        return fail(error, fileName, record.line, 2, "column '" + key.name + "': " + why);
    // A removal carries one cell, the key, even when the line gave the whole row. The other fields
    // are not converted, so a bad value in them is not reported.
    change.row.cells.push_back(std::move(value));
    return true;
}

bool readChanges(std::istream& in, std::string const& fileName, DataTable const& table,
                 std::vector<ChangeBatch>& batches, DataError& error) {
    batches.clear();
    ChangesReader reader(in, fileName, table);
    ChangeBatch batch;
    while (true) {
        switch (reader.next(batch, error)) {
        case ChangesReader::Status::Batch:
            batches.push_back(std::move(batch));
            continue;
        case ChangesReader::Status::End:
            return true;
        case ChangesReader::Status::Failed:
            batches.clear(); // nothing of a file that failed is used
            return false;
        }
    }
}

} // namespace

bool loadDataTable(std::istream& in, std::string const& fileName, DataTable& table,
                   DataError& error, LoadCounters* counters) {
    return failingOnMemory(fileName, table, error,
                           [&] { return readDataTable(in, fileName, table, error, counters); });
}

// The table serves for its columns alone; its rows are not looked at, so a removal of a key that
// the table lacks is accepted here.
bool loadChanges(std::istream& in, std::string const& fileName, DataTable const& table,
                 std::vector<ChangeBatch>& batches, DataError& error) {
    return failingOnMemory(fileName, batches, error,
                           [&] { return readChanges(in, fileName, table, batches, error); });
}

ChangesReader::Status ChangesReader::next(ChangeBatch& batch, DataError& error) {
    // Starting from Failed covers running out of memory: the assignment in the lambda is then not
    // reached. For the same reason the result of failingOnMemory is not needed.
    Status status = Status::Failed;
    failingOnMemory(m_fileName, batch, error, [&] {
        status = readNext(batch, error);
        return true;
    });
    return status;
}

ChangesReader::Status ChangesReader::readNext(ChangeBatch& batch, DataError& error) {
    batch.clear();
    std::string record, line;
    // The file line on which the record being collected starts. m_line carries over from call to
    // call, so a batch goes on after the commit that ended the one before.
    std::size_t firstLine = m_line + 1;
    // Tells a last batch without a commit from the plain end. Once that batch was returned, the
    // next call reads no line, leaves this false and gives End.
    bool any = false;
    for (LineRead r; (r = readLine(m_in, line)) != LineRead::End;) {
        if (r != LineRead::Line) {
            fail(error, m_fileName, m_line + 1, 0, lineReadProblem(r));
            return Status::Failed;
        }
        ++m_line;
        // readLine's text is given its line break back, so that a quoted field over several lines
        // keeps it. `+,1,"a` has one quote and waits; the next line `b"` makes two and completes
        // the record.
        record += line + "\n";
        // A quoted field may hold line breaks: a record ends where the
        // quotes balance.
        if (std::count(record.begin(), record.end(), '"') % 2 != 0)
            continue;
        std::istringstream text(record);
        std::vector<CsvRecord> records;
        CsvError csvError;
        if (!readCsv(text, records, csvError)) {
            fail(error, m_fileName, firstLine + csvError.line - 1, csvError.field,
                 csvError.message);
            return Status::Failed;
        }
        record.clear();
        // A blank line gives no record, so nothing is done for it beyond counting it.
        for (auto& r : records) {
            r.line += firstLine - 1;
            Change change;
            bool commit = false;
            if (!readChangeRecord(r, m_table, m_fileName, change, commit, error))
                return Status::Failed;
            // A commit with no change before it still ends a batch, which is then empty.
            if (commit)
                return Status::Batch;
            batch.push_back(std::move(change));
            any = true;
        }
        firstLine = m_line + 1;
    }
    // Text is left over only when its quotes never balanced. The error names the line where that
    // record starts, as the end of the file says little about the place of the open quote.
    if (!record.empty()) {
        fail(error, m_fileName, firstLine, 0, "a quoted field never closes");
        return Status::Failed;
    }
    // Lines after the last commit form a last update.
    return any ? Status::Batch : Status::End;
}

bool openDataFile(std::string const& path, std::ifstream& in, DataError& error) {
    // A directory opens on some systems and then reads as nothing: an empty
    // changes file or a file without header, where the mistake is the path.
    std::error_code ec;
    // With the error code this test does not throw. A path that cannot be examined, such as a
    // missing one, counts as no directory and is reported by the open below.
    if (std::filesystem::is_directory(path, ec))
        return fail(error, path, 0, 0, "cannot read '" + path + "': " + std::strerror(EISDIR));
    // Binary mode keeps the platform from translating line ends, so the bytes counted while
    // reading are those of the file.
    in.open(path, std::ios::binary);
    if (!in)
        return fail(error, path, 0, 0, "cannot open '" + path + "': " + std::strerror(errno));
    return true;
}

bool loadDataTableFile(std::string const& path, DataTable& table, DataError& error,
                       LoadCounters* counters) {
    std::ifstream in;
    // When the file cannot be opened, loading is not tried and the table stays as the caller
    // passed it.
    return openDataFile(path, in, error) && loadDataTable(in, path, table, error, counters);
}

bool loadChangesFile(std::string const& path, DataTable const& table,
                     std::vector<ChangeBatch>& batches, DataError& error) {
    std::ifstream in;
    return openDataFile(path, in, error) && loadChanges(in, path, table, batches, error);
}

} // namespace qf
