// IDataRowsComparer: the row order of a query processor's query, used to sort
// result sets. A plain view with a single operation: it is not reference
// counted, has no interface id and is never handed out by QueryInterface.
#pragma once

#include <cstdint>

namespace Hmi::QF {

class IDataRow;

class IDataRowsComparer {
public:
    // Negative when a sorts before b, 0 when equal, positive when after.
    virtual std::int32_t Compare(IDataRow* a, IDataRow* b) = 0;

protected:
    // Never deleted through this view.
    ~IDataRowsComparer() = default;
};

} // namespace Hmi::QF
