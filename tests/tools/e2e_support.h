// Running the built qf from tests: each run gets its arguments shell-quoted,
// its standard output and error captured in files of a scratch folder, and
// its exit status; --json output is read line by line.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace qftest {

struct Run {
    int status = -1;
    std::string out;
    std::string err;
    // One parsed object per line of out (lines that are not JSON are skipped).
    std::vector<nlohmann::json> objects() const;
    nlohmann::json object() const; // the only object; fails the test otherwise
};

// A scratch folder of its own, removed when the object goes away.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(Scratch const&) = delete;
    Scratch& operator=(Scratch const&) = delete;
    // Writes text into a file of the folder and gives its path.
    std::string file(std::string const& name, std::string const& text) const;
    std::string const& dir() const { return m_dir; }

private:
    std::string m_dir;
};

// The exit status that the sanitizer runs give a process with a report
// (Makefile, test-asan); no qf run may end with it.
inline constexpr int SANITIZER_EXIT_STATUS = 99;

// Each delivered row of a --json row list as "REASON KEY V1 V2 ...", with
// the key's value (a grouped row: its "group" list) and the values as JSON.
std::vector<std::string> summary(nlohmann::json const& rows);

// The whole content of a file; empty when it cannot be read.
std::string slurp(std::string const& path);
std::string quote(std::string const& arg);
// Runs qf with the arguments (and optional shell redirection of stdin).
Run runQf(std::vector<std::string> const& args, std::string const& stdinFile = {});
// Runs a shell command line; gives its exit status.
int shell(std::string const& commandLine);

} // namespace qftest
