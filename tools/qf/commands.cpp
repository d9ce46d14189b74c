// parse, eval, filter, names, rename, select and watch. Each drives the
// plug-in's components through their interfaces only and writes either one
// JSON object per line (--json) or text for people.
#include "commands.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include "data_file.h"
#include "host/error_text.h"
#include "host_session.h"
#include "interfaces/ids.h"
#include "interfaces/query_engine.h"
#include "interfaces/query_processor.h"
#include "interfaces/query_select.h"
#include "live_query.h"
#include "processor_client.h"
#include "result_output.h"
#include "result_sink.h"
#include "table_load.h"
#include "text_table.h"
#include "value_json.h"
#include "value_literal.h"
#include "watch_writer.h"

namespace qf {

namespace {

// Hmi::failed counts this code as a failure, but for a filter it is an answer: evaluated, and
// false. exitStatusOf and runFilter single it out for that reason.
constexpr Hmi::Result kFalseVerdict = 0x803C9066u;

// Keeps the order of the names and gives [] when there are none, not null.
nlohmann::ordered_json namesJson(Hmi::DynVar const& names) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (auto const& n : names)
        out.push_back(n.toString().toStdString());
    return out;
}

// The separator goes in front of each name once something has been written, so one name stands
// alone and two give "a, b".
std::string joined(Hmi::DynVar const& names) {
    std::string out;
    for (auto const& n : names)
        out += (out.empty() ? "" : ", ") + n.toString().toStdString();
    return out;
}

// Trace texts carry the system's "\r\n" line breaks; on one line for people.
std::string oneLine(std::string const& text) {
    // Drops '\r', turns '\n' into a blank and folds runs of blanks: in "a\r\n  b" the line break
    // gives one blank, the two that follow it are skipped, and "a b" remains.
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

// For people, a failure is an error and goes where errors are looked for:
// standard error; a command's results stay on standard output.
std::ostream& codeStream(std::ostream& out, Hmi::Result code) {
    // Decided by the exit status and not by Hmi::failed, so a filter that is false still reports
    // on out.
    return exitStatusOf(code) != 0 ? std::cerr : out;
}

// Trace texts go to standard error, so that standard output holds only results.
void printTrace(std::vector<std::string> const& errors) {
    for (auto const& e : errors)
        std::cerr << "trace " << oneLine(e) << "\n";
}

void writeJson(std::ostream& out, nlohmann::ordered_json const& object) {
    // Indent -1 keeps the object on one line, and the false leaves UTF-8 characters unescaped.
    // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
    // would throw.
    out << object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

// Gives a null pointer when the component cannot be created or lacks the interface, so callers
// must test it. They declare holder before the interface pointer, so the interface pointer is
// destroyed first.
Hmi::CHmiQIPtr<Hmi::QF::IQuerySelect> makeSelect(HostSession& session,
                                                 Hmi::CHmiQIPtr<Hmi::IHmiUnknown>& holder) {
    Hmi::CHmiQIPtr<Hmi::QF::IQuerySelect> select;
    if (!Hmi::failed(session.create(Hmi::QF::CLSID_QuerySelectComponent, "qf.select", holder)))
        select.QueryFrom(holder, Hmi::QF::IID_IQuerySelect);
    return select;
}

// Works as makeSelect does, for the engine that filter, names and rename use.
Hmi::CHmiQIPtr<Hmi::QF::IQueryEngine> makeEngine(HostSession& session,
                                                 Hmi::CHmiQIPtr<Hmi::IHmiUnknown>& holder) {
    Hmi::CHmiQIPtr<Hmi::QF::IQueryEngine> engine;
    if (!Hmi::failed(session.create(Hmi::QF::CLSID_QueryEngineComponent, "qf.engine", holder)))
        engine.QueryFrom(holder, Hmi::QF::IID_IQueryEngine);
    return engine;
}

// Returns the exit status, so that a caller can return the call itself.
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
        // Readers of a watch stream wait for an "end" event, so a failure before the first update
        // must give one too.
        if (cl.command == CommandKind::Watch)
            o["event"] = "end";
        o["code"] = codeText(code);
        switch (cl.command) {
        case CommandKind::Eval:
            o["values"] = nlohmann::ordered_json::array();
            break;
        case CommandKind::Filter:
            // Null rather than false: the filter was not evaluated, so there is no verdict.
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

} // namespace

// Success codes other than 0 also give 0. 0x803C9066 gives 0 although it counts as failed, so a
// script must read the verdict of a filter from the output, not from the exit status.
int exitStatusOf(unsigned code) {
    return Hmi::failed(code) && code != kFalseVerdict ? 1 : 0;
}

int runParse(HostSession& session, CommandLine const& cl, std::ostream& out) {
    Hmi::CHmiQIPtr<Hmi::IHmiUnknown> holder;
    auto select = makeSelect(session, holder);
    if (select == nullptr)
        return missingComponent("QuerySelectComponent");
    // The code is kept and the calls below are made even after a failure. Each reports for itself
    // whether it has something to give, and only that is written.
    Hmi::Result const code = select->Parse(Hmi::TextVar(cl.text), nullptr);
    Hmi::TextVar text, aliasText;
    Hmi::DynVar names;
    bool const hasText = !Hmi::failed(select->GetQueryString(text, false, true));
    bool const hasAlias = !Hmi::failed(select->GetQueryString(aliasText, true, false));
    bool const hasNames = !Hmi::failed(select->GetVarNames(names));
    // Taken after the last call on the component, so that errors traced by the Get calls are
    // included as well.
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
        printCode(codeStream(out, code), code);
        if (hasText)
            out << "text      " << text.view() << "\n";
        if (hasAlias)
            out << "aliasText " << aliasText.view() << "\n";
        if (hasNames)
            out << "names     " << joined(names) << "\n";
        printTrace(errors);
    }
    // A parse has no verdict, so kFalseVerdict gets no exception here as it does in exitStatusOf.
    return Hmi::failed(code) ? 1 : 0;
}

int runEval(HostSession& session, CommandLine const& cl, std::ostream& out) {
    Hmi::CHmiQIPtr<Hmi::IHmiUnknown> holder;
    auto select = makeSelect(session, holder);
    if (select == nullptr)
        return missingComponent("QuerySelectComponent");
    Hmi::MappingVar values;
    // The values given on the command line are literals, and their types come from how they are
    // written; runRename, in contrast, passes its values on as plain text.
    LiteralReader(session).fill(cl.assignments, values);
    Hmi::Result code = select->Parse(Hmi::TextVar(cl.text), nullptr);
    Hmi::DynVar result;
    bool evaluated = false;
    // One code serves both steps: it stays the parse error when parsing fails, and otherwise
    // becomes the result of the evaluation.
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
        printCode(codeStream(out, code), code);
        // A statement that failed to parse or gave no values shows only its code, not an empty
        // table.
        if (evaluated && result.getArrayLength() > 0) {
            std::vector<TextRow> rows;
            for (auto const& v : result)
                rows.push_back({typeNameOf(&v), plainText(&v)});
            out << renderTable({"type", "value"}, rows, useColour(cl, stdoutIsTerminal()));
        }
        printTrace(errors);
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
        // Three outcomes: 0 is true, kFalseVerdict is false, and any other code gives null, as no
        // verdict was reached.
        if (code == 0)
            o["verdict"] = true;
        else if (code == kFalseVerdict)
            o["verdict"] = false;
        else
            o["verdict"] = nullptr;
        o["trace"] = errors;
        writeJson(out, o);
    } else {
        // Chosen once for both lines, so that the code and its verdict do not end up on different
        // streams.
        std::ostream& verdict = codeStream(out, code);
        printCode(verdict, code);
        verdict << "verdict "
                << (code == 0               ? "true"
                    : code == kFalseVerdict ? "false"
                                            : "none (evaluation failed)")
                << "\n";
        printTrace(errors);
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
        // Present even after a failure, so that the object has one shape; the text output names
        // variables only on success.
        o["names"] = namesJson(names);
        o["trace"] = errors;
        writeJson(out, o);
    } else {
        printCode(codeStream(out, code), code);
        if (!Hmi::failed(code))
            out << "names " << joined(names) << "\n";
        printTrace(errors);
    }
    return exitStatusOf(code);
}

int runRename(HostSession& session, CommandLine const& cl, std::ostream& out) {
    Hmi::CHmiQIPtr<Hmi::IHmiUnknown> holder;
    auto engine = makeEngine(session, holder);
    if (engine == nullptr)
        return missingComponent("QueryEngineComponent");
    Hmi::MappingVar map;
    // The old name is the key and the new name the value, both as text: "a=5" asks for a to be
    // replaced by the text 5, not by a number.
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
        printCode(codeStream(out, code), code);
        if (!Hmi::failed(code))
            out << "text " << text.view() << "\n";
        printTrace(errors);
    }
    return exitStatusOf(code);
}

namespace {

// Notes are written to standard error in JSON mode too, so that they do not break the output a
// script reads.
void writeNotes(std::vector<std::string> const& notes) {
    for (auto const& n : notes)
        std::cerr << "qf: note: " << n << "\n";
}

// A changes file given as a stream (standard input, a pipe) is followed as
// it is written; a regular file is read whole first, so that an error in it
// stops the command before anything is delivered.
bool isStream(std::string const& path) {
    // A missing path or a directory is no stream and takes the way of a regular file. The
    // overloads with an error code keep these checks from throwing. runWatch and replayChanges
    // both ask this function, and their answers must agree, or the changes would be read twice or
    // not at all.
    std::error_code ec;
    return path == "-" ||
           (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec) &&
            !std::filesystem::is_directory(path, ec));
}

} // namespace

int runSelect(HostSession& session, CommandLine const& cl, std::ostream& out) {
    // The data source reads the file as it fills the cache: no copy of the
    // whole file is held.
    OpenTable open;
    // error and code report different things: error is text about a failure outside the plug-in's
    // codes, while a statement that the plug-in refuses leaves error empty and comes back as a
    // code.
    std::string error;
    if (Hmi::Result r = 0; !openTable(session, cl, TableRead::Streamed, false, open, error, r))
        return reportFailure(cl, out, error, r);
    HostSession::Cache& cache = open.cache;
    LiveQuery query;
    Hmi::Result const code =
        query.start(session, cache.component, cl.text, false, cl.language, "qf.processor", error);
    // Brings what has been delivered into the model before the query is closed. The query goes
    // before the cache whose component it was started on.
    query.poll();
    writeNotes(query.takeNotes());
    query.close();
    session.closeCache(cache);
    // Tested only after both have been closed, so the failing path needs no cleanup of its own.
    if (!error.empty())
        return reportFailure(cl, out, error, code);
    auto errors = session.takeErrors();
    auto const rows = query.model().rows();
    // A reference into the query's model, which remains readable after close because query lives
    // until the end of the function.
    auto const& columns = query.model().columns();
    if (cl.json) {
        nlohmann::ordered_json o;
        o["code"] = codeText(code);
        o["columns"] = columns;
        o["rows"] = rowsJson(rows, query.model().grouped());
        o["trace"] = errors;
        writeJson(out, o);
    } else {
        // A failed statement shows no table at all. CSV and Markdown get neither colour nor the
        // row count, since other programs read them; both belong to the plain table.
        if (Hmi::failed(code))
            printCode(std::cerr, code);
        else if (cl.format != OutputFormat::Table)
            out << renderRows(cl.format, columns, cellsOf(rows, false, cl.format), false);
        else
            out << renderTable(columns, cellsOf(rows, false), useColour(cl, stdoutIsTerminal()))
                << rowCount(rows.size()) << "\n";
        printTrace(errors);
    }
    return exitStatusOf(code);
}

namespace {

// The keys of the table as the changes leave it, so that a removal of a key
// the table lacks is noted: it changes nothing, which is seldom what was meant.
class KeyTracker {
public:
    // The first cell of a row is its key, so every row must have at least one cell, and that cell
    // must not be null.
    explicit KeyTracker(DataTable const& table) {
        for (auto const& row : table.rows)
            m_keys.insert(Hmi::AnyTypeVar(*row.cells[0]));
    }
    // Goes through the changes in file order, so earlier lines of the same batch count. With the
    // keys 1 and 2, removing 2 twice is silent the first time and noted the second. It only
    // reports: the batch still reaches the cache unchanged.
    void note(ChangeBatch const& batch, std::string const& file) {
        for (auto const& change : batch) {
            Hmi::AnyTypeVar key(*change.row.cells[0]);
            if (change.kind == Change::Kind::Upsert)
                m_keys.insert(std::move(key));
            else if (m_keys.erase(key) == 0)
                std::cerr << "qf: note: " << file << ":" << change.row.line
                          << ": no row has the key " << key.toString().toStdString()
                          << "; the '-' changes nothing\n";
        }
    }

private:
    std::set<Hmi::AnyTypeVar> m_keys;
};

// Applies each update of the changes file to the cache and writes what the
// subscription delivers for it before the next one is read.
Hmi::Result replayChanges(CommandLine const& cl, DataTable const& table,
                          std::vector<ChangeBatch>& batches, HostSession::Cache& cache,
                          LiveQuery& query, WatchWriter& writer) {
    KeyTracker keys(table);
    // The order matters: the keys are noted while the batch still holds its rows, because push
    // takes it by move. Waiting for the feed before polling ties what is written to this update
    // and not to a later one.
    auto apply = [&](ChangeBatch&& batch) {
        keys.note(batch, cl.changesFile);
        cache.feed->push(std::move(batch));
        cache.feed->waitIdle();
        writer.write(query.poll());
    };
    Hmi::Result code = 0;
    // In this branch batches is empty, as runWatch has the changes read in advance only for a file
    // that is no stream.
    if (isStream(cl.changesFile)) {
        std::ifstream file;
        DataError error;
        if (cl.changesFile != "-" && !openDataFile(cl.changesFile, file, error)) {
            std::cerr << "qf: " << error.text() << "\n";
            return Hmi::RESULT_FAIL;
        }
        std::istream& in = cl.changesFile == "-" ? std::cin : file;
        ChangesReader reader(in, cl.changesFile, table);
        ChangeBatch batch;
        ChangesReader::Status status;
        // Updates are applied as they arrive, so those ahead of a malformed one have already been
        // delivered when the error is reported. The batch was moved from, and next fills it again.
        while ((status = reader.next(batch, error)) == ChangesReader::Status::Batch)
            apply(std::move(batch));
        if (status == ChangesReader::Status::Failed) {
            std::cerr << "qf: " << error.text() << "\n";
            code = Hmi::RESULT_FAIL;
        }
    } else {
        for (auto& batch : batches)
            apply(std::move(batch));
    }
    // apply ignores the result of its own wait, so a change that the cache refused is picked up
    // here. Its code replaces that of a read error.
    if (Hmi::Result r = cache.feed->waitIdle(); Hmi::failed(r)) {
        code = r;
        std::cerr << "qf: the DataCache refused a change (" << cache.feed->failureText() << ")\n";
    }
    return code;
}

} // namespace

int runWatch(HostSession& session, CommandLine const& cl, std::ostream& out) {
    // The table is read whole, unlike in runSelect, because ChangesReader and KeyTracker need it
    // besides the cache.
    OpenTable open;
    std::string error;
    if (Hmi::Result r = 0;
        !openTable(session, cl, TableRead::Whole, !isStream(cl.changesFile), open, error, r))
        return reportFailure(cl, out, error, r);
    auto const& table = open.table;
    auto& batches = open.changes;
    HostSession::Cache& cache = open.cache;
    LiveQuery query;
    Hmi::Result code =
        query.start(session, cache.component, cl.text, true, cl.language, "qf.processor", error);
    // These failures come before the writer exists, so nothing has been written and reportFailure
    // supplies the only output.
    if (!error.empty()) {
        query.close();
        session.closeCache(cache);
        return reportFailure(cl, out, error, code);
    }
    WatchWriter writer(cl, out, query);
    // Writes the result as it stands before any change, so that the updates have something to
    // build on.
    writer.write(query.poll());
    writeNotes(query.takeNotes());
    // A statement that failed gets no changes, but the steps below still run and the end is
    // reported with its code.
    if (!Hmi::failed(code))
        code = replayChanges(cl, *table, batches, cache, query, writer);
    query.close();
    session.closeCache(cache);
    // Polled once more after closing, so that anything delivered while the subscription ended is
    // still written before the end event.
    writer.write(query.poll());
    writeNotes(query.takeNotes());
    auto errors = session.takeErrors();
    if (cl.json) {
        nlohmann::ordered_json o;
        o["event"] = "end";
        o["code"] = codeText(code);
        o["trace"] = errors;
        writeJson(out, o);
    } else {
        // CSV output is one table; its end is told only when it failed.
        if (cl.format != OutputFormat::Csv || Hmi::failed(code)) {
            // The word and the code form one line, so both go to the stream that the code selects.
            std::ostream& end = codeStream(out, code);
            end << "end, ";
            printCode(end, code);
        }
        printTrace(errors);
    }
    return exitStatusOf(code);
}

int runCommand(CommandLine const& cl, std::ostream& out) {
    HostSession session;
    std::string error;
    // Settings are applied while the session starts. A plug-in that cannot be loaded is a failure
    // with status 1, while an unknown channel or flag is a usage error and gives 2, as in
    // parseCommandLine.
    if (!session.start(cl.plugin, cl.traces, error))
        return reportFailure(cl, out, error, Hmi::RESULT_FAIL);
    // Channel and flag names are known once the plug-in has made its channels.
    if (!checkTraceSettings(cl.traces, error)) {
        std::cerr << "qf: " << error << " (see qf --help)\n";
        return 2;
    }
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
    case CommandKind::Serve:
        return runServe(session, cl, out);
    // parseCommandLine does not let this through, and 2 is the status of a usage error. Listing
    // None instead of using a default lets the compiler warn when a new command is left out of the
    // switch.
    case CommandKind::None:
        break;
    }
    return 2;
}

} // namespace qf
