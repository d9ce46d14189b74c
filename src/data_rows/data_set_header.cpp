// The column header: column lookups, the one-time definition of each column
// and the header's dump.
#include "data_rows/data_set_header.h"

#include "data_rows/data_codes.h"
#include "interfaces/ids.h"
#include "plugin_core/trace_support.h"

namespace Hmi::QF {

namespace {

// The name of every column that does not exist.
const Hmi::TextVar NO_COLUMN_NAME;

} // namespace

// Keeps a name, an id and an object type for each of a fixed number of columns. An id other than 0
// marks a column as defined: SetColumnValue fills a column while its id is 0 and refuses it
// afterwards. The getters accept an index past the end and answer with a shared name object or 0,
// so an id of 0 can mean a missing column as well as an undefined one.
DataSetHeader::DataSetHeader(std::uint32_t columnCount)
    : m_columns(columnCount), m_columnCount(columnCount) {}

DataSetHeader::~DataSetHeader() = default;

std::uint32_t DataSetHeader::GetColumnCount() const {
    return m_columnCount;
}

Hmi::TextVar const& DataSetHeader::GetColumnName(std::uint32_t index) const {
    // Either way the reference outlives the call: it is the column's own name or the shared
    // constant.
    return index < m_columnCount ? m_columns[index].name : NO_COLUMN_NAME;
}

std::uint32_t DataSetHeader::GetColumnType(std::uint32_t index) const {
    return index < m_columnCount ? m_columns[index].oType : 0;
}

std::uint32_t DataSetHeader::GetColumnId(std::uint32_t index) const {
    return index < m_columnCount ? m_columns[index].id : 0;
}

Hmi::Result DataSetHeader::SetColumnValue(std::uint32_t index, Hmi::TextVar const& name,
                                          std::uint32_t id, std::uint32_t oType) {
    static constexpr char SCOPE[] = "Hmi::QF::DataSetHeader::SetColumnValue";
    auto const& channel = TraceChannels::dataSetHeader();
    auto const perf = trace::scope(channel, SCOPE);
    try {
        trace::call(channel, SCOPE, [&](Hmi::TraceParameterStream& stream) {
            stream.Item("index", index);
            stream.Item("name", static_cast<Hmi::Variable const&>(name));
            stream.Item("id", id);
            stream.Item("oType", Hmi::HmiObjectType::toString(oType));
        });
        if (index >= m_columnCount) {
            return RESULT_INDEX_OUT_OF_RANGE;
        }
        ColumnInfo& column = m_columns[index];
        // A definition passed with id 0 is stored, but leaves the column open to another one.
        if (column.id != 0) {
            return RESULT_COLUMN_DEFINED;
        }
        // The name first: copying it is the only step that can fail.
        column.name = name;
        column.id = id;
        column.oType = oType;
        return Hmi::RESULT_OK;
    } catch (...) {
        // When the trace or the copy of the name throws, the id is still 0, so the column can be
        // defined again.
        return Hmi::RESULT_FAIL;
    }
}

void DataSetHeader::TraceOut(Hmi::TraceParameterStream& stream) {
    try {
        stream.Item("DataSet header: Number of Items", m_columnCount);
        for (std::uint32_t i = 0; i < m_columnCount; ++i) {
            ColumnInfo const& column = m_columns[i];
            stream.BeginItem(std::to_string(i).c_str());
            stream << static_cast<Hmi::Variable const&>(column.name) << " (" << column.id << "), "
                   << Hmi::HmiObjectType::toString(column.oType);
            stream.EndItem();
        }
    } catch (...) {
        // A dump that cannot be written is left short.
    }
}

} // namespace Hmi::QF
