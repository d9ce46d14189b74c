// End-to-end: qf shell driven through a pseudo-terminal (tmux) and through
// standard input, qf demo ending by itself with live updates and fitting
// its window, and the progress of a slow load on a terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "e2e_support.h"

namespace {

using qftest::quote;
using qftest::runQf;
using qftest::Scratch;
using qftest::shell;

char const kData[] = "id:LINT,name:STRING,level:LREAL\n"
                     "3,pump,2.5\n"
                     "1,valve,\n"
                     "2,\"fan, big\",7.25\n";

// A tmux server of this test alone.
class Tmux {
public:
    explicit Tmux(std::string const& dir) : m_socket(dir + "/tmux.sock"), m_dir(dir) {}
    ~Tmux() { shell(base() + " kill-server >/dev/null 2>&1"); }
    // qf shell on a data file, with the scratch folder as its home.
    bool startShell(std::string const& data) {
        return start("HOME=" + quote(m_dir) + " " + quote(QF_BINARY) + " shell --csv " +
                     quote(data)) &&
               waitFor("qf>"); // capture-pane trims the blank
    }
    bool start(std::string const& command, int columns = 160, int rows = 50) {
        return shell(base() + " new-session -d -s qf -x " + std::to_string(columns) + " -y " +
                     std::to_string(rows) + " " + quote(command)) == 0;
    }
    void resize(int columns, int rows) {
        shell(base() + " resize-window -t qf -x " + std::to_string(columns) + " -y " +
              std::to_string(rows));
    }
    // The rows of the window as they show now (no history).
    std::vector<std::string> visibleRows() {
        std::string const file = m_dir + "/visible.txt";
        shell(base() + " capture-pane -p -t qf >" + quote(file));
        std::ifstream in(file);
        std::vector<std::string> rows;
        for (std::string line; std::getline(in, line);)
            rows.push_back(line);
        return rows;
    }
    // Types keys and Enter. tmux reads a ';' that ends an argument as the end
    // of its command, so each ';' is sent as its key code.
    void type(std::string const& keys) {
        typeWithout(keys);
        press("Enter");
    }
    void typeWithout(std::string const& keys) {
        std::size_t start = 0;
        for (std::size_t semicolon; (semicolon = keys.find(';', start)) != std::string::npos;
             start = semicolon + 1) {
            if (semicolon > start)
                shell(base() + " send-keys -t qf -l " +
                      quote(keys.substr(start, semicolon - start)));
            shell(base() + " send-keys -t qf -H 3b");
        }
        if (start < keys.size())
            shell(base() + " send-keys -t qf -l " + quote(keys.substr(start)));
    }
    void press(std::string const& key) { shell(base() + " send-keys -t qf " + key); }
    std::string screen() {
        std::string const file = m_dir + "/screen.txt";
        shell(base() + " capture-pane -p -t qf -S -200 >" + quote(file));
        std::ifstream in(file);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Waits up to 15 s for text to appear on the screen.
    bool waitFor(std::string const& text) {
        for (int i = 0; i < 150; ++i) {
            if (screen().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

private:
    std::string base() const { return "tmux -S " + quote(m_socket); }
    std::string m_socket;
    std::string m_dir;
};

TEST(QfShell, AnswersAStatementAndAFilterOnATerminal) {
    if (shell("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    Scratch s;
    auto data = s.file("data.csv", kData);
    Tmux tmux(s.dir());
    ASSERT_TRUE(tmux.startShell(data)) << tmux.screen();
    tmux.type("SELECT name, level FROM t WHERE level > 2 ORDER BY level DESC;");
    ASSERT_TRUE(tmux.waitFor("(2 rows)")) << tmux.screen();
    auto screen = tmux.screen();
    auto fan = screen.find("fan, big"), pump = screen.find("pump");
    ASSERT_NE(fan, std::string::npos) << screen;
    ASSERT_NE(pump, std::string::npos) << screen;
    EXPECT_LT(fan, pump) << screen; // ORDER BY level DESC
    tmux.type("level IS NULL OR name LIKE 'p%';");
    ASSERT_TRUE(tmux.waitFor("(2 rows of 3)")) << tmux.screen();
    EXPECT_NE(tmux.screen().find("valve"), std::string::npos);
    tmux.type("\\quit");
}

TEST(QfShell, ReadsStandardInputAndWatchesChanges) {
    Scratch s;
    auto data = s.file("data.csv", kData);
    auto changes = s.file("changes.csv", "+,4,motor,9.5\ncommit\n-,2\n");
    auto input = s.file("input.txt", "SELECT id FROM t WHERE level > 100;\n"
                                     "level >;\n"
                                     "\\watch 1.5 SELECT name FROM t WHERE level > 5\n"
                                     "\\quit\n");
    auto run = runQf({"shell", "--csv", data, "--changes", changes}, input);
    EXPECT_EQ(run.status, 1) << run.err; // the filter failed
    EXPECT_NE(run.out.find("(0 rows)"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("code 0x801c9065"), std::string::npos) << run.err; // bad filter
    auto add = run.out.find("ADD name=motor"), remove = run.out.find("REMOVE name=fan, big");
    EXPECT_NE(add, std::string::npos) << run.out;
    EXPECT_NE(remove, std::string::npos) << run.out;
    EXPECT_LT(add, remove);
    EXPECT_NE(run.out.find("watch ended"), std::string::npos);
}

TEST(QfShell, CompletesWithTabContinuesStatementsAndClearsTheLineOnCtrlC) {
    if (shell("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    Scratch s;
    auto data = s.file("data.csv", kData);
    Tmux tmux(s.dir());
    ASSERT_TRUE(tmux.startShell(data)) << tmux.screen();
    // Ctrl-C drops the half-typed line and the shell goes on.
    tmux.typeWithout("SELECT nothing of this");
    tmux.press("C-c");
    ASSERT_TRUE(tmux.waitFor("^C")) << tmux.screen();
    // Tab completes a column name and a key word; the statement goes on
    // over a second line until its ';'.
    tmux.typeWithout("SELECT na");
    tmux.press("Tab");
    tmux.typeWithout(", level * 2 AS twice fr");
    tmux.press("Tab");
    tmux.press("Enter");
    ASSERT_TRUE(tmux.waitFor("...>")) << tmux.screen();
    tmux.type("t WHERE id = 3;");
    ASSERT_TRUE(tmux.waitFor("(1 row)")) << tmux.screen();
    auto screen = tmux.screen();
    EXPECT_NE(screen.find("SELECT name , level * 2 AS twice from"), std::string::npos) << screen;
    EXPECT_NE(screen.find("pump  5"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("nothing of this\n"), std::string::npos) << screen;
    tmux.typeWithout("\\qu");
    tmux.press("Tab");
    tmux.press("Enter");
}

TEST(QfShell, ScriptsSplitAtSemicolonsWithoutPromptsAndTellFailuresByStatus) {
    Scratch s;
    auto data = s.file("data.csv", kData);
    // A ';' in a text, a quoted name and a comment ends nothing; the last
    // statement runs at the end of the input without one.
    auto input = s.file("input.txt", "SELECT name, -- the name; then\n"
                                     "  level FROM t WHERE name <> 'a;b'\n"
                                     "  AND \"name\" <> 'x' ORDER BY level;\n"
                                     "\n"
                                     "name = 'pump'; SELECT id FROM t\n"
                                     "WHERE id = 2\n");
    auto run = runQf({"shell", "--csv", data}, input);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("qf>"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("...>"), std::string::npos) << run.out;
    EXPECT_EQ(run.out, "name      level\n"
                       "--------  -----\n"
                       "valve     NULL\n"
                       "pump      2.5\n"
                       "fan, big  7.25\n"
                       "(3 rows)\n"
                       "id  name  level\n"
                       "--  ----  -----\n"
                       "3   pump  2.5\n"
                       "(1 row of 3)\n"
                       "id\n"
                       "--\n"
                       "2\n"
                       "(1 row)\n");
    auto failing = s.file("failing.txt", "SELECT nosuch FROM t;\nSELECT id FROM t;\n");
    auto failed = runQf({"shell", "--csv", data}, failing);
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.out.find("(3 rows)"), std::string::npos) << failed.out; // it went on
}

TEST(QfShell, JsonFormatWritesOneObjectPerLine) {
    Scratch s;
    auto data = s.file("data.csv", kData);
    auto changes = s.file("changes.csv", "+,4,motor,9.5\ncommit\n");
    auto input = s.file("input.txt", "SELECT COUNT(id) FROM t;\n"
                                     "\\watch 1 SELECT name FROM t WHERE level > 5\n");
    auto run = runQf({"--json", "shell", "--csv", data, "--changes", changes}, input);
    EXPECT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::vector<nlohmann::json> objects;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_TRUE(nlohmann::json::accept(line)) << line;
        objects.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(objects.size(), 3u) << run.out;
    EXPECT_EQ(objects[0]["rows"][0]["values"][0]["value"], 3);
    EXPECT_EQ(objects[1]["event"], "answer");
    EXPECT_EQ(objects[2]["rows"][0]["values"][0]["value"], "motor");
}

TEST(QfDemo, RunsTheSamplePlantAndEndsByItself) {
    auto const start = std::chrono::steady_clock::now();
    auto run = runQf({"demo", "--seconds", "2"});
    auto const took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_TRUE(run.err.empty()) << run.err;
    // Three subscriptions answer, and the plant's changes arrive as updates.
    std::size_t answers = 0, updates = 0;
    for (std::size_t at = 0; (at = run.out.find(": answer ", at)) != std::string::npos; ++at)
        ++answers;
    for (std::size_t at = 0; (at = run.out.find(": update ", at)) != std::string::npos; ++at)
        ++updates;
    EXPECT_EQ(answers, 3u) << run.out;
    EXPECT_GE(updates, 1u) << run.out;
    EXPECT_NE(run.out.find("qf demo: done"), std::string::npos);
}

// A data file that arrives slowly, through a named pipe: a writer that sends
// some rows, waits, and sends the rest.
std::string slowFile(Scratch const& s, std::string const& name) {
    std::string path = s.dir() + "/" + name;
    EXPECT_EQ(shell("mkfifo " + quote(path)), 0);
    // The writer waits for a reader; it gives up after a while if none comes.
    shell("timeout 30 sh -c " +
          quote("(printf 'id:LINT\\n1\\n2\\n'; sleep 2.5; printf '3\\n') >" + quote(path)) +
          " >/dev/null 2>&1 &");
    return path;
}

// A load that takes more than a second shows its progress on a terminal and
// erases it when done; never with --json, never into a pipe.
TEST(QfLoad, ALongLoadShowsProgressOnATerminalOnly) {
    if (shell("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    Scratch s;
    auto human = slowFile(s, "slow.csv");
    auto json = slowFile(s, "slow-json.csv");
    auto select = [&](std::string const& options, std::string const& file) {
        return quote(QF_BINARY) + options + " select 'SELECT id FROM t' --csv " + quote(file) +
               " >" + quote(file + ".out");
    };
    Tmux tmux(s.dir());
    ASSERT_TRUE(tmux.start(select("", human) + "; echo FIRST-DONE; " + select(" --json", json) +
                               "; echo SECOND-DONE; sleep 30",
                           80, 24));
    bool shown = false, shownForJson = false;
    std::string screen;
    for (int i = 0; i < 200 && screen.find("SECOND-DONE") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        screen = tmux.screen();
        shown = shown || screen.find("loading " + human + ": ") != std::string::npos;
        shownForJson = shownForJson || screen.find("loading " + json) != std::string::npos;
    }
    ASSERT_NE(screen.find("SECOND-DONE"), std::string::npos) << screen;
    EXPECT_TRUE(shown) << screen;
    EXPECT_FALSE(shownForJson) << screen;
    EXPECT_EQ(screen.find("loading"), std::string::npos) << screen; // erased at the end
    auto slurp = [](std::string const& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_NE(slurp(human + ".out").find("(3 rows)"), std::string::npos);
    EXPECT_NE(slurp(json + ".out").find("\"rows\":[{"), std::string::npos); // it did load

    auto piped = runQf({"select", "SELECT id FROM t", "--csv", slowFile(s, "slow-pipe.csv")});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
}

// The live view fits the window: the frame neither wraps nor scrolls, so its
// title stays on the top row, tables are cut to the rows that fit with a line
// saying how many more, and a resize is followed.
TEST(QfDemo, LiveViewFitsTheTerminalAndFollowsItsSize) {
    if (shell("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    Scratch s;
    Tmux tmux(s.dir());
    ASSERT_TRUE(tmux.start(quote(QF_BINARY) + " demo --seconds 8; sleep 30", 80, 24));
    ASSERT_TRUE(tmux.waitFor("Latest changes")) << tmux.screen();
    auto rows = tmux.visibleRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].rfind("qf demo  simulated plant", 0), 0u) << tmux.screen();
    EXPECT_NE(tmux.screen().find(" more\n"), std::string::npos) << tmux.screen();
    // Cut to 80 columns, the first table's title still ends with its row count.
    EXPECT_NE(rows[2].find(" rows)"), std::string::npos) << rows[2];
    EXPECT_LE(rows[2].size(), 80u);

    tmux.resize(120, 40);
    bool followed = false;
    for (int i = 0; i < 50 && !followed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rows = tmux.visibleRows();
        followed = rows.size() > 2 && rows[0].rfind("qf demo", 0) == 0 &&
                   rows[2].find("newest first  (") != std::string::npos;
    }
    EXPECT_TRUE(followed) << tmux.screen();

    tmux.resize(50, 12);
    ASSERT_TRUE(tmux.waitFor("qf demo: done")) << tmux.screen();
    rows = tmux.visibleRows();
    EXPECT_EQ(rows[0].rfind("qf demo  simulated", 0), 0u) << tmux.screen();
    for (auto const& row : rows)
        EXPECT_LE(row.size(), 50u) << row;
}

} // namespace
