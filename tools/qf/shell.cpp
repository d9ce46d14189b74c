// qf shell: type statements and filters against a table and see the
// answers. A line that starts with SELECT is read through a QueryProcessor;
// any other line is a filter, applied by the QueryEngineComponent to the
// table's current rows (IQueryEngine::ApplyFilter with the column names).
// \watch keeps a subscription open for a while and shows its updates live,
// while the demo plant (or the --changes file) changes the table. Line
// editing and history come from libedit on a terminal.
#include <editline/readline.h>
#include <unistd.h>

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
#include "processor_client.h"
#include "subscription_view.h"
#include "text_table.h"
#include "value_json.h"

namespace qf {
namespace {

char const kHelp[] =
    "  SELECT ...            read a statement's result from the table\n"
    "  <filter>              rows for which a filter holds, e.g. priority >= 3 AND area = 'Coal "
    "Yard'\n"
    "  \\watch [SECONDS] SELECT ...\n"
    "                        subscribe and show updates while the table changes (default 5 s)\n"
    "  \\columns              the table's columns\n"
    "  \\help                 this text\n"
    "  \\quit                 leave (also Ctrl-D)\n";

// Set by Ctrl-C while \watch runs: it ends the watch, not the shell.
volatile std::sig_atomic_t g_interrupted = 0;
extern "C" void onInterrupt(int) {
    g_interrupted = 1;
}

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

class Shell {
public:
    Shell(HostSession& session, CommandLine const& cl, std::ostream& out)
        : m_session(session), m_cl(cl), m_out(out), m_colour(stdoutIsTerminal()) {}

    int run();

private:
    bool readLine(std::string& line);
    void handle(std::string const& line);
    void select(std::string const& text);
    void filter(std::string const& text);
    void watch(std::string const& rest);
    void showErrors();
    void showCode(Hmi::Result code) {
        m_out << "code " << codeText(code) << " (" << Hmi::ErrorText::getText(code) << ")\n";
    }
    // One change batch of the demo plant or the changes file; false when
    // there is none left.
    bool nextBatch(std::vector<ChangeBatch>& batches);

    HostSession& m_session;
    CommandLine const& m_cl;
    std::ostream& m_out;
    bool m_colour;
    bool m_editing = false;
    std::string m_historyFile;
    std::shared_ptr<DataTable> m_table;
    std::unique_ptr<DemoPlant> m_plant;
    std::vector<ChangeBatch> m_changes; // from --changes, replayed by \watch
    std::size_t m_nextChange = 0;
    HostSession::Cache m_cache;
    Hmi::CHmiQIPtr<Hmi::IHmiUnknown> m_engineComponent;
    Hmi::CHmiQIPtr<Hmi::QF::IQueryEngine> m_engine;
    unsigned m_requests = 0;
};

int Shell::run() {
    m_table = std::make_shared<DataTable>();
    DataError dataError;
    if (m_cl.csvFile.empty()) {
        m_plant = std::make_unique<DemoPlant>();
        std::istringstream sample(m_plant->sampleCsv());
        if (!loadDataTable(sample, "sample alarms", *m_table, dataError)) {
            std::cerr << "qf: " << dataError.text() << "\n";
            return 1;
        }
    } else if (!loadDataTableFile(m_cl.csvFile, *m_table, dataError) ||
               (!m_cl.changesFile.empty() &&
                !loadChangesFile(m_cl.changesFile, *m_table, m_changes, dataError))) {
        std::cerr << "qf: " << dataError.text() << "\n";
        return 1;
    }
    std::string error;
    if (Hmi::Result r = m_session.openCache(m_table, m_cache, error); Hmi::failed(r)) {
        std::cerr << "qf: " << error << "\n";
        m_session.closeCache(m_cache);
        return 1;
    }
    if (!Hmi::failed(m_session.create(Hmi::QF::CLSID_QueryEngineComponent, "qf.shell.engine",
                                      m_engineComponent)))
        m_engine.QueryFrom(m_engineComponent, Hmi::QF::IID_IQueryEngine);

    m_editing = !m_cl.plain && ::isatty(0) == 1;
    if (m_editing) {
        if (char const* home = std::getenv("HOME"))
            m_historyFile = std::string(home) + "/.qf_history";
        using_history();
        if (!m_historyFile.empty())
            read_history(m_historyFile.c_str());
    }
    m_out << "qf shell on " << (m_cl.csvFile.empty() ? "the demo's sample alarms" : m_cl.csvFile)
          << " (" << m_table->rows.size() << " rows). \\help for help.\n";
    std::string line;
    while (readLine(line)) {
        line = trimmed(line);
        if (line.empty())
            continue;
        if (line == "\\q" || line == "\\quit" || line == "\\exit")
            break;
        handle(line);
        m_out.flush();
    }
    if (m_editing && !m_historyFile.empty())
        write_history(m_historyFile.c_str());
    m_engine = nullptr;
    m_engineComponent = nullptr;
    m_session.closeCache(m_cache);
    return 0;
}

bool Shell::readLine(std::string& line) {
    if (m_editing) {
        char* text = readline("qf> ");
        if (text == nullptr)
            return false;
        line = text;
        std::free(text);
        if (!trimmed(line).empty())
            add_history(line.c_str());
        return true;
    }
    m_out << "qf> " << std::flush;
    return static_cast<bool>(std::getline(std::cin, line));
}

void Shell::handle(std::string const& line) {
    if (line == "\\help" || line == "\\h" || line == "\\?") {
        m_out << kHelp;
    } else if (line == "\\columns") {
        std::vector<TextRow> rows;
        for (auto const& c : m_table->columns)
            rows.push_back({c.name, typeName(c.type)});
        m_out << renderTable({"column", "type"}, rows, m_colour);
    } else if (startsWithWord(line, "\\WATCH")) {
        watch(trimmed(line.substr(6)));
    } else if (line.front() == '\\') {
        m_out << "unknown command " << line << " (\\help)\n";
    } else if (startsWithWord(line, "SELECT")) {
        select(line);
    } else {
        filter(line);
    }
}

void Shell::showErrors() {
    for (auto const& e : m_session.takeErrors()) {
        std::string text;
        for (char c : e)
            if (c != '\r')
                text += c;
        m_out << colourOn(m_colour, "31") << "error: " << text << colourOff(m_colour) << "\n";
    }
}

void Shell::select(std::string const& text) {
    ProcessorClient client;
    Hmi::Result r = client.open(m_session, "qf.shell.read." + std::to_string(++m_requests));
    if (!Hmi::failed(r))
        r = client.processor->Read(Hmi::TextVar(text), m_cache.component, 0);
    Columns const columns = selectedColumns(client.processor);
    std::vector<TextRow> rows;
    for (auto const& d : client.sink->take())
        for (auto const& view : rowsOf(d.rows)) {
            TextRow cells;
            for (auto i : columns.indexes)
                cells.push_back(plainText(view.row->GetColumnValue(i)));
            rows.push_back(std::move(cells));
        }
    client.close();
    if (Hmi::failed(r))
        showCode(r);
    else
        m_out << renderTable(columns.names, rows, m_colour) << "(" << rows.size()
              << (rows.size() == 1 ? " row" : " rows") << ")\n";
    showErrors();
}

void Shell::filter(std::string const& text) {
    if (m_engine == nullptr) {
        m_out << "the plug-in gave no QueryEngineComponent\n";
        return;
    }
    // The table's current rows, read through a processor.
    ProcessorClient client;
    Hmi::Result r = client.open(m_session, "qf.shell.read." + std::to_string(++m_requests));
    if (!Hmi::failed(r))
        r = client.processor->Read(Hmi::TextVar("SELECT *"), m_cache.component, 0);
    std::vector<RowView> current;
    for (auto const& d : client.sink->take()) {
        auto part = rowsOf(d.rows);
        current.insert(current.end(), part.begin(), part.end());
    }
    client.close();
    if (Hmi::failed(r)) {
        showCode(r);
        showErrors();
        return;
    }
    Hmi::DynVar names, tuples, results;
    for (auto const& c : m_table->columns)
        names.append(Hmi::TextVar(c.name));
    for (auto const& view : current) {
        Hmi::DynVar tuple;
        for (std::uint32_t i = 0; i < m_table->columns.size(); ++i) {
            auto const* v = view.row->GetColumnValue(i);
            tuple.append(v != nullptr ? Hmi::AnyTypeVar(*v) : Hmi::AnyTypeVar());
        }
        tuples.append(tuple);
    }
    r = m_engine->ApplyFilter(Hmi::TextVar(text), names, tuples, results);
    if (Hmi::failed(r)) {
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
        Hmi::Result const code = verdict != nullptr ? verdict->value() : Hmi::RESULT_FAIL;
        if (code == 0) {
            TextRow cells;
            for (std::uint32_t c = 0; c < m_table->columns.size(); ++c)
                cells.push_back(plainText(current[i].row->GetColumnValue(c)));
            rows.push_back(std::move(cells));
        } else if (code != 0x803C9066u && firstFailure == 0) {
            firstFailure = code;
        }
    }
    m_out << renderTable(heading, rows, m_colour) << "(" << rows.size()
          << (rows.size() == 1 ? " row" : " rows") << " of " << current.size() << ")\n";
    if (firstFailure != 0) {
        m_out << "some rows could not be evaluated: ";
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
    if (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
        std::size_t used = 0;
        try {
            seconds = std::stod(rest, &used);
        } catch (...) {
        }
        query = trimmed(rest.substr(used));
    }
    if (!startsWithWord(query, "SELECT")) {
        m_out << "usage: \\watch [SECONDS] SELECT ...\n";
        return;
    }
    SubscriptionView view("watch", query);
    Hmi::Result r = view.subscribe(m_session, m_cache.component,
                                   "qf.shell.watch." + std::to_string(++m_requests));
    if (Hmi::failed(r)) {
        showCode(r);
        showErrors();
        view.close();
        return;
    }
    auto show = [&] {
        for (auto const& e : view.poll()) {
            if (e.kind != DeliveryKind::Update) {
                m_out << renderTable(view.columns().names, view.rows(20), m_colour);
                if (view.size() > 20)
                    m_out << "... " << (view.size() - 20) << " more\n";
                m_out << "(" << view.size() << (view.size() == 1 ? " row" : " rows") << ")\n";
                continue;
            }
            for (auto const& row : e.rows)
                m_out << colourOn(m_colour, row.reason == Hmi::QF::RowChangeReason::Add      ? "32"
                                            : row.reason == Hmi::QF::RowChangeReason::Remove ? "31"
                                                                                             : "33")
                      << reasonText(row.reason) << colourOff(m_colour) << " "
                      << view.describe(row.row) << "\n";
            m_out << "  -> " << view.size() << (view.size() == 1 ? " row" : " rows") << "\n";
        }
        m_out.flush();
    };
    show();
    m_out << "watching for " << seconds << " s (Ctrl-C ends the watch)\n";
    auto const start = std::chrono::steady_clock::now();
    auto const until = start + std::chrono::duration<double>(seconds);
    std::vector<ChangeBatch> batches;
    g_interrupted = 0;
    auto const previous = std::signal(SIGINT, onInterrupt);
    while (std::chrono::steady_clock::now() < until && g_interrupted == 0) {
        if (nextBatch(batches))
            for (auto& b : batches)
                m_cache.feed->push(std::move(b));
        m_cache.feed->waitIdle();
        show();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    std::signal(SIGINT, previous == SIG_ERR ? SIG_DFL : previous);
    view.close();
    show();
    m_out << "watch ended\n";
    showErrors();
}

} // namespace

int runShell(HostSession& session, CommandLine const& cl, std::ostream& out) {
    return Shell(session, cl, out).run();
}

} // namespace qf
