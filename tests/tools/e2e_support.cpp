// Process support for the end-to-end tests of qf.
#include "e2e_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qftest {

std::string slurp(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// An unparsable line comes back as a discarded value because exceptions are switched off in the
// parse call, so stray text on standard output drops out without ending the test.
std::vector<nlohmann::json> Run::objects() const {
    std::vector<nlohmann::json> out;
    std::istringstream lines(this->out);
    std::string line;
    while (std::getline(lines, line)) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded())
            out.push_back(std::move(j));
    }
    return out;
}

nlohmann::json Run::object() const {
    auto all = objects();
    // EXPECT records a failure and carries on, since the ASSERT macros cannot be used in a
    // function that returns a value. The return below therefore has to cope with an empty list,
    // and gives {} for it.
    EXPECT_EQ(all.size(), 1u) << "stdout: " << out << "\nstderr: " << err;
    return all.empty() ? nlohmann::json::object() : all.front();
}

Scratch::Scratch() {
    // The process id keeps test programs that run in parallel apart, and the counter keeps the
    // folders within one process apart. It is atomic so that two threads cannot draw the same
    // number.
    static std::atomic<int> counter{0};
    m_dir = (std::filesystem::path(testing::TempDir()) /
             ("qf_e2e_" + std::to_string(::getpid()) + "_" + std::to_string(counter++)))
                .string();
    std::filesystem::create_directories(m_dir);
}

Scratch::~Scratch() {
    // With an error_code, remove_all reports a file system failure through ec, so a failed cleanup
    // does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
}

std::string Scratch::file(std::string const& name, std::string const& text) const {
    std::string path = m_dir + "/" + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is handed to a qf process.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::vector<std::string> summary(nlohmann::json const& rows) {
    std::vector<std::string> out;
    for (auto const& r : rows) {
        std::string line = r["reason"].get<std::string>() + " " +
                           (r.contains("group") ? r["group"].dump() : r["key"]["value"].dump());
        for (auto const& v : r["values"])
            line += " " + v["value"].dump();
        out.push_back(line);
    }
    return out;
}

std::string quote(std::string const& arg) {
    std::string out = "'";
    for (char c : arg) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and reopens it: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

int shell(std::string const& commandLine) {
    int const raw = std::system(commandLine.c_str());
    // A shell ended by a signal has no exit status; -1 stands for that and lies outside the 0 to
    // 255 of a real one.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

Run runQf(std::vector<std::string> const& args, std::string const& stdinFile) {
    Scratch scratch;
    std::string command = quote(QF_BINARY);
    for (auto const& a : args)
        command += " " + quote(a);
    std::string const outFile = scratch.dir() + "/out", errFile = scratch.dir() + "/err";
    command += " >" + quote(outFile) + " 2>" + quote(errFile);
    command += " <" + (stdinFile.empty() ? std::string("/dev/null") : quote(stdinFile));
    Run run;
    run.status = shell(command);
    // The sanitizer builds give their reports an exit status of their own, so
    // a report can never pass for qf's own failure status 1.
    if (run.status == SANITIZER_EXIT_STATUS)
        ADD_FAILURE() << "a sanitizer stopped qf:\n" << slurp(errFile);
    // Both files have to be read before the return, because scratch deletes its folder when it
    // goes out of scope.
    run.out = slurp(outFile);
    run.err = slurp(errFile);
    return run;
}

} // namespace qftest
