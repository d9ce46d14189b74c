// Fuzz target for the tool's data file reader: any text is read or refused
// with the line (and field) of its fault, and an accepted file, written back
// as CSV, reads again into the same columns and typed rows. The text read in
// chunks, as large files are, gives the same records and errors as read
// record by record.
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "csv_reader.h"
#include "csv_write_back.h"
#include "data_file.h"

namespace {

void expectSameChunkedRead(std::string const& text) {
    std::vector<qf::CsvRecord> expected;
    qf::CsvError expectedError;
    std::istringstream whole(text);
    bool const read = qf::readCsv(whole, expected, expectedError);
    // Chunk sizes from one byte (a cut at every record end) to whole files.
    for (std::size_t const chunkBytes : {std::size_t{1}, std::size_t{5}, std::size_t{1} << 16}) {
        std::vector<qf::CsvRecord> records;
        qf::CsvError error;
        std::istringstream in(text);
        if (qf::readCsvInChunks(in, chunkBytes, records, error) != read ||
            error.line != expectedError.line || error.field != expectedError.field ||
            error.message != expectedError.message)
            fuzzcsv::fault("read in chunks, the text ends with another error", text);
        if (!read)
            continue;
        if (records.size() != expected.size())
            fuzzcsv::fault("read in chunks, the text has another number of records", text);
        for (std::size_t i = 0; i < records.size(); ++i)
            if (records[i].line != expected[i].line || records[i].fields != expected[i].fields)
                fuzzcsv::fault("read in chunks, a record reads as another", text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);
    expectSameChunkedRead(text);
    std::istringstream in(text);
    qf::DataTable table;
    qf::DataError error;
    if (!qf::loadDataTable(in, "fuzz.csv", table, error)) {
        fuzzcsv::expectNamedError(error);
        return 0;
    }
    std::optional<std::string> const heading = fuzzcsv::header(table);
    if (!heading)
        return 0; // a table that no CSV text can hold
    std::string written = *heading;
    for (auto const& row : table.rows) {
        std::optional<std::string> const fields = fuzzcsv::row(row);
        if (!fields)
            return 0; // a time that no data file can hold
        written += *fields + "\n";
    }
    std::istringstream again(written);
    qf::DataTable reread;
    if (!qf::loadDataTable(again, "written.csv", reread, error))
        fuzzcsv::fault(("written back, the file is refused: " + error.text()).c_str(), written);
    if (reread.columns.size() != table.columns.size() || reread.rows.size() != table.rows.size())
        fuzzcsv::fault("written back, the table has another shape", written);
    for (std::size_t i = 0; i < table.columns.size(); ++i)
        if (reread.columns[i].name != table.columns[i].name ||
            reread.columns[i].type != table.columns[i].type)
            fuzzcsv::fault("written back, a column reads as another", written);
    for (std::size_t i = 0; i < table.rows.size(); ++i)
        fuzzcsv::expectSameRow(table.rows[i], reread.rows[i], written);
    return 0;
}
