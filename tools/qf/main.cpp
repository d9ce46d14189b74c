// qf: a host of the query-filter plug-in on the command line.
#include <iostream>

#include "cli.h"
#include "commands.h"

int main(int argc, char** argv) {
    qf::CommandLine commandLine;
    // A status ends the run at once as the exit code; without one, commandLine is filled and the
    // run goes on.
    if (auto status = qf::parseCommandLine(argc, argv, commandLine, std::cout, std::cerr))
        return *status;
    std::string error;
    if (!qf::readTextFile(commandLine, error)) {
        std::cerr << "qf: " << error << "\n";
        return 1;
    }
    // Exceptions from the command end here as one message and exit code 1.
    try {
        return qf::runCommand(commandLine, std::cout);
    } catch (std::exception const& e) {
        std::cerr << "qf: " << e.what() << "\n";
        return 1;
    }
}
