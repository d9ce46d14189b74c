// End-to-end: the value commands of qf (parse, eval, filter, names, rename)
// and its usage errors, run as a separate process with --json.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

using qftest::runQf;

// Runs the qf program with argument lists and checks its exit status, its output and error text,
// and the JSON object it prints with --json. Status 2 means that the arguments were wrong, 1 that
// the work failed, and 0 that there is an answer, even if the answer is that a condition is false.
// The JSON code tells such outcomes apart, so most tests check both. Each test starts its own
// processes and shares no state with the others.
TEST(QfCli, UsageErrorsGiveOneLineAndStatusTwo) {
    // The first list is empty, a call with no command at all. "novalue" has no equals sign and
    // "=5" has no name before it; rename comes without a replacement, select without --csv and
    // watch without --changes.
    std::vector<std::vector<std::string>> const cases = {
        {},
        {"frobnicate"},
        {"parse"},
        {"parse", "SELECT a", "extra"},
        {"eval", "SELECT a", "novalue"},
        {"eval", "SELECT a", "=5"},
        {"rename", "a > 1"},
        {"select", "SELECT a"},
        {"watch", "SELECT a", "--csv", "x.csv"},
        {"--trace", "QuerySelect=9", "parse", "SELECT a"},
        {"--trace", "QuerySelect", "parse", "SELECT a"},
        {"parse", "--bogus", "SELECT a"},
        {"demo", "--seconds", "-1"},
    };
    for (auto const& args : cases) {
        auto run = runQf(args);
        std::string line;
        for (auto const& a : args)
            line += a + " ";
        EXPECT_EQ(run.status, 2) << line;
        EXPECT_TRUE(run.out.empty()) << line;
        ASSERT_FALSE(run.err.empty()) << line;
        // The first newline must also be the last character, which means exactly one line. The
        // ASSERT above is needed for this: on an empty string find gives npos and size() - 1 wraps
        // around to the same value, so the comparison would pass.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << line << ": " << run.err;
    }
}

TEST(QfCli, EveryCommandAnswersHelp) {
    // command is a std::string, not a char pointer, so that it can be joined to the usage text
    // below.
    for (std::string command :
         {"parse", "eval", "filter", "names", "rename", "select", "watch", "demo", "shell"}) {
        auto run = runQf({command, "--help"});
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_NE(run.out.find("Usage: qf " + command), std::string::npos) << run.out;
    }
    auto run = runQf({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("watch"), std::string::npos);
}

TEST(QfCli, PluginThatCannotBeLoadedIsAFailureNotAUsageError) {
    auto run = runQf({"--plugin", "/nonexistent/libqueryfilter.so", "parse", "--json", "SELECT a"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("/nonexistent/libqueryfilter.so"), std::string::npos) << run.err;
    // The JSON object is printed on failure too, next to the message on the error stream.
    auto o = run.object();
    EXPECT_TRUE(o.contains("error"));
    EXPECT_EQ(o["code"], "0x80000000");
    EXPECT_FALSE(o.contains("text")); // parse gives its texts only where a call succeeded
    // Other commands keep their members, empty.
    auto filter =
        runQf({"--plugin", "/nonexistent/libqueryfilter.so", "filter", "--json", "a > 1"});
    EXPECT_EQ(filter.status, 1);
    auto f = filter.object();
    EXPECT_EQ(f["code"], "0x80000000");
    // contains has to come first: on a non-const object, operator[] inserts a null for a key that
    // is absent, so is_null() alone would also pass with no verdict member.
    EXPECT_TRUE(f.contains("verdict") && f["verdict"].is_null()) << f.dump();
}

TEST(QfCli, TraceOptionsTakeOneValueAndTheChannelsOwnSettingWins) {
    // After the command name, --trace must not swallow the statement.
    auto run = runQf({"parse", "--trace", "QuerySelect=5,Work", "--json", "SELECT a"});
    // The value "QuerySelect=5,Work" is one argument with two channels; had --trace taken the next
    // arguments as well, no statement would be left to parse.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.object()["text"], "SELECT a");
    EXPECT_NE(run.err.find("QuerySelect 5: Query string succesfully parsed!"), std::string::npos)
        << run.err;
    // Two settings need two options.
    auto two = runQf({"--trace", "QuerySelect=5", "QueryEngine=4", "parse", "SELECT a"});
    // "QueryEngine=4" has no --trace before it, so it is not read as a setting and the call is a
    // usage error.
    EXPECT_EQ(two.status, 2);
    // A channel's own setting wins over "*", in either order.
    auto all = runQf({"--trace", "*=5", "parse", "SELECT FROM"});
    // The statement is invalid on purpose, because the message looked for here is the one written
    // at level 2 when parsing fails.
    EXPECT_NE(all.err.find("QueryEngine/QuerySelect 2: String: SELECT FROM"), std::string::npos)
        << all.err;
    for (auto const& order : {std::vector<std::string>{"*=5", "QuerySelect=0"},
                              std::vector<std::string>{"QuerySelect=0", "*=5"}}) {
        auto run = runQf({"--trace", order[0], "--trace", order[1], "parse", "SELECT FROM"});
        EXPECT_EQ(run.status, 1);
        // QuerySelect=0 silences even the level 2 message seen just above under "*=5" alone. The
        // search text has no component prefix, so it would also match "QueryEngine/QuerySelect
        // 2:".
        EXPECT_EQ(run.err.find("QuerySelect 2:"), std::string::npos) << order[0] << run.err;
    }
}

TEST(QfParse, ValidStatementGivesCanonicalTextsAndNames) {
    // Written in lower case with <> so that the output shows what is normalised: keywords become
    // upper case and <> becomes !=, while the parentheses and the doubled quote in 'x''y' stay.
    auto run = runQf({"parse", "--json",
                      "select a, price * 2 as total from t where (a = 1 or b <> 'x''y') and c "
                      "is not null order by a desc"});
    EXPECT_EQ(run.status, 0) << run.err;
    auto o = run.object();
    EXPECT_EQ(o["code"], "0x00000000");
    EXPECT_EQ(o["text"], "SELECT a, price * 2 FROM t WHERE (a = 1 OR b != 'x''y') AND c IS NOT "
                         "NULL ORDER BY a DESC");
    // The two texts differ only in "AS total", which text leaves out.
    EXPECT_EQ(o["aliasText"], "SELECT a, price * 2 AS total FROM t WHERE (a = 1 OR b != 'x''y') "
                              "AND c IS NOT NULL ORDER BY a DESC");
    // Each name is listed once, in order of first use, although a occurs three times. The alias
    // total, the table t and the literal are not names.
    EXPECT_EQ(o["names"], nlohmann::json({"a", "price", "b", "c"}));
    EXPECT_EQ(o["trace"], nlohmann::json::array());
}

TEST(QfParse, SyntaxErrorGivesCodeTraceAndNoTexts) {
    auto run = runQf({"parse", "--json", "SELECT FROM"});
    EXPECT_EQ(run.status, 1);
    auto o = run.object();
    EXPECT_EQ(o["code"], "0x801c9065");
    EXPECT_FALSE(o.contains("text"));
    EXPECT_FALSE(o.contains("aliasText"));
    EXPECT_FALSE(o.contains("names"));
    // The parse error, then the names that could not be listed, as the
    // components wrote them.
    EXPECT_EQ(o["trace"],
              nlohmann::json({"String: SELECT FROM \r\n Error: syntax error, "
                              "unexpected FROM \r\n  Line: 0 \r\n   Col: 7",
                              "String: SELECT FROM \r\n Error: The query is not valid"}))
        << o.dump();
}

TEST(QfEval, ValuesAreReadAsLiteralsOfTheLanguage) {
    // kind: the data type number of the value as stored in the set (TYPE_OF
    // sees it before evaluation turns booleans into integers).
    struct Case {
        // value is what follows the equals sign on the command line; type and expected are what
        // the evaluated item must show in the JSON.
        char const* value;
        char const* type;
        nlohmann::json expected;
        int kind;
    };
    // 0x1F is 1 * 16 + 15 = 31. A REF of three parts prints the remaining three as *. The last
    // case passes "v18=" with nothing after the sign, which is an empty text and not NULL.
    Case const cases[] = {
        {"5", "LINT", 5, 5},
        {"-5", "LINT", -5, 5},
        {"0x1F", "LINT", 31, 5},
        {"2.5", "LREAL", 2.5, 11},
        {"-1e3", "LREAL", -1000.0, 11},
        {"'it''s'", "STRING", "it's", 14},
        {"2020-01-01T10:00:00Z", "DATETIME", "2020-01-01T10:00:00.000Z", 13},
        {"{0123ABCD-0000-4000-8000-00000000000F}", "UUID", "0123abcd-0000-4000-8000-00000000000f",
         22},
        {"0123abcd-0000-4000-8000-00000000000f", "UUID", "0123abcd-0000-4000-8000-00000000000f",
         22},
        {"<1.2.3>", "REF", "1.2.3.*.*.*", 26},
        // A boolean in a value set reads as an integer in evaluation (not as the text "TRUE").
        {"TRUE", "LINT", 1, 1},
        {"FALSE", "LINT", 0, 1},
        {"NULL", "NULL", nullptr, 0},
        // Not one literal: taken as a text, as written.
        {"hello", "STRING", "hello", 14},
        {"1+2", "STRING", "1+2", 14},
        {"5 x", "STRING", "5 x", 14},
        {"LINT", "STRING", "LINT", 14},
        {"5!", "STRING", "5!", 14},
        {"", "STRING", "", 14},
    };
    // The empty third argument keeps a place for the statement, which is complete only after the
    // loop has named the values. The second run below replaces just that place and passes the same
    // values again.
    std::vector<std::string> args{"eval", "--json", ""};
    std::string select = "SELECT ";
    int i = 0;
    for (auto const& c : cases) {
        std::string const name = "v" + std::to_string(i++);
        // i has already been raised on the line before, so it is 1 in the first round and no comma
        // is written: "SELECT v0, v1, ...".
        select += (i > 1 ? ", " : "") + name;
        args.push_back(name + "=" + c.value);
    }
    args[2] = select;
    auto run = runQf(args);
    EXPECT_EQ(run.status, 0) << run.err;
    auto o = run.object();
    EXPECT_EQ(o["code"], "0x00000000") << o.dump();
    ASSERT_EQ(o["values"].size(), std::size(cases)) << o.dump();
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        // The type needs its own check, because JSON numbers compare by value and an integer 5
        // would equal 5.0.
        EXPECT_EQ(o["values"][k]["type"], cases[k].type) << cases[k].value;
        EXPECT_EQ(o["values"][k]["value"], cases[k].expected) << cases[k].value;
    }

    // Asks for TYPE_OF(v0), TYPE_OF(v1) and so on over the same values. TRUE shows why a second
    // run is needed: it evaluates to the LINT 1 but is stored with kind 1, not 5.
    std::string kinds = "SELECT ";
    for (std::size_t k = 0; k < std::size(cases); ++k)
        kinds += (k > 0 ? ", TYPE_OF(v" : "TYPE_OF(v") + std::to_string(k) + ")";
    args[2] = kinds;
    auto typed = runQf(args);
    EXPECT_EQ(typed.status, 0) << typed.err;
    auto t = typed.object();
    ASSERT_EQ(t["values"].size(), std::size(cases)) << t.dump();
    for (std::size_t k = 0; k < std::size(cases); ++k)
        EXPECT_EQ(t["values"][k]["value"], cases[k].kind) << cases[k].value;
}

TEST(QfEval, WhereAndMissingNames) {
    // A false WHERE is a verdict, not a failure.
    auto no = runQf({"eval", "--json", "SELECT a WHERE a > 10", "a=5"});
    // Only the code 0x803c9066 reveals that the row was turned down; the status is the same as for
    // a match.
    EXPECT_EQ(no.status, 0);
    EXPECT_EQ(no.object()["code"], "0x803c9066");
    auto yes = runQf({"eval", "--json", "SELECT a * 2, b WHERE a > 1", "a=5", "b='x'"});
    EXPECT_EQ(yes.status, 0);
    EXPECT_EQ(
        yes.object()["values"],
        nlohmann::json::parse(R"([{"type":"LINT","value":10},{"type":"STRING","value":"x"}])"));
    // qf sets no value provider: a name the set lacks fails the evaluation.
    auto missing = runQf({"eval", "--json", "SELECT a, b", "a=1"});
    // a has a value and b has none, so the evaluation gets through the first item and stops at the
    // second.
    EXPECT_EQ(missing.status, 1);
    auto o = missing.object();
    EXPECT_EQ(o["code"], "0x802c9068");
    // Items evaluated before the failure stay in the list.
    EXPECT_EQ(o["values"], nlohmann::json::parse(R"([{"type":"LINT","value":1}])"));
    EXPECT_EQ(o["trace"],
              nlohmann::json({"String: SELECT a, b \r\n Error: Required Value not found"}));
    // A statement that does not parse still has its (empty) list.
    auto syntax = runQf({"eval", "--json", "SELECT FROM"});
    EXPECT_EQ(syntax.status, 1);
    auto so = syntax.object();
    EXPECT_EQ(so["code"], "0x801c9065");
    // Compared with an empty array, not just tested for emptiness, so that a null or absent member
    // fails.
    EXPECT_EQ(so["values"], nlohmann::json::array()) << so.dump();
}

TEST(QfFilter, VerdictsAndFailures) {
    // args starts with the condition, followed by its name=value pairs; the loop puts the command
    // and --json before them.
    struct Case {
        std::vector<std::string> args;
        char const* code;
        nlohmann::json verdict;
        int status;
    };
    // True and false verdicts both end with status 0, and a false one carries the same code as a
    // false WHERE in eval. In the third case 'pump' matches 'pu%' and 2.5 lies between 1 and 3, so
    // both sides of the AND hold.
    std::vector<Case> const cases = {
        {{"a > 1", "a=5"}, "0x00000000", true, 0},
        {{"a > 1", "a=0"}, "0x803c9066", false, 0},
        {{"name LIKE 'pu%' AND level BETWEEN 1 AND 3", "name='pump'", "level=2.5"},
         "0x00000000",
         true,
         0},
        {{"x IS NULL", "x=NULL"}, "0x00000000", true, 0},
        {{"x = 1", "x=NULL"}, "0x803c9066", false, 0}, // NULL compares false
        {{"t < 2021-01-01T00:00:00Z", "t=2020-06-01T00:00:00Z"}, "0x00000000", true, 0},
    };
    for (auto const& c : cases) {
        std::vector<std::string> args{"filter", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto run = runQf(args);
        EXPECT_EQ(run.status, c.status) << c.args[0];
        auto o = run.object();
        EXPECT_EQ(o["code"], c.code) << c.args[0] << ": " << o.dump();
        EXPECT_EQ(o["verdict"], c.verdict) << c.args[0];
    }
    // A missing name, an unknown function and a non-condition fail: no verdict, status 1.
    std::pair<std::string, std::string> const failures[] = {
        {"a > 1", "0x802c9068"}, {"NOSUCHFUNCTION(b) = 1", "0x802c9069"}, {"b + 1", "0x801c9065"}};
    for (auto const& [filter, code] : failures) {
        // Only b is given, so "a > 1" fails for want of a value, while the other two fail although
        // b is there. Three different codes keep the causes apart.
        auto run = runQf({"filter", "--json", filter, "b=1"});
        EXPECT_EQ(run.status, 1) << filter;
        auto o = run.object();
        EXPECT_TRUE(o.contains("verdict") && o["verdict"].is_null()) << o.dump();
        EXPECT_EQ(o["code"], code) << filter;
    }
}

TEST(QfNamesAndRename, ListAndReplaceVariables) {
    auto names = runQf({"names", "--json", "a > 1 AND b = c OR a < TRUE"});
    EXPECT_EQ(names.status, 0);
    // a is used twice but listed once, and TRUE is a literal, not a name.
    EXPECT_EQ(names.object()["names"], nlohmann::json({"a", "b", "c"}));

    auto rename = runQf({"rename", "--json", "a > 1 AND b = 'x'", "a=alpha", "b=Tag.Value"});
    EXPECT_EQ(rename.status, 0) << rename.err;
    auto o = rename.object();
    EXPECT_EQ(o["code"], "0x00000000");
    // Both replacements are made in one call, a dotted name is written without quotes, and the
    // text literal 'x' is left alone.
    EXPECT_EQ(o["text"], "alpha > 1 AND Tag.Value = 'x'");

    auto bad = runQf({"rename", "--json", "a >", "a=b"});
    // The condition breaks off after the operator, so there is nothing to rename; the code is the
    // one parse gives for a syntax error.
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.object()["code"], "0x801c9065");
}

} // namespace
