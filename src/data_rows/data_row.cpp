// The data row: typed column values under a key, deep copies and the row's
// dump.
#include "data_rows/data_row.h"

#include <string>

#include "data_rows/data_codes.h"
#include "data_rows/row_links.h"
#include "interfaces/ids.h"
#include "plugin_core/trace_support.h"

namespace Hmi::QF {

DataRow::DataRow(Hmi::Variable const& key, std::uint32_t columnCount) : m_columnCount(columnCount) {
    auto const perf = trace::scope(TraceChannels::dataRow(), "Hmi::QF::DataRow::DataRow");
    m_values = std::make_unique<std::unique_ptr<Hmi::Variable>[]>(columnCount);
    m_key.reset(key.clone());
}

DataRow::DataRow(FromStore, Hmi::Variable const& key, std::uint32_t columnCount)
    : m_columnCount(columnCount) {
    m_values = std::make_unique<std::unique_ptr<Hmi::Variable>[]>(columnCount);
    m_key.reset(key.clone());
}

DataRow::~DataRow() {
    if (m_links != nullptr) {
        m_links->dropRow(this);
        m_links->release();
    }
}

Hmi::Variable const* DataRow::GetKey() const {
    return m_key.get();
}

Hmi::Variable const* DataRow::GetColumnValue(std::uint32_t index) const {
    return index < m_columnCount ? m_values[index].get() : nullptr;
}

Hmi::Result DataRow::SetColumnValue(std::uint32_t index, Hmi::Variable const& value) {
    static constexpr char SCOPE[] = "Hmi::QF::DataRow::SetColumnValue";
    auto const& channel = TraceChannels::dataRow();
    auto const perf = trace::scope(channel, SCOPE);
    try {
        trace::call(channel, SCOPE, [&](Hmi::TraceParameterStream& stream) {
            stream.Item("index", index);
            stream.Item("value", value);
        });
        if (index >= m_columnCount) {
            return RESULT_INDEX_OUT_OF_RANGE;
        }
        std::unique_ptr<Hmi::Variable>& slot = m_values[index];
        if (slot != nullptr && slot->type() != value.type()) {
            return RESULT_TYPE_MISMATCH;
        }
        // Copy first, so a failed copy leaves the old value in place.
        std::unique_ptr<Hmi::Variable> copy(value.clone());
        slot = std::move(copy);
        return Hmi::RESULT_OK;
    } catch (...) {
        return Hmi::RESULT_FAIL;
    }
}

Hmi::Result DataRow::ClearColumnValue(std::uint32_t index) {
    static constexpr char SCOPE[] = "Hmi::QF::DataRow::ClearColumnValue";
    auto const& channel = TraceChannels::dataRow();
    auto const perf = trace::scope(channel, SCOPE);
    try {
        trace::call(channel, SCOPE,
                    [&](Hmi::TraceParameterStream& stream) { stream.Item("index", index); });
    } catch (...) {
        // A failed trace does not stop the operation.
    }
    if (index >= m_columnCount) {
        return RESULT_INDEX_OUT_OF_RANGE;
    }
    m_values[index].reset();
    return Hmi::RESULT_OK;
}

Hmi::Result DataRow::GetClone(IDataRow** out) const {
    auto const perf = trace::scope(TraceChannels::dataRow(), "Hmi::QF::DataRow::GetClone");
    if (out == nullptr) {
        return Hmi::RESULT_NULL_POINTER;
    }
    try {
        std::unique_ptr<DataRow> copy = std::make_unique<DataRow>(*m_key, m_columnCount);
        for (std::uint32_t i = 0; i < m_columnCount; ++i) {
            if (m_values[i] != nullptr) {
                copy->m_values[i].reset(m_values[i]->clone());
            }
        }
        // QueryInterface hands out the first reference; the holder lets go of it.
        return copy.release()->QueryInterface(IID_IDataRow, reinterpret_cast<void**>(out));
    } catch (...) {
        *out = nullptr;
        return Hmi::RESULT_FAIL;
    }
}

void DataRow::TraceOut(Hmi::TraceParameterStream& stream) {
    try {
        stream.Item("key", *m_key);
        stream.Item("Number of Items", m_columnCount);
        for (std::uint32_t i = 0; i < m_columnCount; ++i) {
            stream.BeginItem(std::to_string(i).c_str());
            if (m_values[i] != nullptr) {
                stream << m_values[i]->toString();
            } else {
                stream << "NULL";
            }
            stream.EndItem();
        }
    } catch (...) {
        // A dump that cannot be written is left short.
    }
}

} // namespace Hmi::QF
