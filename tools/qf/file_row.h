// FileRow: a row of a data file as the CSV data source hands it to the cache
// while it loads the file. The cache copies the values into its own storage
// when it adds the row, so a file row spares making a row object of the
// cache's and copying every value into it first. It is counted like any
// object behind an interface; while no one else holds it, the reader fills it
// again with a later row, so the values' holders are reused.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "data_file.h"
#include "host/component.h"
#include "interfaces/data_row.h"

namespace qf {

class FileRow final : public Hmi::QF::IDataRow {
public:
    // Made empty, with one reference held by the returned holder.
    static Hmi::CHmiQIPtr<FileRow> make();

    std::uint32_t AddRef() override { return ++m_count; }
    std::uint32_t Release() override;
    Hmi::Result QueryInterface(Hmi::UuidVar const& id, void** out) override;

    Hmi::Variable const* GetKey() const override;
    Hmi::Variable const* GetColumnValue(std::uint32_t index) const override;
    // A file row is handed over complete: it is not changed (RESULT_FAIL).
    Hmi::Result SetColumnValue(std::uint32_t index, Hmi::Variable const& value) override;
    Hmi::Result ClearColumnValue(std::uint32_t index) override;
    Hmi::Result GetClone(Hmi::QF::IDataRow** out) const override;

    // Takes the values of row (whose key is set), which gets this row's
    // earlier holders to reuse.
    void take(TypedRow& row);
    // True while a holder besides the caller's one reference has the row.
    bool heldElsewhere() const { return m_count.load() > 1; }

private:
    FileRow() = default;
    ~FileRow() override = default;

    std::atomic<std::uint32_t> m_count{0};
    std::vector<std::unique_ptr<Hmi::Variable>> m_cells; // [0] is the key
};

} // namespace qf
