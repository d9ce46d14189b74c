// ResultSet: an ordered list of (row, reason) pairs. Its owner (the data cache
// for a snapshot, the query processor for an answer or an update) fills it,
// may reorder it, and then hands it out; readers walk it through IDataSet.
// Iterators hold a reference to the set, so it lives while they exist. The
// set has no lock: it is filled on one thread before it is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "host/collection_iterator.h"
#include "interfaces/data_set.h"
#include "interfaces/ids.h"
#include "plugin_core/traceable_object.h"

namespace Hmi::QF {

class ResultSet final : public TraceableObject<IDataSet, IID_IDataSet> {
public:
    // A vector: one block for the whole set, reserved up front by a snapshot.
    using Entries = std::vector<DataRowPair>;
    using Iterator = Hmi::CCollectionIterator<DataRowPair, Entries, IDataSet>;

    // isAnswer: 1 for the answer of an initial read, 0 for an update or a
    // snapshot.
    explicit ResultSet(std::uint32_t isAnswer);
    ~ResultSet() override;

    DataSetIteratorHandle Begin() override;
    DataSetIteratorHandle End() override;
    std::uint32_t GetCount() const override;

    void TraceOut(Hmi::TraceParameterStream& stream) override;

    // Owner's side. Appends the pair with the set's own reference to row.
    void Append(IDataRow* row, RowChangeReason reason);
    // Appends the pair, the set taking over the caller's reference.
    void Adopt(Hmi::CHmiQIPtr<IDataRow>&& row, RowChangeReason reason) {
        m_entries.emplace_back(std::move(row), reason);
    }
    // Makes room for count entries, so that appending them allocates no more.
    void Reserve(std::size_t count) { m_entries.reserve(count); }
    // The entries, for the owner to read or reorder before the set is shared.
    Entries& entries() noexcept { return m_entries; }
    Entries const& entries() const noexcept { return m_entries; }

    std::uint32_t isAnswer;

private:
    Entries m_entries;
};

} // namespace Hmi::QF
