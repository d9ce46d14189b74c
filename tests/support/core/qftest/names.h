// The host's and the plug-in's interface names that the test support (and
// the tests built on it) use unqualified.
#pragma once

#include "host/component.h"
#include "host/result.h"
#include "interfaces/data_cache_access.h"
#include "interfaces/data_cache_callback.h"
#include "interfaces/data_columns.h"
#include "interfaces/data_row.h"
#include "interfaces/data_set.h"
#include "interfaces/data_source.h"
#include "interfaces/query_processor.h"
#include "interfaces/query_processor_callback.h"
#include "interfaces/query_result_sink.h"

namespace qftest {

using Hmi::CHmiQIPtr;
using Hmi::Result;
using Hmi::QF::ChangedColumns;
using Hmi::QF::IDataCacheAccess;
using Hmi::QF::IDataCacheCallback;
using Hmi::QF::IDataColumns;
using Hmi::QF::IDataRow;
using Hmi::QF::IDataSet;
using Hmi::QF::IDataSource;
using Hmi::QF::IQueryProcessor;
using Hmi::QF::IQueryProcessorCallback;
using Hmi::QF::IQueryResultSink;
using Hmi::QF::RowChangeReason;

} // namespace qftest
