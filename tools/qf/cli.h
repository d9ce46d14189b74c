// Command line of qf: the commands, their arguments and the global options,
// read with CLI11 into plain settings. Usage errors never reach a command:
// parseCommandLine reports them in one line and gives exit status 2.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qf {

enum class CommandKind {
    None,
    Parse,
    Eval,
    Filter,
    Names,
    Rename,
    Select,
    Watch,
    Demo,
    Shell,
    Serve
};

// One --trace CHANNEL=LEVEL[,FLAG...] setting.
struct TraceSetting {
    std::string channel;
    unsigned level = 0;
    std::vector<std::string> flags;
};

// One NAME=VALUE argument, split at the first '='.
struct Assignment {
    std::string name;
    std::string value;
};

enum class OutputFormat { Table, Csv, Markdown, Json };
enum class ColourMode { Auto, Always, Never };

struct CommandLine {
    CommandKind command = CommandKind::None;
    std::string plugin; // empty: the plug-in next to the tool
    bool json = false;  // also set by --format json
    OutputFormat format = OutputFormat::Table;
    ColourMode colour = ColourMode::Auto;
    std::vector<TraceSetting> traces;
    std::string text;     // statement or filter
    std::string textFile; // -f FILE: the text comes from this file ("-": standard input)
    std::vector<Assignment> assignments;
    std::string csvFile;
    std::string changesFile;
    double seconds = 10.0; // demo
    bool plain = false;    // demo and shell: no terminal view
    unsigned language = 0; // select and watch: language id of the request
    // serve
    std::string bind = "127.0.0.1";
    unsigned port = 8080;
    bool writable = false;
    std::string token;
    bool demoData = false; // the demo plant instead of --csv
};

// Splits "NAME=VALUE"; nullopt when there is no '=' or the name is empty.
std::optional<Assignment> splitAssignment(std::string const& argument);
// Reads "CHANNEL=LEVEL[,FLAG...]" with LEVEL 0 to 7; nullopt when malformed.
std::optional<TraceSetting> parseTraceSetting(std::string const& argument);

// Reads the text of -f FILE ("-": standard input) into cl.text; false with
// the operating system's reason in error.
bool readTextFile(CommandLine& cl, std::string& error);

// Whether the human output uses colour: --color, else only on a terminal
// and never with NO_COLOR set or TERM=dumb.
bool useColour(CommandLine const& cl, bool terminal);

// 127.x.x.x, ::1 or localhost.
bool isLoopbackAddress(std::string const& address);

// Reads argv. Returns the exit status to end with at once (0 after --help,
// 2 after a usage error, written to err in one line), or nullopt when a
// command is to run.
std::optional<int> parseCommandLine(int argc, char const* const* argv, CommandLine& out,
                                    std::ostream& help, std::ostream& err);

} // namespace qf
