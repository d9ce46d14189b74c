// Fuzz target for the tool's data file reader: any text is read or refused
// with the line (and field) of its fault, and an accepted file, written back
// as CSV, reads again into the same columns and typed rows.
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include "csv_write_back.h"
#include "data_file.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<char const*>(data), size));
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
