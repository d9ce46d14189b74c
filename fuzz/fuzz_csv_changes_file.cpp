// Fuzz target for the tool's changes file reader, against a table with a
// column of every type: any text is read or refused with the line (and
// field) of its fault, and accepted updates, written back as a changes file,
// read again into the same changes.
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "csv_write_back.h"
#include "data_file.h"

namespace {

qf::DataTable const& everyType() {
    static qf::DataTable const table = [] {
        qf::DataTable t;
        t.columns = {{"k", qf::ColumnType::Lint},     {"b", qf::ColumnType::Bool},
                     {"u", qf::ColumnType::Ulint},    {"f", qf::ColumnType::Lreal},
                     {"t", qf::ColumnType::Datetime}, {"s", qf::ColumnType::String},
                     {"g", qf::ColumnType::Uuid},     {"r", qf::ColumnType::Ref}};
        return t;
    }();
    return table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<char const*>(data), size));
    std::vector<qf::ChangeBatch> batches;
    qf::DataError error;
    if (!qf::loadChanges(in, "fuzz.csv", everyType(), batches, error)) {
        fuzzcsv::expectNamedError(error);
        return 0;
    }
    std::string written;
    for (auto const& batch : batches) {
        for (auto const& change : batch) {
            std::optional<std::string> const fields = fuzzcsv::row(change.row);
            if (!fields)
                return 0; // a time that no changes file can hold
            written += (change.kind == qf::Change::Kind::Remove ? "-," : "+,") + *fields + "\n";
        }
        written += "commit\n";
    }
    std::istringstream again(written);
    std::vector<qf::ChangeBatch> reread;
    if (!qf::loadChanges(again, "written.csv", everyType(), reread, error))
        fuzzcsv::fault(("written back, the changes are refused: " + error.text()).c_str(), written);
    if (reread.size() != batches.size())
        fuzzcsv::fault("written back, another number of updates", written);
    for (std::size_t b = 0; b < batches.size(); ++b) {
        if (reread[b].size() != batches[b].size())
            fuzzcsv::fault("written back, an update has another number of changes", written);
        for (std::size_t c = 0; c < batches[b].size(); ++c) {
            if (reread[b][c].kind != batches[b][c].kind)
                fuzzcsv::fault("written back, a change has another kind", written);
            fuzzcsv::expectSameRow(batches[b][c].row, reread[b][c].row, written);
        }
    }
    return 0;
}
