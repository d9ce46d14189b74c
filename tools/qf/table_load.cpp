// Loading and cache opening under one progress line: the rows are counted
// as they are read, and the line is erased before any error is written.
#include "table_load.h"

#include "load_progress.h"
#include "terminal.h"

#include <iostream>

namespace qf {

bool showsLoadProgress(CommandLine const& cl) {
    return !cl.json && stderrIsTerminal();
}

bool openTable(HostSession& session, CommandLine const& cl, TableRead read, bool withChanges,
               OpenTable& open, std::string& error, Hmi::Result& code) {
    LoadProgress progress(cl.csvFile, showsLoadProgress(cl), std::cerr);
    DataError dataError;
    if (read == TableRead::Streamed) {
        open.table->file = cl.csvFile;
        open.table->streamFrom = cl.csvFile;
    } else if (!loadDataTableFile(cl.csvFile, *open.table, dataError, &progress.counters()) ||
               (withChanges &&
                !loadChangesFile(cl.changesFile, *open.table, open.changes, dataError))) {
        error = dataError.text();
        code = Hmi::RESULT_FAIL;
        return false;
    }
    code = session.openCache(open.table, open.cache, error, &progress.counters());
    if (Hmi::failed(code)) {
        session.closeCache(open.cache);
        return false;
    }
    return true;
}

} // namespace qf
