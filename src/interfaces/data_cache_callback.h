// IDataCacheCallback: the data source's side of a data cache. The source
// creates the column header once, defines its columns, and then pushes each
// batch of changes as StartUpdate, any number of AddRow and RemoveRow with rows
// made by the cache, and EndUpdate, all from the same thread.
#pragma once

#include <cstdint>

#include "host/component.h"
#include "host/result.h"
#include "host/values.h"

namespace Hmi::QF {

class IDataColumns;
class IDataRow;

class IDataCacheCallback : public Hmi::IHmiUnknown {
public:
    // A new row for key with one empty value per header column; not stored.
    virtual Hmi::Result GetEmptyDataRow(Hmi::Variable const& key, IDataRow** row) = 0;
    // A deep copy of the stored row with that key.
    virtual Hmi::Result GetDataRowClone(Hmi::Variable const& key, IDataRow** row) = 0;
    // Makes the header with count undefined columns; once only.
    virtual Hmi::Result CreateDataSetHeader(std::uint32_t count, IDataColumns** columns) = 0;
    virtual Hmi::Result GetDataSetHeader(IDataColumns** columns) = 0;
    // Opens a batch of changes.
    virtual Hmi::Result StartUpdate() = 0;
    // Closes the batch opened by StartUpdate on the same thread.
    virtual Hmi::Result EndUpdate() = 0;
    // True iff a row with that key is stored.
    virtual bool HasRow(Hmi::Variable const& key) = 0;
    // Stores row under its key, replacing a row with an equal key.
    virtual Hmi::Result AddRow(IDataRow* row) = 0;
    // Removes the row with that key; 0 also when there is none.
    virtual Hmi::Result RemoveRow(Hmi::Variable const& key) = 0;
};

} // namespace Hmi::QF
