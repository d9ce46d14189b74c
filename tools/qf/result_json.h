// The rows of a query as qf reports them: one read of a statement from a data
// cache, and the JSON objects of `select --json` and of each `watch --json`
// delivery. The commands and the web server share these, so that a table
// looks the same wherever it is shown.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "host/component.h"
#include "result_sink.h"

namespace qf {

class HostSession;

// One Read of a statement: its code, selected columns and delivered rows.
struct ReadResult {
    Hmi::Result code = 0;
    Columns columns;
    std::vector<RowView> rows;
};

// Reads text once from the cache through a processor of its own (made with
// the instance name given and let go before returning).
ReadResult readQuery(HostSession& session, Hmi::IHmiUnknown* cache, std::string const& text,
                     unsigned language, std::string const& processorName);

// [{"reason", "key", "values"}...] of rows at the columns.
nlohmann::ordered_json rowsJson(std::vector<RowView> const& rows, Columns const& columns);
// {"code", "columns", "rows", "trace"}.
nlohmann::ordered_json selectObject(ReadResult const& result,
                                    std::vector<std::string> const& trace);
// {"event": "answer" | "update", "rows"}.
nlohmann::ordered_json eventObject(Delivery const& delivery, Columns const& columns);

// One JSON object on one line (invalid UTF-8 replaced, never thrown on).
std::string jsonLine(nlohmann::ordered_json const& object);

} // namespace qf
