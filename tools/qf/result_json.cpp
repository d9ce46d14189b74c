// Reading a statement once and writing rows as JSON.
#include "result_json.h"

#include "processor_client.h"
#include "value_json.h"

namespace qf {

// Opens a client, reads once, then gathers what its sink received before closing it. The code is
// that of the open, or of the Read when the open succeeded; the columns and rows are gathered
// either way.
ReadResult readQuery(HostSession& session, Hmi::IHmiUnknown* cache, std::string const& text,
                     unsigned language, std::string const& processorName) {
    ReadResult result;
    ProcessorClient client;
    result.code = client.open(session, processorName);
    if (!Hmi::failed(result.code))
        result.code = client.processor->Read(Hmi::TextVar(text), cache, language);
    result.columns = selectedColumns(client.processor);
    // One Read can leave several deliveries in the sink; their rows are joined in the order taken.
    for (auto const& d : client.sink->take()) {
        auto part = rowsOf(d.rows);
        result.rows.insert(result.rows.end(), part.begin(), part.end());
    }
    client.close();
    return result;
}

nlohmann::ordered_json rowsJson(std::vector<RowView> const& rows, Columns const& columns) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (auto const& r : rows) {
        nlohmann::ordered_json entry;
        entry["reason"] = reasonText(r.reason);
        entry["key"] = typedValue(r.row->GetKey());
        nlohmann::ordered_json values = nlohmann::ordered_json::array();
        // Values follow the order of columns.indexes, so each stands at a fixed position of the
        // array whatever the row.
        for (auto i : columns.indexes)
            values.push_back(typedValue(r.row->GetColumnValue(i)));
        entry["values"] = values;
        list.push_back(entry);
    }
    return list;
}

nlohmann::ordered_json selectObject(ReadResult const& result,
                                    std::vector<std::string> const& trace) {
    nlohmann::ordered_json o;
    o["code"] = codeText(result.code);
    o["columns"] = result.columns.names;
    o["rows"] = rowsJson(result.rows, result.columns);
    o["trace"] = trace;
    return o;
}

nlohmann::ordered_json eventObject(Delivery const& delivery, Columns const& columns) {
    nlohmann::ordered_json o;
    // Every kind other than Update is written as an answer.
    o["event"] = delivery.kind == DeliveryKind::Update ? "update" : "answer";
    o["rows"] = rowsJson(rowsOf(delivery.rows), columns);
    return o;
}

std::string jsonLine(nlohmann::ordered_json const& object) {
    // The indent of -1 keeps the object on one line, and false leaves characters outside ASCII
    // unescaped.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace qf
