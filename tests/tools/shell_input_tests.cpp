// The shell's input: statements split at ';' outside texts, quoted names and
// comments, and the words that Tab offers.
#include <gtest/gtest.h>

#include "shell_completion.h"
#include "statement_splitter.h"

namespace {

using qf::StatementSplitter;

// Feeds the lines and gives every statement, the unfinished one last.
std::vector<std::string> split(std::vector<std::string> const& lines) {
    StatementSplitter splitter;
    std::vector<std::string> out;
    for (auto const& line : lines)
        for (auto& s : splitter.feed(line))
            out.push_back(s);
    if (auto rest = splitter.finish())
        out.push_back("[" + *rest + "]");
    return out;
}

TEST(StatementSplitter, EndsStatementsOnlyAtSemicolonsOutsideQuotesAndComments) {
    struct Case {
        std::vector<std::string> lines;
        std::vector<std::string> statements;
    };
    Case const cases[] = {
        {{"SELECT a; SELECT b;"}, {"SELECT a", " SELECT b"}},
        {{"SELECT a", "FROM t;"}, {"SELECT a\nFROM t"}},
        {{"SELECT 'x;y', \"a;b\" FROM t;"}, {"SELECT 'x;y', \"a;b\" FROM t"}},
        {{"SELECT 'it''s;' FROM t;"}, {"SELECT 'it''s;' FROM t"}},
        {{"SELECT a -- not; the end", "FROM t;"}, {"SELECT a -- not; the end\nFROM t"}},
        // A text may span lines; its ';' still ends nothing.
        {{"SELECT 'a", ";b' FROM t;"}, {"SELECT 'a\n;b' FROM t"}},
        // Empty statements, blanks and comments alone make no statement.
        {{";;", "   ", "-- just a comment;"}, {}},
        // The last statement needs no ';'.
        {{"SELECT a; SELECT", "b"}, {"SELECT a", "[ SELECT\nb\n]"}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(split(c.lines), c.statements) << c.lines.front();
}

TEST(StatementSplitter, PendingAndClear) {
    StatementSplitter splitter;
    EXPECT_FALSE(splitter.pending());
    splitter.feed("  -- a comment");
    EXPECT_FALSE(splitter.pending());
    splitter.feed("SELECT 'open");
    EXPECT_TRUE(splitter.pending());
    splitter.clear();
    EXPECT_FALSE(splitter.pending());
    EXPECT_EQ(splitter.feed("SELECT 1;"), std::vector<std::string>{"SELECT 1"});
}

TEST(ShellCompletion, OffersKeyWordsFunctionsColumnsAndCommands) {
    std::vector<std::string> const columns{"level", "Label", "name"};
    EXPECT_EQ(qf::completionsOf("LE", columns), (std::vector<std::string>{"level"}));
    EXPECT_EQ(qf::completionsOf("la", columns), (std::vector<std::string>{"Label"}));
    EXPECT_EQ(qf::completionsOf("sel", columns), (std::vector<std::string>{"select"}));
    EXPECT_EQ(qf::completionsOf("TO_L", columns),
              (std::vector<std::string>{"TO_LINT", "TO_LREAL"}));
    EXPECT_EQ(qf::completionsOf("\\w", columns), (std::vector<std::string>{"\\watch"}));
    EXPECT_TRUE(qf::completionsOf("zz", columns).empty());
}

} // namespace
