// End-to-end: the options of everyday use. --version, texts from a file or
// standard input, the output formats, colour only where it belongs, trace
// channels checked against the plug-in's, and a changes stream followed as
// it is written.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e_support.h"

namespace {

using nlohmann::json;
using qftest::quote;
using qftest::runQf;
using qftest::Scratch;
using qftest::shell;
using qftest::slurp;

char const kData[] = "id:LINT,name:STRING,level:LREAL\n"
                     "3,pump,2.5\n"
                     "1,valve,\n"
                     "2,\"fan, big\",7.25\n";

TEST(QfEveryday, VersionAndTextsFromFilesOrStandardInput) {
    auto version = runQf({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("qf [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.out;

    Scratch s;
    auto data = s.file("data.csv", kData);
    // Past the 128 KiB that one command line argument may hold.
    std::string query = "SELECT name FROM t WHERE id IN (2";
    for (int i = 100; query.size() < 140 * 1024; ++i)
        query += ", " + std::to_string(i);
    auto file = s.file("query.sql", query + ")\n");
    for (auto const& args : {std::vector<std::string>{"select", "-f", file, "--csv", data},
                             std::vector<std::string>{"select", "--file", "-", "--csv", data}}) {
        auto run = runQf(args, file);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("fan, big\n(1 row)"), std::string::npos) << run.out;
    }
    // With -f every positional argument of eval is a value.
    auto eval = runQf({"eval", "--json", "-f", s.file("e.sql", "SELECT a + b"), "a=1", "b=2"});
    EXPECT_EQ(eval.object()["values"][0]["value"], 3) << eval.out << eval.err;

    auto both = runQf({"parse", "-f", file, "SELECT 1"});
    EXPECT_EQ(both.status, 2);
    auto twoReaders = runQf({"watch", "-f", "-", "--csv", data, "--changes", "-"}, file);
    EXPECT_EQ(twoReaders.status, 2) << twoReaders.err;
    auto missing = runQf({"parse", "-f", s.dir() + "/none.sql"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
}

TEST(QfEveryday, CsvAndMarkdownFormats) {
    Scratch s;
    auto data = s.file("data.csv", kData);
    auto csv = runQf({"select", "--format", "csv", "SELECT name, level FROM t", "--csv", data});
    EXPECT_EQ(csv.status, 0) << csv.err;
    // RFC 4180, and NULL as an empty field as in the data files.
    EXPECT_EQ(csv.out, "name,level\r\nvalve,\r\n\"fan, big\",7.25\r\npump,2.5\r\n");
    auto md = runQf({"select", "--format", "markdown", "SELECT name, level FROM t WHERE id > 1",
                     "--csv", data});
    EXPECT_EQ(md.out, "| name | level |\n| --- | --- |\n| fan, big | 7.25 |\n| pump | 2.5 |\n");
    auto changes = s.file("changes.csv", "-,3\n");
    auto watch = runQf({"watch", "--format", "csv", "SELECT name FROM t WHERE level > 1", "--csv",
                        data, "--changes", changes});
    EXPECT_EQ(watch.out, "event,reason,name\r\nanswer,ADD,\"fan, big\"\r\nanswer,ADD,pump\r\n"
                         "update,REMOVE,pump\r\n");
    auto json = runQf({"select", "--format", "json", "SELECT id FROM t", "--csv", data});
    EXPECT_EQ(json.object()["columns"], json::array({"id"}));
    EXPECT_EQ(runQf({"select", "--format", "xml", "SELECT id", "--csv", data}).status, 2);
}

TEST(QfEveryday, TraceChannelsAndFlagsAreCheckedOnceThePluginIsLoaded) {
    Scratch s;
    auto data = s.file("data.csv", kData);
    for (auto const* setting : {"Nosuch=5", "QuerySelect=5,Nosuch", "*=3,Nosuch"}) {
        auto run = runQf({"select", "--trace", setting, "SELECT id", "--csv", data});
        EXPECT_EQ(run.status, 2) << setting;
        EXPECT_EQ(run.out, "");
        // The message lists the channels with their flags.
        EXPECT_NE(run.err.find("QueryProcessor (CallbackFull, CallFull, CallShort"),
                  std::string::npos)
            << run.err;
    }
    auto known = runQf({"select", "--trace", "*=2,Work", "SELECT id", "--csv", data});
    EXPECT_EQ(known.status, 0) << known.err;
}

TEST(QfEveryday, ChangesFromStandardInputAreDeliveredAsTheyArrive) {
    Scratch s;
    auto data = s.file("data.csv", kData);
    std::string const out = s.dir() + "/out.txt", late = s.dir() + "/late";
    // The writer holds each update back until qf has written what came
    // before it; had qf waited for the end of its input, the writer would
    // give up waiting and leave a mark.
    auto waitFor = [&](char const* text) {
        return std::string("for i in $(seq 200); do grep -q ") + text + " " + quote(out) +
               " && break; sleep 0.05; done; grep -q " + text + " " + quote(out) + " || touch " +
               quote(late) + "; ";
    };
    std::string const writer = "( " + waitFor("answer") + "printf '+,4,motor,9.5\\ncommit\\n'; " +
                               waitFor("motor") + "printf -- '-,2\\n' )";
    int const status = shell(writer + " | " + quote(QF_BINARY) +
                             " watch --json 'SELECT name FROM t WHERE level > 2' --csv " +
                             quote(data) + " --changes - >" + quote(out));
    EXPECT_FALSE(std::ifstream(late).good()) << "qf held back a delivery until the end of input";
    EXPECT_EQ(status, 0);
    auto text = slurp(out);
    std::vector<json> events;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        events.push_back(json::parse(line));
    ASSERT_EQ(events.size(), 4u) << text;
    EXPECT_EQ(events[0]["event"], "answer");
    EXPECT_EQ(events[1]["rows"][0]["values"][0]["value"], "motor");
    EXPECT_EQ(events[2]["rows"][0]["reason"], "REMOVE");
    EXPECT_EQ(events[3]["event"], "end");
}

TEST(QfEveryday, RemovingAKeyTheTableLacksIsNoted) {
    Scratch s;
    auto data = s.file("data.csv", kData);
    // Key 3 goes in the first update: the second '-' of it finds nothing.
    auto changes = s.file("changes.csv", "-,9\n-,3\ncommit\n-,3\n");
    auto run = runQf({"watch", "SELECT id FROM t", "--csv", data, "--changes", changes});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("changes.csv:1: no row has the key 9"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("changes.csv:4: no row has the key 3"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(":2:"), std::string::npos) << run.err;
}

TEST(QfEveryday, ColourOnlyOnATerminalWithoutNoColorOrDumbTerm) {
    if (shell("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    Scratch s;
    auto data = s.file("data.csv", kData);
    std::string const select = quote(QF_BINARY) + " select 'SELECT id FROM t' --csv " + quote(data);
    std::string const script = select + "; echo =; NO_COLOR=1 " + select + "; echo =; TERM=dumb " +
                               select + "; echo =; " + select + " --color never; echo =; " +
                               select + " --color always | cat; echo END; sleep 30";
    std::string const socket = s.dir() + "/tmux.sock";
    std::string const tmux = "tmux -S " + quote(socket);
    ASSERT_EQ(shell(tmux + " new-session -d -s qf -x 120 -y 60 " + quote(script)), 0);
    std::string screen;
    for (int i = 0; i < 150 && screen.find("END") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        shell(tmux + " capture-pane -e -p -t qf >" + quote(s.dir() + "/screen"));
        screen = slurp(s.dir() + "/screen");
    }
    shell(tmux + " kill-server >/dev/null 2>&1");
    std::vector<std::string> parts;
    std::istringstream in(screen);
    std::string part, line;
    while (std::getline(in, line)) {
        if (line.rfind('=', 0) == 0 || line.rfind("END", 0) == 0) {
            parts.push_back(part);
            part.clear();
        } else {
            part += line + "\n";
        }
    }
    ASSERT_EQ(parts.size(), 5u) << screen;
    EXPECT_NE(parts[0].find("\033[1m"), std::string::npos) << parts[0];
    for (int i : {1, 2, 3})
        EXPECT_EQ(parts[i].find("\033["), std::string::npos) << i << ": " << parts[i];
    EXPECT_NE(parts[4].find("\033[1m"), std::string::npos) << parts[4]; // also into a pipe
}

// For people, results go to standard output and a failure (its code, the
// components' error trace) to standard error, so that a pipe carries only
// results; a command that succeeds writes nothing on standard error.
TEST(QfEveryday, QueryErrorsAndTraceGoToStandardError) {
    Scratch s;
    auto data = s.file("data.csv", kData);
    auto changes = s.file("changes.csv", "+,4,motor,9.5\ncommit\n");
    struct Case {
        std::vector<std::string> args;
        char const* code;
    };
    Case const failing[] = {
        {{"select", "SELECT nosuch FROM t", "--csv", data}, "code 0x801c9066"},
        {{"select", "SELECT FROM", "--csv", data}, "code 0x801c9065"},
        {{"watch", "SELECT nosuch FROM t", "--csv", data, "--changes", changes}, "code 0x801c9066"},
        {{"watch", "--format", "csv", "SELECT FROM", "--csv", data, "--changes", changes},
         "code 0x801c9065"},
        {{"parse", "SELECT a FROM"}, "code 0x801c9065"},
        {{"eval", "SELECT a + 1"}, "code 0x802c9068"},
        {{"filter", "a >"}, "code 0x801c9065"},
    };
    for (auto const& c : failing) {
        auto run = runQf(c.args);
        std::string const what = c.args[0] + " " + c.args[1];
        EXPECT_EQ(run.status, 1) << what;
        EXPECT_EQ(run.out, "") << what;
        EXPECT_NE(run.err.find(c.code), std::string::npos) << what << "\n" << run.err;
        EXPECT_NE(run.err.find("\ntrace String: "), std::string::npos) << what << "\n" << run.err;
    }
    auto ok = runQf({"watch", "SELECT name FROM t", "--csv", data, "--changes", changes});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.err, "");
    EXPECT_NE(ok.out.find("end, code 0x00000000"), std::string::npos) << ok.out;
    auto falseVerdict = runQf({"filter", "a > 1", "a=0"});
    EXPECT_EQ(falseVerdict.status, 0);
    EXPECT_EQ(falseVerdict.err, "");
    EXPECT_NE(falseVerdict.out.find("verdict false"), std::string::npos) << falseVerdict.out;
}

// A file that cannot be read says why, in the operating system's words; a
// directory is an error, not an empty table or changes file, and so is a
// line over 64 MiB. Nothing is
// delivered and the status is 1, in both output modes.
TEST(QfEveryday, FileErrorsGiveTheSystemsReason) {
    Scratch s;
    auto data = s.file("data.csv", kData);
    auto changes = s.file("changes.csv", "commit\n");
    std::string const missing = s.dir() + "/missing.csv";
    std::string const& folder = s.dir();
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    Case const cases[] = {
        {{"select", "SELECT id", "--csv", missing},
         "cannot open '" + missing + "': No such file or directory"},
        {{"select", "SELECT id", "--csv", folder}, "cannot read '" + folder + "': Is a directory"},
        {{"watch", "SELECT id", "--csv", data, "--changes", folder},
         "cannot read '" + folder + "': Is a directory"},
        {{"watch", "SELECT id", "--csv", data, "--changes", missing},
         "cannot open '" + missing + "': No such file or directory"},
        {{"watch", "SELECT id", "--csv", folder, "--changes", changes},
         "cannot read '" + folder + "': Is a directory"},
    };
    for (auto const& c : cases) {
        auto human = runQf(c.args);
        EXPECT_EQ(human.status, 1) << c.says;
        EXPECT_EQ(human.out, "") << c.says;
        EXPECT_EQ(human.err, "qf: " + c.says + "\n");
        auto args = c.args;
        args.insert(args.begin(), "--json");
        auto json = runQf(args);
        EXPECT_EQ(json.status, 1) << c.says;
        EXPECT_EQ(json.object()["error"], c.says);
    }
    // Data without line breaks ends in an error, not in a read until the
    // memory runs out; a changes stream has delivered the answer before.
    std::vector<std::string> const endless[] = {
        {"select", "SELECT id", "--csv", "/dev/zero"},
        {"watch", "SELECT id", "--csv", data, "--changes", "/dev/zero"},
    };
    for (auto const& args : endless) {
        auto run = runQf(args);
        EXPECT_EQ(run.status, 1) << args.back();
        EXPECT_NE(run.err.find("qf: /dev/zero:1: the line is longer than 64 MiB\n"),
                  std::string::npos)
            << run.err;
    }
    // A statement from a file: the same rules.
    struct TextCase {
        std::string file;
        std::string says;
    };
    TextCase const texts[] = {
        {missing, "qf: cannot open '" + missing + "': No such file or directory\n"},
        {folder, "qf: cannot read '" + folder + "': Is a directory\n"},
        {"/dev/zero", "qf: the text of '/dev/zero' is longer than 64 MiB\n"},
    };
    for (auto const& t : texts) {
        auto run = runQf({"parse", "-f", t.file});
        EXPECT_EQ(run.status, 1) << t.file;
        EXPECT_EQ(run.err, t.says);
    }
    auto shell = runQf({"shell", "--csv", data, "--changes", folder}, "/dev/null");
    EXPECT_EQ(shell.status, 1);
    EXPECT_NE(shell.err.find("Is a directory"), std::string::npos) << shell.err;
}

// Cells are as wide as they show: East Asian wide characters and emoji take
// two columns, a combining accent none, a tab runs to the next stop of 8 and
// a control character or an escape sequence shows as one '?', so that every column stays aligned.
TEST(QfEveryday, WideCharactersAndTabsKeepTablesAligned) {
    Scratch s;
    auto data = s.file("data.csv", "id:LINT,name:STRING,unit:STRING\n"
                                   "1,\"\xE6\xBC\xA2\xE5\xAD\x97\xE3\x83\x9D\",x\n" // 3 wide
                                   "2,\"pump\tA\",y\n"
                                   "3,\"\xF0\x9F\x94\xA5"
                                   "fire\",z\n" // an emoji
                                   "4,\"e\xCC\x81"
                                   "\x1B"
                                   "[2J\",w\n"); // e + accent, ESC
    auto run = runQf({"select", "SELECT id, name, unit FROM t", "--csv", data});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "id  name       unit\n"
                       "--  ---------  ----\n"
                       "1   \xE6\xBC\xA2\xE5\xAD\x97\xE3\x83\x9D     x\n"
                       "2   pump    A  y\n"
                       "3   \xF0\x9F\x94\xA5"
                       "fire     z\n"
                       "4   e\xCC\x81"
                       "?         w\n"
                       "(4 rows)\n");
}

} // namespace
