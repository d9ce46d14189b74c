// SnapshotConsumer: a consumer that evaluates a whole initial read at once.
// The data cache offers it the snapshot of its rows instead of one Evaluate
// per row; a consumer that declines (returns false) gets the rows one by one
// as every other consumer does. The library's own query processor is one;
// the view is found by cross-casting the consumer callback, so nothing of it
// shows through an interface.
#pragma once

#include <cstdint>

#include "data_rows/row_store.h"
#include "interfaces/query_processor_callback.h"

namespace Hmi::QF {

class SnapshotConsumer {
public:
    // Evaluates every row of snapshot for context as Evaluate(null, row,
    // changed, context) would, without any cache lock held. False: nothing
    // was done, the cache falls back to one Evaluate per row.
    virtual bool EvaluateSnapshot(storage::RowSnapshot const& snapshot,
                                  ChangedColumns const& changed, std::uint32_t context) = 0;

protected:
    virtual ~SnapshotConsumer() = default;
};

} // namespace Hmi::QF
