// parse, eval, filter, names, rename, select and watch. Each drives the
// plug-in's components through their interfaces only and writes either one
// JSON object per line (--json) or text for people.
#include "commands.h"

#include <iostream>

#include "data_file.h"
#include "host/error_text.h"
#include "host_session.h"
#include "interfaces/ids.h"
#include "interfaces/query_engine.h"
#include "interfaces/query_processor.h"
#include "interfaces/query_select.h"
#include "processor_client.h"
#include "result_sink.h"
#include "text_table.h"
#include "value_json.h"
#include "value_literal.h"

namespace qf {

namespace {

constexpr Hmi::Result kFalseVerdict = 0x803C9066u;

nlohmann::ordered_json namesJson(Hmi::DynVar const& names) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (auto const& n : names)
        out.push_back(n.toString().toStdString());
    return out;
}

std::string joined(Hmi::DynVar const& names) {
    std::string out;
    for (auto const& n : names)
        out += (out.empty() ? "" : ", ") + n.toString().toStdString();
    return out;
}

// Trace texts carry the system's "\r\n" line breaks; on one line for people.
std::string oneLine(std::string const& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r')
            continue;
        if (c == '\n') {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
            continue;
        }
        if (c == ' ' && !out.empty() && out.back() == ' ')
            continue;
        out += c;
    }
    return out;
}

void printCode(std::ostream& out, Hmi::Result code) {
    out << "code " << codeText(code) << " (" << Hmi::ErrorText::getText(code) << ")\n";
}

void printTrace(std::ostream& out, std::vector<std::string> const& errors) {
    for (auto const& e : errors)
        out << "trace " << oneLine(e) << "\n";
}

void writeJson(std::ostream& out, nlohmann::ordered_json const& object) {
    out << object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

Hmi::CHmiQIPtr<Hmi::QF::IQuerySelect> makeSelect(HostSession& session,
                                                 Hmi::CHmiQIPtr<Hmi::IHmiUnknown>& holder) {
    Hmi::CHmiQIPtr<Hmi::QF::IQuerySelect> select;
    if (!Hmi::failed(session.create(Hmi::QF::CLSID_QuerySelectComponent, "qf.select", holder)))
        select.QueryFrom(holder, Hmi::QF::IID_IQuerySelect);
    return select;
}

Hmi::CHmiQIPtr<Hmi::QF::IQueryEngine> makeEngine(HostSession& session,
                                                 Hmi::CHmiQIPtr<Hmi::IHmiUnknown>& holder) {
    Hmi::CHmiQIPtr<Hmi::QF::IQueryEngine> engine;
    if (!Hmi::failed(session.create(Hmi::QF::CLSID_QueryEngineComponent, "qf.engine", holder)))
        engine.QueryFrom(holder, Hmi::QF::IID_IQueryEngine);
    return engine;
}

int missingComponent(char const* what) {
    std::cerr << "qf: the plug-in gave no " << what << "\n";
    return 1;
}

// A failure outside the plug-in's codes (a data file, the plug-in's absence):
// one object in JSON mode, a line on standard error in any case. The object
// keeps the command's members (empty), so that scripts read one shape.
int reportFailure(CommandLine const& cl, std::ostream& out, std::string const& message,
                  Hmi::Result code) {
    std::cerr << "qf: " << message << "\n";
    if (cl.json) {
        nlohmann::ordered_json o;
        if (cl.command == CommandKind::Watch)
            o["event"] = "end";
        o["code"] = codeText(code);
        switch (cl.command) {
        case CommandKind::Eval:
            o["values"] = nlohmann::ordered_json::array();
            break;
        case CommandKind::Filter:
            o["verdict"] = nullptr;
            break;
        case CommandKind::Names:
            o["names"] = nlohmann::ordered_json::array();
            break;
        case CommandKind::Rename:
            o["text"] = "";
            break;
        case CommandKind::Select:
            o["columns"] = nlohmann::ordered_json::array();
            o["rows"] = nlohmann::ordered_json::array();
            break;
        default: // parse: its texts are present only where a call succeeded
            break;
        }
        o["error"] = message;
        o["trace"] = nlohmann::ordered_json::array();
        writeJson(out, o);
    }
    return 1;
}

nlohmann::ordered_json rowsJson(std::vector<RowView> const& rows, Columns const& columns) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (auto const& r : rows) {
        nlohmann::ordered_json entry;
        entry["reason"] = reasonText(r.reason);
        entry["key"] = typedValue(r.row->GetKey());
        nlohmann::ordered_json values = nlohmann::ordered_json::array();
        for (auto i : columns.indexes)
            values.push_back(typedValue(r.row->GetColumnValue(i)));
        entry["values"] = values;
        list.push_back(entry);
    }
    return list;
}

std::vector<TextRow> rowsText(std::vector<RowView> const& rows, Columns const& columns,
                              bool withReason) {
    std::vector<TextRow> out;
    for (auto const& r : rows) {
        TextRow cells;
        if (withReason)
            cells.push_back(reasonText(r.reason));
        for (auto i : columns.indexes)
            cells.push_back(plainText(r.row->GetColumnValue(i)));
        out.push_back(std::move(cells));
    }
    return out;
}

} // namespace

int exitStatusOf(unsigned code) {
    return Hmi::failed(code) && code != kFalseVerdict ? 1 : 0;
}

int runParse(HostSession& session, CommandLine const& cl, std::ostream& out) {
    Hmi::CHmiQIPtr<Hmi::IHmiUnknown> holder;
    auto select = makeSelect(session, holder);
    if (select == nullptr)
        return missingComponent("QuerySelectComponent");
    Hmi::Result const code = select->Parse(Hmi::TextVar(cl.text), nullptr);
    Hmi::TextVar text, aliasText;
    Hmi::DynVar names;
    bool const hasText = !Hmi::failed(select->GetQueryString(text, false, true));
    bool const hasAlias = !Hmi::failed(select->GetQueryString(aliasText, true, false));
    bool const hasNames = !Hmi::failed(select->GetVarNames(names));
    auto errors = session.takeErrors();
    if (cl.json) {
        nlohmann::ordered_json o;
        o["code"] = codeText(code);
        if (hasText)
            o["text"] = text.view();
        if (hasAlias)
            o["aliasText"] = aliasText.view();
        if (hasNames)
            o["names"] = namesJson(names);
        o["trace"] = errors;
        writeJson(out, o);
    } else {
        printCode(out, code);
        if (hasText)
            out << "text      " << text.view() << "\n";
        if (hasAlias)
            out << "aliasText " << aliasText.view() << "\n";
        if (hasNames)
            out << "names     " << joined(names) << "\n";
        printTrace(out, errors);
    }
    return Hmi::failed(code) ? 1 : 0;
}

int runEval(HostSession& session, CommandLine const& cl, std::ostream& out) {
    Hmi::CHmiQIPtr<Hmi::IHmiUnknown> holder;
    auto select = makeSelect(session, holder);
    if (select == nullptr)
        return missingComponent("QuerySelectComponent");
    Hmi::MappingVar values;
    LiteralReader(session).fill(cl.assignments, values);
    Hmi::Result code = select->Parse(Hmi::TextVar(cl.text), nullptr);
    Hmi::DynVar result;
    bool evaluated = false;
    if (!Hmi::failed(code)) {
        code = select->EvaluateSelect(values, result);
        evaluated = true;
    }
    auto errors = session.takeErrors();
    if (cl.json) {
        nlohmann::ordered_json o;
        o["code"] = codeText(code);
        // Always a list: empty when the statement did not parse.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (auto const& v : result)
            list.push_back(typedValue(&v));
        o["values"] = list;
        o["trace"] = errors;
        writeJson(out, o);
    } else {
        printCode(out, code);
        if (evaluated && result.getArrayLength() > 0) {
            std::vector<TextRow> rows;
            for (auto const& v : result)
                rows.push_back({typeNameOf(&v), plainText(&v)});
            out << renderTable({"type", "value"}, rows, stdoutIsTerminal());
        }
        printTrace(out, errors);
    }
    return exitStatusOf(code);
}

int runFilter(HostSession& session, CommandLine const& cl, std::ostream& out) {
    Hmi::CHmiQIPtr<Hmi::IHmiUnknown> holder;
    auto engine = makeEngine(session, holder);
    if (engine == nullptr)
        return missingComponent("QueryEngineComponent");
    Hmi::MappingVar values;
    LiteralReader(session).fill(cl.assignments, values);
    Hmi::Result const code = engine->EvaluateFilter(Hmi::TextVar(cl.text), values);
    auto errors = session.takeErrors();
    if (cl.json) {
        nlohmann::ordered_json o;
        o["code"] = codeText(code);
        if (code == 0)
            o["verdict"] = true;
        else if (code == kFalseVerdict)
            o["verdict"] = false;
        else
            o["verdict"] = nullptr;
        o["trace"] = errors;
        writeJson(out, o);
    } else {
        printCode(out, code);
        out << "verdict "
            << (code == 0               ? "true"
                : code == kFalseVerdict ? "false"
                                        : "none (evaluation failed)")
            << "\n";
        printTrace(out, errors);
    }
    return exitStatusOf(code);
}

int runNames(HostSession& session, CommandLine const& cl, std::ostream& out) {
    Hmi::CHmiQIPtr<Hmi::IHmiUnknown> holder;
    auto engine = makeEngine(session, holder);
    if (engine == nullptr)
        return missingComponent("QueryEngineComponent");
    Hmi::DynVar names;
    Hmi::Result const code = engine->GetVarNames(Hmi::TextVar(cl.text), names);
    auto errors = session.takeErrors();
    if (cl.json) {
        nlohmann::ordered_json o;
        o["code"] = codeText(code);
        o["names"] = namesJson(names);
        o["trace"] = errors;
        writeJson(out, o);
    } else {
        printCode(out, code);
        out << "names " << joined(names) << "\n";
        printTrace(out, errors);
    }
    return exitStatusOf(code);
}

int runRename(HostSession& session, CommandLine const& cl, std::ostream& out) {
    Hmi::CHmiQIPtr<Hmi::IHmiUnknown> holder;
    auto engine = makeEngine(session, holder);
    if (engine == nullptr)
        return missingComponent("QueryEngineComponent");
    Hmi::MappingVar map;
    for (auto const& a : cl.assignments)
        map.setAt(Hmi::TextVar(a.name), Hmi::TextVar(a.value));
    Hmi::TextVar text;
    Hmi::Result const code = engine->ReplaceVarNames(Hmi::TextVar(cl.text), &map, text);
    auto errors = session.takeErrors();
    if (cl.json) {
        nlohmann::ordered_json o;
        o["code"] = codeText(code);
        o["text"] = text.view();
        o["trace"] = errors;
        writeJson(out, o);
    } else {
        printCode(out, code);
        out << "text " << text.view() << "\n";
        printTrace(out, errors);
    }
    return exitStatusOf(code);
}

int runSelect(HostSession& session, CommandLine const& cl, std::ostream& out) {
    auto table = std::make_shared<DataTable>();
    DataError dataError;
    if (!loadDataTableFile(cl.csvFile, *table, dataError))
        return reportFailure(cl, out, dataError.text(), Hmi::RESULT_FAIL);
    HostSession::Cache cache;
    std::string error;
    if (Hmi::Result r = session.openCache(table, cache, error); Hmi::failed(r)) {
        session.closeCache(cache);
        return reportFailure(cl, out, error, r);
    }
    ProcessorClient client;
    Hmi::Result code = client.open(session, "qf.processor");
    if (!Hmi::failed(code))
        code = client.processor->Read(Hmi::TextVar(cl.text), cache.component, cl.language);
    Columns columns = selectedColumns(client.processor);
    std::vector<RowView> rows;
    for (auto const& d : client.sink->take()) {
        auto part = rowsOf(d.rows);
        rows.insert(rows.end(), part.begin(), part.end());
    }
    client.close();
    session.closeCache(cache);
    auto errors = session.takeErrors();
    if (cl.json) {
        nlohmann::ordered_json o;
        o["code"] = codeText(code);
        o["columns"] = columns.names;
        o["rows"] = rowsJson(rows, columns);
        o["trace"] = errors;
        writeJson(out, o);
    } else {
        if (Hmi::failed(code))
            printCode(out, code);
        else
            out << renderTable(columns.names, rowsText(rows, columns, false), stdoutIsTerminal())
                << "(" << rows.size() << (rows.size() == 1 ? " row" : " rows") << ")\n";
        printTrace(out, errors);
    }
    return exitStatusOf(code);
}

int runWatch(HostSession& session, CommandLine const& cl, std::ostream& out) {
    auto table = std::make_shared<DataTable>();
    std::vector<ChangeBatch> batches;
    DataError dataError;
    if (!loadDataTableFile(cl.csvFile, *table, dataError) ||
        !loadChangesFile(cl.changesFile, *table, batches, dataError))
        return reportFailure(cl, out, dataError.text(), Hmi::RESULT_FAIL);
    HostSession::Cache cache;
    std::string error;
    if (Hmi::Result r = session.openCache(table, cache, error); Hmi::failed(r)) {
        session.closeCache(cache);
        return reportFailure(cl, out, error, r);
    }
    ProcessorClient client;
    Hmi::Result code = client.open(session, "qf.processor");
    if (!Hmi::failed(code))
        code = client.processor->Subscribe(Hmi::TextVar(cl.text), cache.component, cl.language);
    Columns const columns = selectedColumns(client.processor);
    bool const colour = !cl.json && stdoutIsTerminal();

    auto show = [&](std::vector<Delivery> const& deliveries) {
        for (auto const& d : deliveries) {
            auto rows = rowsOf(d.rows);
            char const* event = d.kind == DeliveryKind::Update ? "update" : "answer";
            if (cl.json) {
                nlohmann::ordered_json o;
                o["event"] = event;
                o["rows"] = rowsJson(rows, columns);
                writeJson(out, o);
            } else {
                out << colourOn(colour, "1") << event << colourOff(colour) << " (" << rows.size()
                    << (rows.size() == 1 ? " row" : " rows") << ")\n";
                TextRow heading{"reason"};
                heading.insert(heading.end(), columns.names.begin(), columns.names.end());
                out << renderTable(heading, rowsText(rows, columns, true), colour);
            }
            out.flush();
        }
    };

    show(client.sink->take());
    if (!Hmi::failed(code)) {
        // One update per batch, each shown before the next one starts.
        for (auto& batch : batches) {
            cache.feed->push(std::move(batch));
            cache.feed->waitIdle();
            show(client.sink->take());
        }
        if (Hmi::Result r = cache.feed->waitIdle(); Hmi::failed(r)) {
            code = r;
            std::cerr << "qf: the DataCache refused a change (" << cache.feed->failureText()
                      << ")\n";
        }
    }
    client.close();
    session.closeCache(cache);
    show(client.sink->take());
    auto errors = session.takeErrors();
    if (cl.json) {
        nlohmann::ordered_json o;
        o["event"] = "end";
        o["code"] = codeText(code);
        o["trace"] = errors;
        writeJson(out, o);
    } else {
        out << "end, ";
        printCode(out, code);
        printTrace(out, errors);
    }
    return exitStatusOf(code);
}

int runCommand(CommandLine const& cl, std::ostream& out) {
    HostSession session;
    std::string error;
    if (!session.start(cl.plugin, cl.traces, error))
        return reportFailure(cl, out, error, Hmi::RESULT_FAIL);
    switch (cl.command) {
    case CommandKind::Parse:
        return runParse(session, cl, out);
    case CommandKind::Eval:
        return runEval(session, cl, out);
    case CommandKind::Filter:
        return runFilter(session, cl, out);
    case CommandKind::Names:
        return runNames(session, cl, out);
    case CommandKind::Rename:
        return runRename(session, cl, out);
    case CommandKind::Select:
        return runSelect(session, cl, out);
    case CommandKind::Watch:
        return runWatch(session, cl, out);
    case CommandKind::Demo:
        return runDemo(session, cl, out);
    case CommandKind::Shell:
        return runShell(session, cl, out);
    case CommandKind::None:
        break;
    }
    return 2;
}

} // namespace qf
