// IDataSet: an ordered list of row changes, each a row paired with the reason
// of its presence. Readers walk it from Begin to End with the host's
// collection iterators; an iterator keeps its set alive.
#pragma once

#include <cstdint>
#include <utility>

#include "host/collection_iterator.h"
#include "host/component.h"
#include "interfaces/data_row.h"

namespace Hmi::QF {

// Why a row is in a result set.
enum class RowChangeReason : std::uint32_t {
    Add = 1,
    Modify = 2,
    Remove = 3,
};

// One entry of a result set: a counted reference to the row and its reason.
using DataRowPair = std::pair<Hmi::CHmiQIPtr<IDataRow>, RowChangeReason>;

using DataSetIterator = Hmi::ICollectionIterator<DataRowPair>;
using DataSetIteratorHandle = Hmi::CollectionIteratorHandle<DataRowPair>;

class IDataSet : public Hmi::IHmiUnknown {
public:
    // Handle at the first entry; equal to End() when the set is empty.
    virtual DataSetIteratorHandle Begin() = 0;
    // Handle past the last entry.
    virtual DataSetIteratorHandle End() = 0;
    virtual std::uint32_t GetCount() const = 0;
};

} // namespace Hmi::QF
