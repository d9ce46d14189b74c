// DataSetHeader: the column header of a data cache's table. Its number of
// columns is fixed when it is made; each column is defined once (name, id,
// object type) by the data source and read by anyone afterwards. It has no
// lock: columns are defined before rows are delivered.
#pragma once

#include <cstdint>
#include <vector>

#include "host/values.h"
#include "interfaces/data_columns.h"
#include "interfaces/ids.h"
#include "plugin_core/traceable_object.h"

namespace Hmi::QF {

class DataSetHeader final : public TraceableObject<IDataColumns, IID_IDataColumns> {
public:
    explicit DataSetHeader(std::uint32_t columnCount);
    ~DataSetHeader() override;

    std::uint32_t GetColumnCount() const override;
    Hmi::TextVar const& GetColumnName(std::uint32_t index) const override;
    std::uint32_t GetColumnType(std::uint32_t index) const override;
    std::uint32_t GetColumnId(std::uint32_t index) const override;
    Hmi::Result SetColumnValue(std::uint32_t index, Hmi::TextVar const& name, std::uint32_t id,
                               std::uint32_t oType) override;

    void TraceOut(Hmi::TraceParameterStream& stream) override;

private:
    struct ColumnInfo {
        Hmi::TextVar name;
        std::uint32_t id = 0; // 0: not defined yet
        std::uint32_t oType = 0;
    };

    std::vector<ColumnInfo> m_columns;
    std::uint32_t m_columnCount;
};

} // namespace Hmi::QF
