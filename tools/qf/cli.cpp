// The command line of qf with CLI11: one subcommand per command, global
// options accepted before and after the command name.
#include "cli.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>

#include "line_reader.h"

#ifndef QF_VERSION
// A string literal, because --version streams it as text; a build that defines QF_VERSION must
// quote it as well.
#define QF_VERSION "0"
#endif

namespace qf {

// Only the first '=' separates: "a=b=c" gives the name "a" and the value "b=c", and "a=" gives an
// empty value. The validator and parseCommandLine both use this function, so what the one accepts
// the other can split.
std::optional<Assignment> splitAssignment(std::string const& argument) {
    auto eq = argument.find('=');
    if (eq == std::string::npos || eq == 0)
        return std::nullopt;
    return Assignment{argument.substr(0, eq), argument.substr(eq + 1)};
}

// Cuts the channel off at the first '=', splits the remainder at commas, and takes the first part
// as the level and the others as flags. Whether the channel and flag names exist is not decided
// here; runCommand checks that after the plug-in is loaded.
std::optional<TraceSetting> parseTraceSetting(std::string const& argument) {
    auto eq = argument.find('=');
    if (eq == std::string::npos || eq == 0)
        return std::nullopt;
    TraceSetting setting;
    setting.channel = argument.substr(0, eq);
    std::string rest = argument.substr(eq + 1);
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Runs at least once, so parts has a front even for "X=". "5,Work" gives "5" and "Work"; "5,"
    // gives "5" and an empty part, which the flag loop rejects. For the last part comma is npos,
    // and substr clamps the huge count to the end of the text.
    while (true) {
        auto comma = rest.find(',', start);
        parts.push_back(rest.substr(start, comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    auto const& level = parts.front();
    // from_chars takes no leading blank or '+', and no '-' for an unsigned target, so " 5", "+5"
    // and "-1" fail. It stops quietly at the first character that is no digit, so end must be
    // compared with the end of the text to refuse "5x".
    auto [end, ec] = std::from_chars(level.data(), level.data() + level.size(), setting.level);
    if (ec != std::errc() || end != level.data() + level.size() || level.empty() ||
        setting.level > 7)
        return std::nullopt;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].empty())
            return std::nullopt;
        setting.flags.push_back(parts[i]);
    }
    return setting;
}

namespace {

// Validators that turn malformed NAME=VALUE and --trace arguments into usage
// errors, before any command runs.
CLI::Validator assignmentValidator() {
    return CLI::Validator(
        [](std::string& value) {
            // CLI11 takes an empty string as acceptance and any other string as the error message.
            return splitAssignment(value) ? std::string()
                                          : "'" + value + "' is not of the form NAME=VALUE";
        },
        "NAME=VALUE");
}

CLI::Validator traceValidator() {
    return CLI::Validator(
        [](std::string& value) {
            return parseTraceSetting(value)
                       ? std::string()
                       : "'" + value + "' is not of the form CHANNEL=LEVEL[,FLAG...] (LEVEL 0-7)";
        },
        "CHANNEL=LEVEL[,FLAG...]");
}

// Commands whose TEXT is followed by NAME=VALUE arguments: with -f, every
// positional argument is one of those.
bool takesAssignments(CommandKind kind) {
    // These are the commands with a second positional option in addValueCommands; settleText
    // relies on the two agreeing.
    return kind == CommandKind::Eval || kind == CommandKind::Filter || kind == CommandKind::Rename;
}

bool takesText(CommandKind kind) {
    return kind != CommandKind::Demo && kind != CommandKind::Shell && kind != CommandKind::Serve &&
           kind != CommandKind::None;
}

// The TEXT argument and -f FILE: exactly one of them names the text.
std::optional<std::string> settleText(CommandLine& out) {
    // Demo, shell and serve have no text, yet -f is a global option that CLI11 accepts after any
    // command, so it is refused here.
    if (!takesText(out.command))
        return out.textFile.empty()
                   ? std::nullopt
                   : std::optional<std::string>("-f is not an option of this command");
    // TEXT cannot be marked as required for CLI11, because -f may stand in for it. An empty
    // argument, as in qf parse "", counts as missing.
    if (out.textFile.empty())
        return out.text.empty() && out.command != CommandKind::None
                   ? std::optional<std::string>("TEXT is required (or -f FILE)")
                   : std::nullopt;
    // Standard input can be read only once: the text would use it up before the changes were
    // reached.
    if (out.textFile == "-" && out.changesFile == "-")
        return "-f - and --changes - cannot both read standard input";
    // Only -f was given; readTextFile fills the text later.
    if (out.text.empty())
        return std::nullopt;
    if (!takesAssignments(out.command))
        return "TEXT and -f FILE both give the text";
    // CLI11 gives the first positional argument to TEXT even when -f is present. For "qf eval -f
    // q.sql a=1 b=2" the text is "a=1" and the assignments hold only b=2. The first one is checked
    // here, as no validator saw it, and put back in front, which restores the order a=1, b=2.
    auto first = splitAssignment(out.text);
    if (!first)
        return "'" + out.text + "' is not of the form NAME=VALUE";
    out.assignments.insert(out.assignments.begin(), *first);
    out.text.clear();
    return std::nullopt;
}

} // namespace

namespace {

// The whole of in, up to the limit that data files have for a line: a text
// from /dev/zero or a binary file ends in an error, not in a full memory.
bool readBounded(std::istream& in, std::string const& name, std::string& text, std::string& error) {
    char chunk[1 << 16];
    // The last read usually fails because fewer than 64 KiB are left, but gcount still tells how
    // many bytes arrived. Without the second condition the tail of each text, and the whole of a
    // short one, would be lost.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        // Checked after each chunk, so the text in memory exceeds the limit by at most one chunk
        // before reading stops.
        if (text.size() > kMaxLineBytes) {
            error = "the text of '" + name + "' is longer than 64 MiB";
            return false;
        }
    }
    // Reaching the end sets eof and fail, which is normal here; only bad means that the reading
    // itself broke.
    if (in.bad()) {
        error = "cannot read '" + name + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

// Without -f this leaves the positional text alone and succeeds, so it can be called for any
// command. The text is gathered in a local string and moved into cl at the end, so after a failure
// cl.text is unchanged.
bool readTextFile(CommandLine& cl, std::string& error) {
    if (cl.textFile.empty())
        return true;
    std::string text;
    if (cl.textFile == "-") {
        if (!readBounded(std::cin, "-", text, error))
            return false;
    } else {
        // A directory opens and then reads as an empty text.
        std::error_code ec;
        // The overload with an error code does not throw. For a missing path it returns false, and
        // the open below then reports the reason.
        if (std::filesystem::is_directory(cl.textFile, ec)) {
            error = "cannot read '" + cl.textFile + "': " + std::strerror(EISDIR);
            return false;
        }
        std::ifstream in(cl.textFile, std::ios::binary);
        if (!in) {
            error = "cannot open '" + cl.textFile + "': " + std::strerror(errno);
            return false;
        }
        if (!readBounded(in, cl.textFile, text, error))
            return false;
    }
    cl.text = std::move(text);
    return true;
}

// An explicit always or never wins over the environment and over the kind of output; the variables
// are looked at only for auto.
bool useColour(CommandLine const& cl, bool terminal) {
    if (cl.colour != ColourMode::Auto)
        return cl.colour == ColourMode::Always;
    char const* noColour = std::getenv("NO_COLOR");
    char const* term = std::getenv("TERM");
    // An empty NO_COLOR counts as not set, and a missing TERM does not turn colour off.
    if ((noColour != nullptr && noColour[0] != '\0') ||
        (term != nullptr && std::strcmp(term, "dumb") == 0))
        return false;
    return terminal;
}

namespace {

// What CLI11 gathers before it is turned into the settings.
struct RawArguments {
    // Kept as text because CLI11 fills plain strings; parseCommandLine splits them once the
    // validators have passed them.
    std::vector<std::string> traces;
    std::vector<std::string> assignments;
    bool version = false;
};

// Pairs a subcommand with its kind, so that the chosen one can be found after parsing. The pointer
// belongs to the root CLI::App and is valid only while that lives.
struct CommandEntry {
    CLI::App* app;
    CommandKind kind;
};

// The options are bound to members of out and raw by reference, and CLI11 writes to them during
// the parse, so both objects must outlive it.
void addGlobalOptions(CLI::App& app, CommandLine& out, RawArguments& raw) {
    app.add_option("--plugin", out.plugin,
                   "Path of libqueryfilter.so (default: ../lib next to qf)");
    app.add_flag("--json", out.json, "One JSON object per line on standard output");
    app.add_flag("--version", raw.version, "Print qf's version and exit");
    // The transformer replaces the name by the enum's value before CLI11 stores it, ignores case
    // ("CSV" is csv) and refuses names outside the map.
    std::map<std::string, OutputFormat> const formats{{"table", OutputFormat::Table},
                                                      {"csv", OutputFormat::Csv},
                                                      {"markdown", OutputFormat::Markdown},
                                                      {"json", OutputFormat::Json}};
    app.add_option("--format", out.format, "Output of select, watch and the shell")
        ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case));
    std::map<std::string, ColourMode> const colours{
        {"auto", ColourMode::Auto}, {"always", ColourMode::Always}, {"never", ColourMode::Never}};
    app.add_option("--color", out.colour, "Colour in the human output (auto: on a terminal)")
        ->transform(CLI::CheckedTransformer(colours, CLI::ignore_case));
    app.add_option("-f,--file", out.textFile,
                   "Read TEXT (the statement or filter) from FILE; - for standard input");
    // The option may be repeated and TakeAll collects every occurrence, so "--trace A=5 --trace
    // B=3,Work" leaves two entries in raw.traces.
    app.add_option("--trace", raw.traces,
                   "Set a trace channel's level and flags, e.g. QuerySelect=5,Work (repeatable)")
        ->check(traceValidator())
        // One value per --trace: "qf parse --trace X=5 TEXT" keeps TEXT.
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// Positional arguments are filled in the order of declaration, so the text must be added before
// the NAME=VALUE list, which takes the rest. The text is not marked as required here; settleText
// demands it when -f is absent.
std::vector<CommandEntry> addValueCommands(CLI::App& app, CommandLine& out, RawArguments& raw) {
    auto* parse = app.add_subcommand("parse", "Parse a full statement (IQuerySelect::Parse)");
    parse->add_option("TEXT", out.text, "The statement");

    auto* eval = app.add_subcommand("eval", "Parse a statement and evaluate it on a value set");
    eval->add_option("TEXT", out.text, "The statement");
    eval->add_option("NAME=VALUE", raw.assignments, "Values of the set (VALUE is a literal)")
        ->check(assignmentValidator());

    auto* filter = app.add_subcommand("filter", "Evaluate a filter on a value set");
    filter->add_option("FILTER", out.text, "The filter (the text after WHERE)");
    filter->add_option("NAME=VALUE", raw.assignments, "Values of the set (VALUE is a literal)")
        ->check(assignmentValidator());

    auto* names = app.add_subcommand("names", "List the variable names of a filter");
    names->add_option("FILTER", out.text, "The filter");

    auto* rename = app.add_subcommand("rename", "Rewrite a filter with variables renamed");
    rename->add_option("FILTER", out.text, "The filter");
    rename->add_option("NAME=NEWNAME", raw.assignments, "Renames (NEWNAME as written)")
        ->required()
        ->check(assignmentValidator());
    return {{parse, CommandKind::Parse},
            {eval, CommandKind::Eval},
            {filter, CommandKind::Filter},
            {names, CommandKind::Names},
            {rename, CommandKind::Rename}};
}

// Several commands bind the same member, such as csvFile. They do not disturb each other, since
// parseCommandLine allows at most one subcommand on a line.
std::vector<CommandEntry> addTableCommands(CLI::App& app, CommandLine& out) {
    auto* select = app.add_subcommand("select", "Read a statement's result from a CSV table");
    select->add_option("TEXT", out.text, "The statement");
    select->add_option("--csv", out.csvFile, "The data file")->required();
    select->add_option("--lang", out.language, "Language id of the request");

    auto* watch = app.add_subcommand("watch", "Subscribe to a statement and replay a changes file");
    watch->add_option("TEXT", out.text, "The statement");
    watch->add_option("--csv", out.csvFile, "The data file")->required();
    watch
        ->add_option("--changes", out.changesFile,
                     "The changes file; - reads a live stream from standard input")
        ->required();
    watch->add_option("--lang", out.language, "Language id of the request");

    auto* demo = app.add_subcommand("demo", "A simulated plant with live subscriptions");
    // The upper bound is one day: 24 * 3600 = 86400 seconds.
    demo->add_option("--seconds", out.seconds, "How long the plant runs")
        ->check(CLI::Range(0.0, 86400.0));
    demo->add_flag("--plain", out.plain, "Plain lines even on a terminal");

    auto* shell = app.add_subcommand("shell", "Type statements and filters against a table");
    shell->add_option("--csv", out.csvFile, "The data file (default: the demo's alarms)");
    // needs looks the option up by name, so --csv has to be added before this line.
    shell->add_option("--changes", out.changesFile, "Changes that \\watch replays (with --csv)")
        ->needs("--csv");
    shell->add_flag("--plain", out.plain, "No line editing, read standard input");
    return {{select, CommandKind::Select},
            {watch, CommandKind::Watch},
            {demo, CommandKind::Demo},
            {shell, CommandKind::Shell}};
}

CommandEntry addServeCommand(CLI::App& app, CommandLine& out) {
    auto* serve = app.add_subcommand(
        "serve", "Serve a live view of a table to a browser, and a JSON and event-stream API");
    auto* csv = serve->add_option("--csv", out.csvFile, "The data file");
    serve
        ->add_option("--changes", out.changesFile,
                     "A changes file, applied one update a second once the server listens")
        ->needs(csv);
    // Since --changes needs --csv and --csv excludes --demo, "--demo --changes FILE" is refused as
    // well. Giving neither source breaks no rule of CLI11; checkServeOptions catches that.
    serve->add_flag("--demo", out.demoData, "The demo plant's alarms, changing until stopped")
        ->excludes(csv);
    serve->add_option("--bind", out.bind, "Address to listen on (default 127.0.0.1)");
    // 65535 is the highest TCP port number.
    serve->add_option("--port", out.port, "Port (default 8080, 0: a free one)")
        ->check(CLI::Range(0u, 65535u));
    serve->add_flag("--writable", out.writable, "Take changes by POST /api/changes");
    serve->add_option("--token", out.token,
                      "Writes must carry Authorization: Bearer TOKEN (needed with --writable "
                      "on an address other than loopback)");
    serve->add_option("--lang", out.language, "Language id of the queries");
    return {serve, CommandKind::Serve};
}

// What CLI11 cannot say of serve's options.
std::optional<std::string> checkServeOptions(CommandLine const& cl) {
    if (cl.command != CommandKind::Serve)
        return std::nullopt;
    if (cl.csvFile.empty() && !cl.demoData)
        return "serve needs --csv FILE or --demo";
    // Writing without a token is accepted only when the server listens on a loopback address; a
    // read-only server needs none on any address.
    if (cl.writable && cl.token.empty() && !isLoopbackAddress(cl.bind))
        return "serve --writable on " + cl.bind + " (not a loopback address) needs --token TOKEN";
    return std::nullopt;
}

// Runs CLI11; an exit status when the line asked for help or is wrong.
std::optional<int> readArguments(CLI::App& app, int argc, char const* const* argv,
                                 std::ostream& help, std::ostream& err) {
    // CLI11 reports help as an exception too. Both help types derive from ParseError, so their
    // handlers must come first, or --help would end as a usage error with status 2.
    try {
        app.parse(argc, argv);
    } catch (CLI::CallForHelp const&) {
        // Help of the innermost command named on the line.
        CLI::App const* target = &app;
        // Here get_subcommands returns those that were named on the line. Commands do not nest, so
        // this ends at the one command, or stays at the root when there is none.
        for (auto* sub : app.get_subcommands())
            target = sub;
        std::string text = target->help();
        // CLI11 names a subcommand alone in its usage line.
        std::string const usage = "Usage: " + target->get_name();
        // Turns "Usage: eval" into "Usage: qf eval". If the help text has no such line, it is
        // printed as it is.
        if (target != &app && text.find(usage) != std::string::npos)
            text.replace(text.find(usage), usage.size(), "Usage: qf " + target->get_name());
        help << text;
        return 0;
    } catch (CLI::CallForAllHelp const&) {
        help << app.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (CLI::ParseError const& e) {
        std::string message = e.what();
        // With no command recognised, the first word that nothing took is most likely a mistyped
        // command: "qf pasre x" reports pasre instead of CLI11's general message.
        auto rest = app.remaining();
        if (app.get_subcommands().empty() && !rest.empty())
            message = "unknown command '" + rest.front() + "'";
        // Usage errors are promised in one line, so line breaks inside a message become blanks.
        for (auto& c : message)
            if (c == '\n')
                c = ' ';
        err << "qf: " << message << " (see qf --help)\n";
        return 2;
    }
    return std::nullopt;
}

} // namespace

bool isLoopbackAddress(std::string const& address) {
    return address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
}

std::optional<int> parseCommandLine(int argc, char const* const* argv, CommandLine& out,
                                    std::ostream& help, std::ostream& err) {
    CLI::App app{"qf: a host of the query-filter plug-in. Loads libqueryfilter.so by its "
                 "exported Create and drives its components through their interfaces.",
                 "qf"};
    app.require_subcommand(0, 1); // none only with --version
    // Lets a subcommand hand options it does not know to the root, which makes "qf parse --json
    // TEXT" work. Subcommands inherit the setting when they are created, so it must come before
    // the add functions.
    app.fallthrough();
    RawArguments raw;
    addGlobalOptions(app, out, raw);
    auto commands = addValueCommands(app, out, raw);
    auto const tables = addTableCommands(app, out);
    commands.insert(commands.end(), tables.begin(), tables.end());
    commands.push_back(addServeCommand(app, out));
    if (auto status = readArguments(app, argc, argv, help, err))
        return status;
    // Without a subcommand nothing matches, and the command stays None for the check below.
    for (auto const& e : commands)
        if (e.app->parsed())
            out.command = e.kind;
    // Dereferenced without a test because the validators ran the same functions on the same
    // strings and accepted them; an option added to raw without its validator would break this.
    for (auto const& t : raw.traces)
        out.traces.push_back(*parseTraceSetting(t));
    for (auto const& a : raw.assignments)
        out.assignments.push_back(*splitAssignment(a));
    // Answered before the checks below, so --version works without a command and without that
    // command's text.
    if (raw.version) {
        help << "qf " << QF_VERSION << "\n";
        return 0;
    }
    if (out.command == CommandKind::None) {
        err << "qf: a command is required (see qf --help)\n";
        return 2;
    }
    // The serve check runs only when settleText found nothing, so one problem is reported at a
    // time.
    if (auto problem = settleText(out); problem || (problem = checkServeOptions(out))) {
        err << "qf: " << *problem << " (see qf --help)\n";
        return 2;
    }
    // --json and --format json are one setting.
    if (out.format == OutputFormat::Json)
        out.json = true;
    // --json also overrides a different format: "--json --format csv" ends as Json.
    if (out.json)
        out.format = OutputFormat::Json;
    return std::nullopt;
}

} // namespace qf
