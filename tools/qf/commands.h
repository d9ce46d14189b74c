// The commands of qf. Each runs on a started HostSession and gives the exit
// status: 0 when the command's code is not negative (a false verdict counts
// as an answer, not as a failure), 1 when it is negative or a data file is
// wrong.
#pragma once

#include <ostream>

#include "cli.h"

namespace qf {

class HostSession;

int runParse(HostSession& session, CommandLine const& cl, std::ostream& out);
int runEval(HostSession& session, CommandLine const& cl, std::ostream& out);
int runFilter(HostSession& session, CommandLine const& cl, std::ostream& out);
int runNames(HostSession& session, CommandLine const& cl, std::ostream& out);
int runRename(HostSession& session, CommandLine const& cl, std::ostream& out);
int runSelect(HostSession& session, CommandLine const& cl, std::ostream& out);
int runWatch(HostSession& session, CommandLine const& cl, std::ostream& out);
int runDemo(HostSession& session, CommandLine const& cl, std::ostream& out);
int runShell(HostSession& session, CommandLine const& cl, std::ostream& out);
int runServe(HostSession& session, CommandLine const& cl, std::ostream& out);

// Runs the command of cl: starts the session (plug-in, traces) and
// dispatches.
int runCommand(CommandLine const& cl, std::ostream& out);

// The exit status of a command's code.
int exitStatusOf(unsigned code);

} // namespace qf
