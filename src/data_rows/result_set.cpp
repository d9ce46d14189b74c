// The result set: its entries, its iterators and its dump.
#include "data_rows/result_set.h"

#include <string>

#include "host/trace.h"
#include "interfaces/ids.h"

namespace Hmi::QF {

ResultSet::ResultSet(std::uint32_t isAnswerSet) : isAnswer(isAnswerSet) {}

ResultSet::~ResultSet() = default;

DataSetIteratorHandle ResultSet::Begin() {
    DataSetIteratorHandle handle;
    handle.Emplace<Iterator>(m_entries.begin(), static_cast<IDataSet*>(this));
    return handle;
}

DataSetIteratorHandle ResultSet::End() {
    DataSetIteratorHandle handle;
    handle.Emplace<Iterator>(m_entries.end(), static_cast<IDataSet*>(this));
    return handle;
}

std::uint32_t ResultSet::GetCount() const {
    return static_cast<std::uint32_t>(m_entries.size());
}

void ResultSet::Append(IDataRow* row, RowChangeReason reason) {
    m_entries.emplace_back(Hmi::CHmiQIPtr<IDataRow>(row), reason);
}

void ResultSet::TraceOut(Hmi::TraceParameterStream& stream) {
    try {
        // Walks the entries directly rather than through Begin and End: an
        // iterator takes a reference, and its release would destroy a set that
        // its owner still holds without one.
        std::uint32_t const verbosity = stream.getVerbosity();
        std::uint32_t const limit = verbosity == 0   ? 0u
                                    : verbosity == 1 ? 3u
                                                     : Hmi::TraceParameterStream::ALL_ITEMS;
        stream.Item("Number of Items", GetCount());
        std::uint32_t written = 0;
        for (auto it = m_entries.begin(); it != m_entries.end() && written < limit;
             ++it, ++written) {
            stream.BeginItem(std::to_string(written).c_str());
            stream << "reason :" << static_cast<std::uint32_t>(it->second) << " - ";
            stream.writeObject(it->first.get());
            stream.EndItem();
        }
    } catch (...) {
        // A dump that cannot be written is left short.
    }
}

} // namespace Hmi::QF
