// The table that select, watch and the shell work on: the data file of
// --csv read and a DataCache opened on it, with its progress shown on a
// terminal while the load takes long.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "data_file.h"
#include "host_session.h"

namespace qf {

// Whether a long load shows its progress: for people at a terminal only,
// never into a pipe or with --json.
bool showsLoadProgress(CommandLine const& cl);

enum class TableRead {
    Streamed, // by the data source as it fills the cache: no copy held here
    Whole,    // here, first: the rows are at hand for changes and the shell
};

struct OpenTable {
    std::shared_ptr<DataTable> table = std::make_shared<DataTable>();
    std::vector<ChangeBatch> changes; // of --changes, when asked to read them
    HostSession::Cache cache;
};

// Reads --csv (and --changes when withChanges) and opens the cache; false
// with the message in error and the code in code (the cache is closed
// again). The progress line is gone when it returns.
bool openTable(HostSession& session, CommandLine const& cl, TableRead read, bool withChanges,
               OpenTable& open, std::string& error, Hmi::Result& code);

} // namespace qf
