// IQueryProcessor: a client's requests to a query processor. It reads a
// query's result from a data cache once, or subscribes to it, and exposes the
// header and the selected column indexes of the query in use.
#pragma once

#include <cstdint>

#include "host/component.h"
#include "host/result.h"
#include "host/values.h"

namespace Hmi::QF {

class IDataColumns;

class IQueryProcessor : public Hmi::IHmiUnknown {
public:
    // Reads the result of queryString from the data cache once.
    virtual Hmi::Result Read(Hmi::TextVar const& queryString, Hmi::IHmiUnknown* dataCache,
                             std::uint32_t filterLang) = 0;
    // Subscribes to the result of queryString: an answer, then updates.
    virtual Hmi::Result Subscribe(Hmi::TextVar const& queryString, Hmi::IHmiUnknown* dataCache,
                                  std::uint32_t filterLang) = 0;
    // The column header of the data cache in use.
    virtual Hmi::Result GetDataSetHeader(IDataColumns** out) = 0;
    // The column index of each selected column; the list stays the processor's.
    virtual Hmi::Result GetColumns(Hmi::DynVar** out) = 0;
};

} // namespace Hmi::QF
