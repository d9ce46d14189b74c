// DataRow: one row of a data cache's table, a key and a fixed number of
// column values, each absent (null) or owned by the row. A column without a
// value accepts any type; once set, only values of the same type replace it
// until it is cleared. Rows have no lock: only the holder of a fresh row
// changes it, shared rows are only read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "host/component.h"
#include "host/values.h"
#include "interfaces/data_row.h"

namespace Hmi::QF {

class DataRow final : public IDataRow, public Hmi::ITraceable {
public:
    // A row with a copy of key and columnCount columns without values.
    DataRow(Hmi::Variable const& key, std::uint32_t columnCount);
    ~DataRow() override;
    DataRow(DataRow const&) = delete;
    DataRow& operator=(DataRow const&) = delete;

    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    Hmi::Result QueryInterface(Hmi::UuidVar const& id, void** out) override;

    Hmi::Variable const* GetKey() const override;
    Hmi::Variable const* GetColumnValue(std::uint32_t index) const override;
    Hmi::Result SetColumnValue(std::uint32_t index, Hmi::Variable const& value) override;
    Hmi::Result ClearColumnValue(std::uint32_t index) override;
    Hmi::Result GetClone(IDataRow** out) const override;

    void TraceOut(Hmi::TraceParameterStream& stream) override;

    std::uint32_t GetColumnCount() const noexcept { return m_columnCount; }

private:
    // Kept small: the table of a large cache holds one of these per row.
    std::atomic<std::uint32_t> m_refCount{0};
    std::uint32_t m_columnCount;
    std::unique_ptr<std::unique_ptr<Hmi::Variable>[]> m_values; // null entry: no value
    std::unique_ptr<Hmi::Variable> m_key;
};

} // namespace Hmi::QF
