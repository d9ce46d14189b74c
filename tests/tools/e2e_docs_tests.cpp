// The examples of the README and the language guide, run as printed. In a
// code block, "$ cat NAME" and the lines after it write a file; "$ qf ..."
// runs the command in the folder of those files and its standard output,
// then its standard error, must be the lines after it, exactly. Commands that
// run until stopped or read a terminal (demo, shell, serve) are left out.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

std::vector<std::string> splitLines(std::string const& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string joined(std::vector<std::string> const& lines, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i)
        out += lines[i] + "\n";
    return out;
}

bool runsUntilStopped(std::string const& command) {
    std::regex const interactive(R"(^qf( .*)? (demo|shell|serve)( |$))");
    return std::regex_search(command, interactive);
}

// Runs every example of one document; gives the number of commands run.
int checkExamples(std::string const& doc) {
    qftest::Scratch scratch;
    std::string const text = qftest::slurp(doc);
    std::regex const block("```[a-z]*\n([^`]*)```");
    int commands = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), block), end; it != end; ++it) {
        auto const lines = splitLines((*it)[1]);
        for (std::size_t i = 0; i < lines.size();) {
            std::size_t next = i + 1;
            while (next < lines.size() && lines[next].rfind("$ ", 0) != 0)
                ++next;
            std::string const command = lines[i].rfind("$ ", 0) == 0 ? lines[i].substr(2) : "";
            std::string const expected = joined(lines, i + 1, next);
            if (command.rfind("cat ", 0) == 0) {
                scratch.file(command.substr(4), expected);
            } else if (command.rfind("qf ", 0) == 0 && !runsUntilStopped(command)) {
                std::string const out = scratch.dir() + "/.out", err = scratch.dir() + "/.err";
                qftest::shell("cd " + qftest::quote(scratch.dir()) + " && " +
                              qftest::quote(QF_BINARY) + command.substr(2) + " >" +
                              qftest::quote(out) + " 2>" + qftest::quote(err) + " </dev/null");
                EXPECT_EQ(qftest::slurp(out) + qftest::slurp(err), expected)
                    << doc << ": $ " << command;
                ++commands;
            }
            i = next;
        }
    }
    return commands;
}

TEST(QfDocs, ReadmeExamplesPrintWhatTheyShow) {
    EXPECT_GT(checkExamples(QF_SOURCE_DIR "/README.md"), 0);
}

TEST(QfDocs, LanguageGuideExamplesPrintWhatTheyShow) {
    EXPECT_GT(checkExamples(QF_SOURCE_DIR "/docs/language.md"), 0);
}

} // namespace
