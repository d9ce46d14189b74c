// DataRow: one row of a data cache's table, a key and a fixed number of
// column values, each absent (null) or owned by the row. A column without a
// value accepts any type; once set, only values of the same type replace it
// until it is cleared. Rows have no lock: only the holder of a fresh row
// changes it, shared rows are only read.
#pragma once

#include <cstdint>
#include <memory>

#include "host/values.h"
#include "interfaces/data_row.h"
#include "interfaces/ids.h"
#include "plugin_core/traceable_object.h"

namespace Hmi::QF {

class DataRow final : public TraceableObject<IDataRow, IID_IDataRow> {
public:
    // A row with a copy of key and columnCount columns without values.
    DataRow(Hmi::Variable const& key, std::uint32_t columnCount);
    ~DataRow() override;

    Hmi::Variable const* GetKey() const override;
    Hmi::Variable const* GetColumnValue(std::uint32_t index) const override;
    Hmi::Result SetColumnValue(std::uint32_t index, Hmi::Variable const& value) override;
    Hmi::Result ClearColumnValue(std::uint32_t index) override;
    Hmi::Result GetClone(IDataRow** out) const override;

    void TraceOut(Hmi::TraceParameterStream& stream) override;

    std::uint32_t GetColumnCount() const noexcept { return m_columnCount; }

private:
    // Kept small: the table of a large cache holds one of these per row.
    std::uint32_t m_columnCount;
    std::unique_ptr<std::unique_ptr<Hmi::Variable>[]> m_values; // null entry: no value
    std::unique_ptr<Hmi::Variable> m_key;
};

} // namespace Hmi::QF
