// IQueryProcessorCallback: how a data cache reports its rows to a linked
// consumer. An initial read is PrepareAnswer, one Evaluate per stored row and
// Send; an update is PrepareUpdate, one Evaluate per change and Send, all with
// the context that the Prepare call returned. The cache calls these with its
// locks held: a consumer must not call back into the cache from them.
#pragma once

#include <cstdint>
#include <vector>

#include "host/component.h"
#include "host/result.h"

namespace Hmi::QF {

class IDataRow;

// One flag per header column; true when the column changed.
using ChangedColumns = std::vector<bool>;

class IQueryProcessorCallback : public Hmi::IHmiUnknown {
public:
    // Opens the answer of an initial read; returns its context.
    virtual std::uint32_t PrepareAnswer() = 0;
    // Opens the collection of an update; returns its context.
    virtual std::uint32_t PrepareUpdate() = 0;
    // One change: oldRow is null for a new row, newRow null for a removed row.
    virtual std::int32_t Evaluate(IDataRow* oldRow, IDataRow* newRow,
                                  ChangedColumns const* changedColumns, std::uint32_t context) = 0;
    // Closes the context and delivers what it collected.
    virtual Hmi::Result Send(std::uint32_t context) = 0;
    // The cache goes away: the consumer unlinks itself.
    virtual Hmi::Result RequestDetach() = 0;
};

} // namespace Hmi::QF
