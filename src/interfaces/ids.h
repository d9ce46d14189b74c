// Identities of the query-filter assembly: the interface ids of the system's
// own interfaces and the class ids of its four components. The host's ids
// (IID_IHmiUnknown, IID_IHmiComponent, IID_ITraceable) live in host/component.h.
// Ids are host UuidVar values made from their texts and compared by value.
#pragma once

#include "host/values.h"

namespace Hmi::QF {

// Interface ids.
inline const Hmi::UuidVar IID_IDataCache{"7101C075-C9C7-47BD-B783-9E4E0D433F32"};
inline const Hmi::UuidVar IID_IDataCacheCallback{"111D4D95-F62E-4F74-8A22-4654F40D029E"};
inline const Hmi::UuidVar IID_IDataCacheAccess{"7E5421E9-8B0D-4F0A-830A-67A73A49DFCC"};
inline const Hmi::UuidVar IID_IDataColumns{"C8552F6B-BBC9-4B35-AC3F-0407A7F826B6"};
inline const Hmi::UuidVar IID_IDataRow{"F84D6509-A4CE-43DE-8A2D-61BFD71828F5"};
inline const Hmi::UuidVar IID_IDataSet{"57F13D69-EC25-4527-9657-6B6D1BF2088A"};
inline const Hmi::UuidVar IID_IDataSource{"3F56F614-6A34-4AB7-B4A3-91621037C394"};
inline const Hmi::UuidVar IID_IQueryEngine{"C70930B6-CE79-4402-BC21-A5994093F71C"};
inline const Hmi::UuidVar IID_IQueryExpression{"4304FD8D-6B2A-4E2C-B083-22FDF521F4A5"};
inline const Hmi::UuidVar IID_IQueryExpressions{"A86BF4C9-CEB5-4F82-97F7-D8362D88799B"};
inline const Hmi::UuidVar IID_IQueryProcessor{"523AB97C-86E5-4BE1-8266-A1DF9365F609"};
inline const Hmi::UuidVar IID_IQueryProcessorCallback{"8B2A96B7-58A4-45A2-A0A9-27A95D95F636"};
inline const Hmi::UuidVar IID_IQuerySelect{"D9746A57-BB46-4162-ABBE-2421968D7722"};
inline const Hmi::UuidVar IID_IQueryResultSink{"9CA27492-E7DC-4948-B8C7-E6998788230C"};

// Class ids of the four components the class factory serves.
inline const Hmi::UuidVar CLSID_DataCache{"CF1370C1-FC3B-42F7-8B05-B738DE203D56"};
inline const Hmi::UuidVar CLSID_QueryEngineComponent{"8C432F7C-2209-4269-8F5D-BEB27EBE201D"};
inline const Hmi::UuidVar CLSID_QueryProcessor{"EABD22C6-BDCF-45D7-BFC5-2835537ED83C"};
inline const Hmi::UuidVar CLSID_QuerySelectComponent{"A6316158-E796-4228-9C75-3083504B712E"};

} // namespace Hmi::QF
