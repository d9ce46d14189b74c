// qf shell: type statements and filters against a table and see the
// answers. Input is split into statements at ';' (StatementSplitter); a
// statement that starts with SELECT is computed through a LiveQuery (a
// QueryProcessor and the result model); any other statement is a filter,
// applied by the QueryEngineComponent to the table's current rows
// (IQueryEngine::ApplyFilter with the column names). A backslash command is
// one line. \watch keeps a subscription open for a while and shows its
// updates live, while the demo plant (or the --changes file) changes the
// table. On a terminal libedit gives line editing, history and Tab
// completion, and Ctrl-C clears the line; otherwise no prompt is written and
// the exit status tells whether a statement failed, as in sqlite3's shell.
#include <editline/readline.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "commands.h"
#include "data_file.h"
#include "demo_plant.h"
#include "host/error_text.h"
#include "host_session.h"
#include "interfaces/ids.h"
#include "interfaces/query_engine.h"
#include "live_query.h"
#include "processor_client.h"
#include "result_output.h"
#include "shell_completion.h"
#include "statement_splitter.h"
#include "table_load.h"
#include "terminal.h"
#include "text_table.h"
#include "value_json.h"
#include "watch_writer.h"

namespace qf {
namespace {

// Runs a read-and-answer loop over one table. open() loads the table into a cache; loop() reads
// lines and passes them to command() or, once the splitter has a whole statement, to select() or
// filter(), which both read through that cache. watch() also pushes change batches into the
// cache's feed and prints what its subscription delivers. Results go to the given stream, errors
// and notes to standard error, and one flag remembers a failure for the exit status. Ctrl-C and
// edited lines arrive through globals, because their callbacks carry no context, so one shell can
// run at a time.
char const kHelp[] =
    "Statements end at ';' and may span lines.\n"
    "  SELECT ...;           read a statement's result from the table\n"
    "  <filter>;             rows for which a filter holds, e.g. priority >= 3 AND area = 'Coal "
    "Yard';\n"
    "  \\watch [SECONDS] SELECT ...\n"
    "                        subscribe and show updates while the table changes (default 5 s)\n"
    "  \\columns              the table's columns\n"
    "  \\timer on|off         show each statement's time\n"
    "  \\help                 this text\n"
    "  \\quit                 leave (also Ctrl-D)\n";

// Set by Ctrl-C: it clears the line at the prompt and ends a \watch.
volatile std::sig_atomic_t g_interrupted = 0;
// Only stores a flag, since little else is allowed in a signal handler. The waiting loops test it
// and reset it.
extern "C" void onInterrupt(int) {
    g_interrupted = 1;
}

// The line that libedit's callback interface completed.
struct EditedLine {
    bool done = false;
    bool end = false; // Ctrl-D
    std::string text;
};
EditedLine g_edited;

// libedit hands over a malloc'ed line that the callback owns, hence the free after the copy. A
// null pointer means end of input.
extern "C" void onEditedLine(char* text) {
    g_edited.done = true;
    g_edited.end = text == nullptr;
    if (text != nullptr) {
        g_edited.text = text;
        std::free(text);
    }
    rl_callback_handler_remove(); // no prompt until the next read asks for one
}

// word must be given in capitals, as only line is folded. The match has to stop at the end of the
// line or at a blank, tab or newline, so "select *" matches SELECT while "selected = 1" does not
// and is taken as a filter.
bool startsWithWord(std::string const& line, char const* word) {
    std::size_t i = 0;
    for (; word[i] != '\0'; ++i) {
        if (i >= line.size())
            return false;
        char c = line[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != word[i])
            return false;
    }
    return i == line.size() || line[i] == ' ' || line[i] == '\t' || line[i] == '\n';
}

std::string trimmed(std::string const& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The session, command line and output stream are held by reference and must outlive the object.
// open() sets the table, cache and engine; run() gives up the last two once the loop has ended.
class Shell {
public:
    Shell(HostSession& session, CommandLine const& cl, std::ostream& out)
        : m_session(session), m_cl(cl), m_out(out),
          m_colour(!cl.json && useColour(cl, stdoutIsTerminal())),
          m_errColour(!cl.json && useColour(cl, stderrIsTerminal())) {}

    int run();

private:
    bool open();
    void loop();
    bool readLine(std::string& line, char const* prompt);
    bool readEditedLine(std::string& line, char const* prompt);
    void command(std::string const& line);
    void statement(std::string const& text);
    void select(std::string const& text);
    void filter(std::string const& text);
    void noteFilter(std::string const& filter, Hmi::QF::IQueryProcessor* processor);
    void watch(std::string const& rest);
    void showWatchUpdates(LiveQuery& query);
    bool showErrors();
    void showCode(Hmi::Result code) {
        m_err << "code " << codeText(code) << " (" << Hmi::ErrorText::getText(code) << ")\n";
    }
    void showNotes(LiveQuery& query) {
        for (auto const& n : query.takeNotes())
            std::cerr << "qf: note: " << n << "\n";
    }
    // One change batch of the demo plant or the changes file; false when
    // there is none left.
    bool nextBatch(std::vector<ChangeBatch>& batches);

    HostSession& m_session;
    CommandLine const& m_cl;
    std::ostream& m_out;
    // Errors, failed codes and notes: where people look for them, apart
    // from the results.
    std::ostream& m_err = std::cerr;
    bool m_colour;
    bool m_errColour;
    bool m_terminal = false; // standard input is a terminal: prompts, no failure status
    // Set only at a terminal and without the plain option; it selects libedit over getline and
    // turns on history and completion.
    bool m_editing = false;
    bool m_quit = false;
    bool m_failed = false; // a statement or command failed
    bool m_timer = false;
    std::string m_historyFile;
    StatementSplitter m_splitter;
    std::shared_ptr<DataTable> m_table;
    // Set only for the built-in sample; nextBatch tests it to choose between generated changes and
    // m_changes.
    std::unique_ptr<DemoPlant> m_plant;
    std::vector<ChangeBatch> m_changes; // from --changes, replayed by \watch
    // Not reset between watches, so a second \watch goes on with the first batch not yet used.
    std::size_t m_nextChange = 0;
    HostSession::Cache m_cache;
    Hmi::CHmiQIPtr<Hmi::IHmiUnknown> m_engineComponent;
    Hmi::CHmiQIPtr<Hmi::QF::IQueryEngine> m_engine;
    // Counts reads, filters and watches together, so the names stay distinct: qf.shell.read.1,
    // then qf.shell.watch.2.
    unsigned m_requests = 0;
};

bool Shell::open() {
    m_table = std::make_shared<DataTable>();
    DataError dataError;
    std::string error;
    // With a file, table, changes and cache come ready from openTable and replace the empty table.
    // Otherwise the sample is parsed into that table and the cache is opened over it here.
    if (!m_cl.csvFile.empty()) {
        OpenTable open;
        if (Hmi::Result r = 0; !openTable(m_session, m_cl, TableRead::Whole,
                                          !m_cl.changesFile.empty(), open, error, r)) {
            std::cerr << "qf: " << error << "\n";
            return false;
        }
        m_table = std::move(open.table);
        m_changes = std::move(open.changes);
        m_cache = std::move(open.cache);
    } else {
        m_plant = std::make_unique<DemoPlant>();
        std::istringstream sample(m_plant->sampleCsv());
        if (!loadDataTable(sample, "sample alarms", *m_table, dataError)) {
            std::cerr << "qf: " << dataError.text() << "\n";
            return false;
        }
        if (!m_session.openCacheOrReport(m_table, m_cache))
            return false;
    }
    // A missing engine does not stop the shell: m_engine stays null, SELECT and \watch do not use
    // it, and filter() reports the lack.
    if (!Hmi::failed(m_session.create(Hmi::QF::CLSID_QueryEngineComponent, "qf.shell.engine",
                                      m_engineComponent)))
        m_engine.QueryFrom(m_engineComponent, Hmi::QF::IID_IQueryEngine);
    return true;
}

int Shell::run() {
    if (!open())
        return 1;
    m_terminal = ::isatty(0) == 1;
    m_editing = !m_cl.plain && m_terminal;
    // Ctrl-C never ends the shell: it clears the line or ends a \watch.
    struct sigaction interrupt {};
    interrupt.sa_handler = onInterrupt;
    sigemptyset(&interrupt.sa_mask);
    struct sigaction previous {};
    // The earlier action is saved here and put back after the loop, so the handler is in place
    // only while lines are read and run.
    sigaction(SIGINT, &interrupt, &previous);
    if (m_editing) {
        if (char const* home = std::getenv("HOME"))
            m_historyFile = std::string(home) + "/.qf_history";
        using_history();
        if (!m_historyFile.empty())
            read_history(m_historyFile.c_str());
        std::vector<std::string> columns;
        for (auto const& c : m_table->columns)
            columns.push_back(c.name);
        installCompletion(columns);
    }
    if (m_terminal)
        m_out << "qf shell on "
              << (m_cl.csvFile.empty() ? "the demo's sample alarms" : m_cl.csvFile) << " ("
              << m_table->rows.size() << " rows). \\help for help.\n";
    loop();
    sigaction(SIGINT, &previous, nullptr);
    if (m_editing && !m_historyFile.empty())
        write_history(m_historyFile.c_str());
    // The interface is released before the component it was queried from, and both before the
    // cache is closed.
    m_engine = nullptr;
    m_engineComponent = nullptr;
    m_session.closeCache(m_cache);
    // As sqlite3's shell: a script learns from the exit status that a
    // statement failed.
    return m_failed && !m_terminal ? 1 : 0;
}

void Shell::loop() {
    std::string line;
    while (!m_quit && readLine(line, m_splitter.pending() ? "...> " : "qf> ")) {
        // A backslash starts a command only between statements. Inside an unfinished one the line
        // belongs to the statement's text, for example to a string that spans lines.
        if (!m_splitter.pending() && trimmed(line).rfind('\\', 0) == 0) {
            command(trimmed(line));
            m_out.flush();
            continue;
        }
        // One line may complete several statements or none; an unfinished rest stays in the
        // splitter and turns the next prompt into "...> ".
        for (auto const& text : m_splitter.feed(line)) {
            statement(text);
            m_out.flush();
        }
    }
    // The last statement needs no ';' at the end of the input.
    if (auto rest = m_splitter.finish(); rest && !m_quit)
        statement(*rest);
}

bool Shell::readLine(std::string& line, char const* prompt) {
    if (m_editing)
        return readEditedLine(line, prompt);
    if (m_terminal)
        m_out << prompt << std::flush;
    return static_cast<bool>(std::getline(std::cin, line));
}

// libedit's callback interface, so that Ctrl-C (a signal that interrupts the
// wait for input) can clear the line instead of ending the process.
bool Shell::readEditedLine(std::string& line, char const* prompt) {
    // Reset before the handler is installed: a done left over from the previous line would end the
    // wait at once.
    g_edited = EditedLine{};
    rl_callback_handler_install(prompt, onEditedLine);
    while (!g_edited.done) {
        // Ctrl-C may come while libedit reads a key, not only in the wait,
        // so the flag is looked at on every turn; the wait is short for it.
        if (g_interrupted != 0) {
            g_interrupted = 0;
            // Earlier lines of an unfinished statement go too, which is why the handler comes back
            // with the "qf> " prompt and not with the one passed in.
            m_splitter.clear();
            rl_replace_line("", 0);
            rl_callback_handler_remove();
            m_out << "^C\n" << std::flush;
            rl_callback_handler_install("qf> ", onEditedLine);
            continue;
        }
        pollfd input{0, POLLIN, 0};
        // poll gives -1 when a signal interrupts it and 0 after 100 ms without input. In both
        // cases no key is read and the loop returns to the flag test.
        if (::poll(&input, 1, 100) > 0)
            rl_callback_read_char();
    }
    if (g_edited.end) {
        m_out << "\n";
        return false;
    }
    line = g_edited.text;
    if (!trimmed(line).empty())
        add_history(line.c_str());
    return true;
}

void Shell::command(std::string const& text) {
    std::string line = text;
    // Makes "\quit;" the same as "\quit". It also takes the ';' off a \watch query, which goes to
    // LiveQuery without passing the splitter.
    while (!line.empty() && (line.back() == ';' || line.back() == ' '))
        line.pop_back();
    if (line == "\\q" || line == "\\quit" || line == "\\exit") {
        m_quit = true;
    } else if (line == "\\help" || line == "\\h" || line == "\\?") {
        m_out << kHelp;
    } else if (line == "\\columns") {
        std::vector<TextRow> rows;
        for (auto const& c : m_table->columns)
            rows.push_back({c.name, typeName(c.type)});
        m_out << renderTable({"column", "type"}, rows, m_colour);
    } else if (line == "\\timer on" || line == "\\timer off") {
        m_timer = line == "\\timer on";
    } else if (startsWithWord(line, "\\WATCH")) {
        watch(trimmed(line.substr(6)));
    } else {
        m_err << "unknown command " << line << " (\\help)\n";
        m_failed = true;
    }
}

void Shell::statement(std::string const& text) {
    std::string const statement = trimmed(text);
    auto const start = std::chrono::steady_clock::now();
    if (startsWithWord(statement, "SELECT"))
        select(statement);
    else
        filter(statement);
    if (m_timer)
        m_out << "time: "
              << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count()
              << " ms\n";
}

bool Shell::showErrors() {
    auto const errors = m_session.takeErrors();
    for (auto const& e : errors) {
        std::string text;
        // Error texts may hold CRLF line ends; a carriage return would send the terminal's cursor
        // back to the start of the line.
        for (char c : e)
            if (c != '\r')
                text += c;
        m_err << colourOn(m_errColour, "31") << "error: " << text << colourOff(m_errColour) << "\n";
    }
    return !errors.empty();
}

void Shell::select(std::string const& text) {
    LiveQuery query;
    std::string error;
    // The class that also serves \watch, started here with false where watch() passes true, so no
    // subscription is kept.
    Hmi::Result const r = query.start(m_session, m_cache.component, text, false, 0,
                                      "qf.shell.read." + std::to_string(++m_requests), error);
    query.poll();
    query.close();
    showNotes(query);
    // Or-ed rather than assigned, so that a later success does not hide an earlier failure from
    // the exit status.
    m_failed = m_failed || Hmi::failed(r);
    if (!error.empty()) {
        m_err << colourOn(m_errColour, "31") << "error: " << error << colourOff(m_errColour)
              << "\n";
        showCode(r);
        return;
    }
    auto const rows = query.model().rows();
    auto const& columns = query.model().columns();
    if (Hmi::failed(r)) {
        showCode(r);
    } else if (m_cl.format == OutputFormat::Json) {
        // ordered_json keeps the keys in the order they are set: code, columns, rows.
        nlohmann::ordered_json o;
        o["code"] = codeText(r);
        o["columns"] = columns;
        o["rows"] = rowsJson(rows, query.model().grouped());
        // An indent of -1 puts each answer on one line. The replace handler substitutes invalid
        // UTF-8 from a table value, where the default handler would throw.
        m_out << o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    } else if (m_cl.format != OutputFormat::Table) {
        m_out << renderRows(m_cl.format, columns, cellsOf(rows, false, m_cl.format), false);
    } else {
        m_out << renderTable(columns, cellsOf(rows, false), m_colour) << rowCount(rows.size())
              << "\n";
    }
    showErrors();
}

// The notes that a statement with this WHERE would give (a quoted name that
// names no column).
void Shell::noteFilter(std::string const& filter, Hmi::QF::IQueryProcessor* processor) {
    Hmi::CHmiQIPtr<Hmi::QF::IDataColumns> header;
    // Without the header there is nothing to check names against; the notes are skipped and the
    // filter still runs.
    if (Hmi::failed(processor->GetDataSetHeader(&header)))
        return;
    QueryPlan plan;
    std::string error;
    // The plan is built only for its notes, so errors are muted: a filter that does not parse
    // would otherwise be reported here and again by ApplyFilter. The mute has to be lifted before
    // ApplyFilter runs.
    m_session.setMuted(true);
    buildQueryPlan(selectMaker(m_session), "SELECT * WHERE " + filter, header, plan, error);
    m_session.setMuted(false);
    for (auto const& n : plan.notes)
        std::cerr << "qf: note: " << n << "\n";
}

void Shell::filter(std::string const& text) {
    if (m_engine == nullptr) {
        m_err << "the plug-in gave no QueryEngineComponent\n";
        m_failed = true;
        return;
    }
    // The table's current rows, read through a processor.
    ProcessorClient client;
    Hmi::Result r = client.open(m_session, "qf.shell.read." + std::to_string(++m_requests));
    if (!Hmi::failed(r))
        r = client.processor->Read(Hmi::TextVar("SELECT *"), m_cache.component, 0);
    if (!Hmi::failed(r))
        noteFilter(text, client.processor);
    std::vector<RowView> current;
    // The rows may come in several deliveries and are joined in order. A row's index in current is
    // from here on also the index of its tuple and of its verdict.
    for (auto const& d : client.sink->take()) {
        auto part = rowsOf(d.rows);
        current.insert(current.end(), part.begin(), part.end());
    }
    client.close();
    if (Hmi::failed(r)) {
        m_failed = true;
        showCode(r);
        showErrors();
        return;
    }
    // Names and tuples both follow the table's column order; position is all that links a value to
    // its column name.
    Hmi::DynVar names, tuples, results;
    for (auto const& c : m_table->columns)
        names.append(Hmi::TextVar(c.name));
    for (auto const& view : current) {
        Hmi::DynVar tuple;
        for (std::uint32_t i = 0; i < m_table->columns.size(); ++i) {
            auto const* v = view.row->GetColumnValue(i);
            // An absent value goes in as an empty AnyTypeVar. Leaving it out would shift the
            // values after it under the wrong names.
            tuple.append(v != nullptr ? Hmi::AnyTypeVar(*v) : Hmi::AnyTypeVar());
        }
        tuples.append(tuple);
    }
    r = m_engine->ApplyFilter(Hmi::TextVar(text), names, tuples, results);
    if (Hmi::failed(r)) {
        m_failed = true;
        showCode(r);
        showErrors();
        return;
    }
    TextRow heading;
    for (auto const& c : m_table->columns)
        heading.push_back(c.name);
    std::vector<TextRow> rows;
    Hmi::Result firstFailure = 0;
    for (std::uint32_t i = 0; i < results.getArrayLength() && i < current.size(); ++i) {
        auto const* verdict = results.getAt(i)->as<Hmi::UIntegerVar>();
        // A verdict of an unexpected type counts as a failure, not as a match; 0 is the value that
        // selects a row.
        Hmi::Result const code = verdict != nullptr ? verdict->value() : Hmi::RESULT_FAIL;
        if (code == 0) {
            TextRow cells;
            for (std::uint32_t c = 0; c < m_table->columns.size(); ++c)
                cells.push_back(plainText(current[i].row->GetColumnValue(c)));
            rows.push_back(std::move(cells));
        } else if (code != 0x803C9066u && firstFailure == 0) {
            // The code excepted in the condition merely leaves its row out. Of the other codes
            // only the first is kept, so 50 failing rows give one message.
            firstFailure = code;
        }
    }
    m_out << renderTable(heading, rows, m_colour) << "(" << rows.size()
          << (rows.size() == 1 ? " row" : " rows") << " of " << current.size() << ")\n";
    // The matching rows have been printed by now; a row that failed adds this message and sets the
    // failure flag, but does not discard them.
    if (firstFailure != 0) {
        m_failed = true;
        m_err << "some rows could not be evaluated: ";
        showCode(firstFailure);
    }
    showErrors();
}

bool Shell::nextBatch(std::vector<ChangeBatch>& batches) {
    batches.clear();
    if (m_plant) {
        std::istringstream text(m_plant->nextBatch());
        DataError error;
        return loadChanges(text, "plant", *m_table, batches, error);
    }
    if (m_nextChange >= m_changes.size())
        return false;
    batches.push_back(std::move(m_changes[m_nextChange++]));
    return true;
}

void Shell::watch(std::string const& rest) {
    double seconds = 5;
    std::string query = rest;
    // A leading digit marks a duration: "2.5 SELECT ..." sets used to 3, and the trimmed text
    // after it is the query. For a number out of range stod throws and used stays 0, so the whole
    // text fails the SELECT test below and the usage line appears.
    if (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
        std::size_t used = 0;
        try {
            seconds = std::stod(rest, &used);
        } catch (...) {
        }
        query = trimmed(rest.substr(used));
    }
    if (!startsWithWord(query, "SELECT")) {
        m_err << "usage: \\watch [SECONDS] SELECT ...\n";
        m_failed = true;
        return;
    }
    LiveQuery live;
    std::string error;
    Hmi::Result r = live.start(m_session, m_cache.component, query, true, 0,
                               "qf.shell.watch." + std::to_string(++m_requests), error);
    if (Hmi::failed(r)) {
        m_failed = true;
        if (!error.empty())
            m_err << "error: " << error << "\n";
        showCode(r);
        showErrors();
        live.close();
        return;
    }
    showWatchUpdates(live);
    bool const human = m_cl.format == OutputFormat::Table;
    if (human)
        m_out << "watching for " << seconds << " s (Ctrl-C ends the watch)\n";
    auto const until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<ChangeBatch> batches;
    // A Ctrl-C from before the watch must not end it at once.
    g_interrupted = 0;
    // Each turn sleeps 500 ms, so the default 5 s allow at most 10 turns. Running out of batches
    // does not end the watch, as the subscription stays open until the time is up.
    while (std::chrono::steady_clock::now() < until && g_interrupted == 0) {
        if (nextBatch(batches))
            for (auto& b : batches)
                m_cache.feed->push(std::move(b));
        // Waits for the feed to work off the batch, so that its updates can be polled in the same
        // turn.
        m_cache.feed->waitIdle();
        showWatchUpdates(live);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // Cleared again, or the Ctrl-C that ended the watch would also wipe the next line at the
    // edited prompt.
    g_interrupted = 0;
    live.close();
    // Polled once more after the close, for updates that came in during the last sleep.
    showWatchUpdates(live);
    if (human)
        m_out << "watch ended\n";
    showErrors();
}

void Shell::showWatchUpdates(LiveQuery& live) {
    auto const& columns = live.model().columns();
    auto updates = live.poll();
    if (m_cl.format != OutputFormat::Table) {
        // The other formats are for programs: each delivery as watch writes it.
        WatchWriter(m_cl, m_out, live).write(updates);
        showNotes(live);
        return;
    }
    for (auto const& u : updates) {
        // A delivery that is not an update is shown as a whole result taken from the model, cut to
        // 20 rows: a model of 27 prints 20 and then "... 7 more". Updates print only the rows they
        // carry.
        if (u.kind != DeliveryKind::Update) {
            m_out << renderTable(columns, cellsOf(live.model().rows(20), false), m_colour);
            if (live.model().size() > 20)
                m_out << "... " << (live.model().size() - 20) << " more\n";
            m_out << rowCount(live.model().size()) << "\n";
            continue;
        }
        if (u.rows.empty())
            continue;
        for (auto const& row : u.rows) {
            char const* colour = row.reason == Hmi::QF::RowChangeReason::Add      ? "32"
                                 : row.reason == Hmi::QF::RowChangeReason::Remove ? "31"
                                                                                  : "33";
            m_out << colourOn(m_colour, colour) << reasonText(row.reason) << colourOff(m_colour);
            for (std::size_t i = 0; i < columns.size() && i < row.values.size(); ++i)
                m_out << (i ? " " : " ") << columns[i] << "=" << plainText(row.values[i].get());
            m_out << "\n";
        }
        m_out << "  -> " << live.model().size() << (live.model().size() == 1 ? " row" : " rows")
              << "\n";
    }
    showNotes(live);
    m_out.flush();
}

} // namespace

// Blocks until the input ends or \quit is given, and returns the process's exit status.
int runShell(HostSession& session, CommandLine const& cl, std::ostream& out) {
    return Shell(session, cl, out).run();
}

} // namespace qf
