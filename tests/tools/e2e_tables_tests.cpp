// End-to-end: select and watch on data files that the tests write, through
// a DataCache fed by the CSV data source and a QueryProcessor; and every
// kind of data file error, which stops the command before any delivery.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

using nlohmann::json;
using qftest::runQf;
using qftest::Scratch;
using qftest::summary;

// The rows are deliberately out of key order (3, 1, 2), so a test can tell sorting from file
// order. The first column is the key. Row 1 has no level and row 2 no seen, which gives the tests
// their nulls, and the quoted name in row 2 holds a comma that must not split the field.
char const kData[] = "id:LINT,name:STRING,level:LREAL,active:BOOL,seen:DATETIME\n"
                     "3,pump,2.5,true,2020-01-01T10:00:00Z\n"
                     "1,valve,,false,2020-01-02T00:00:00Z\n"
                     "2,\"fan, big\",7.25,true,\n";

TEST(QfSelect, RowsComeInOrderWithTypedKeysAndSelectedValues) {
    Scratch s;
    auto data = s.file("data.csv", kData);
    // ORDER BY differs from the key order (2, 3).
    auto run = runQf({"select", "--json",
                      "SELECT name, level FROM t WHERE level > 1 ORDER BY "
                      "level",
                      "--csv", data});
    EXPECT_EQ(run.status, 0) << run.err;
    auto o = run.object();
    EXPECT_EQ(o["code"], "0x00000000");
    EXPECT_EQ(o["columns"], json({"name", "level"}));
    // The valve row is missing because its level is null and so does not satisfy level > 1.
    // Sorting by level puts 2.5 before 7.25, hence key 3 before key 2.
    EXPECT_EQ(summary(o["rows"]),
              (std::vector<std::string>{"ADD 3 \"pump\" 2.5", "ADD 2 \"fan, big\" 7.25"}));
    // summary() drops the types, so the type of the key and of one value are checked on the JSON
    // itself.
    EXPECT_EQ(o["rows"][0]["key"], json::parse(R"({"type":"LINT","value":3})"));
    EXPECT_EQ(o["rows"][0]["values"][1]["type"], "LREAL");
}

TEST(QfSelect, KeyOrderNullsTimesAndBooleans) {
    Scratch s;
    auto data = s.file("data.csv", kData);
    // Without ORDER BY the rows must come by ascending key, 1, 2, 3, although the file holds them
    // as 3, 1, 2. The query also has no FROM clause, which is accepted.
    auto run = runQf({"select", "--json", "SELECT level, seen, active", "--csv", data});
    EXPECT_EQ(run.status, 0) << run.err;
    auto o = run.object();
    // Times are written with milliseconds even where the file gave whole seconds: 10:00:00Z comes
    // back as 10:00:00.000Z.
    EXPECT_EQ(summary(o["rows"]),
              (std::vector<std::string>{"ADD 1 null \"2020-01-02T00:00:00.000Z\" false",
                                        "ADD 2 7.25 null true",
                                        "ADD 3 2.5 \"2020-01-01T10:00:00.000Z\" true"}));
    // A null value carries the type NULL and not the LREAL of its column, so a reader of the
    // output cannot take the column type from such a cell.
    EXPECT_EQ(o["rows"][0]["values"][0], json::parse(R"({"type":"NULL","value":null})"));
    EXPECT_EQ(o["rows"][0]["values"][1]["type"], "DATETIME");
    EXPECT_EQ(o["rows"][0]["values"][2]["type"], "BOOL");
}

// Two kinds of query error are kept apart by code: an unknown column ends in 9066 and a syntax
// error in 9065. Both give exit status 1.
TEST(QfSelect, QueryErrorsKeepTheirCodes) {
    Scratch s;
    auto data = s.file("data.csv", kData);
    auto badColumn = runQf({"select", "--json", "SELECT nosuch FROM t", "--csv", data});
    EXPECT_EQ(badColumn.status, 1);
    auto o = badColumn.object();
    EXPECT_EQ(o["code"], "0x801c9066");
    EXPECT_EQ(o["rows"], json::array());
    // ASSERT leaves the test here when the trace is empty, so the next line does not index an
    // empty list.
    ASSERT_FALSE(o["trace"].empty());
    EXPECT_EQ(o["trace"][0], "String: SELECT nosuch FROM t \r\n Error: Bad Column/Attribute Name");
    auto syntax = runQf({"select", "--json", "SELECT FROM", "--csv", data});
    EXPECT_EQ(syntax.status, 1);
    EXPECT_EQ(syntax.object()["code"], "0x801c9065");
}

TEST(QfSelect, TraceSettingWritesOnlyThatChannelToStandardError) {
    Scratch s;
    auto data = s.file("data.csv", kData);
    auto run =
        runQf({"--trace", "QueryProcessor=5,Work", "select", "--json", "SELECT id", "--csv", data});
    EXPECT_EQ(run.status, 0);
    // The text proves that the chosen channel was written at level 5; the check for DataCache
    // below proves that a channel not named in the setting stayed silent.
    EXPECT_NE(run.err.find("QueryProcessor 5: PrepareAnswer - Context: 1"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("DataCache"), std::string::npos) << run.err;
    // The "trace" list holds errors only.
    EXPECT_EQ(run.object()["trace"], json::array());
}

TEST(QfWatch, AnswerThenUpdatesWithReasonsInOrder) {
    Scratch s;
    auto data = s.file("data.csv", kData);
    // Each commit closes a batch, and a batch gives at most one update event. The last change has
    // no commit after it.
    auto changes = s.file("changes.csv",
                          "+,4,motor,9.5,true,\n"
                          "commit\n"
                          // pump drops out (a changed selected column: MODIFY, REMOVE); fan moves
                          "+,3,pump,1.5,true,2020-01-01T10:00:00Z\n"
                          "+,2,\"fan, big\",8,true,\n"
                          "commit\n"
                          "-,4,motor,9.5,true,\n" // the whole row or the key alone
                          "-,99\n"
                          "commit\n"
                          // never matches: an empty update is not delivered
                          "+,1,valve,0.5,false,\n");
    auto run = runQf({"watch", "--json",
                      "SELECT name, level FROM t WHERE level > 2 ORDER BY "
                      "level DESC",
                      "--csv", data, "--changes", changes});
    EXPECT_EQ(run.status, 0) << run.err;
    auto events = run.objects();
    // One answer, three updates and the end make five. The last change leaves valve at 0.5, below
    // the limit of 2, so it adds no event. ASSERT guards the indexes used below.
    ASSERT_EQ(events.size(), 5u) << run.out;
    EXPECT_EQ(events[0]["event"], "answer");
    EXPECT_EQ(summary(events[0]["rows"]),
              (std::vector<std::string>{"ADD 2 \"fan, big\" 7.25", "ADD 3 \"pump\" 2.5"}));
    EXPECT_EQ(events[1]["event"], "update");
    EXPECT_EQ(summary(events[1]["rows"]), (std::vector<std::string>{"ADD 4 \"motor\" 9.5"}));
    // Fan moves from 7.25 to 8 and still matches. Pump falls from 2.5 to 1.5 and no longer
    // satisfies level > 2: it is first reported as modified and then removed, and both rows carry
    // the new value 1.5. The 8 of the changes file is printed as 8.0 because the column is LREAL.
    EXPECT_EQ(summary(events[2]["rows"]),
              (std::vector<std::string>{"MODIFY 2 \"fan, big\" 8.0", "MODIFY 3 \"pump\" 1.5",
                                        "REMOVE 3 \"pump\" 1.5"}));
    // The batch also deletes key 99, which the table never held; that deletion yields neither a
    // row nor an error.
    EXPECT_EQ(summary(events[3]["rows"]), (std::vector<std::string>{"REMOVE 4 \"motor\" 9.5"}));
    EXPECT_EQ(events[4]["event"], "end");
    EXPECT_EQ(events[4]["code"], "0x00000000");
    EXPECT_EQ(events[4]["trace"], json::array());
}

TEST(QfWatch, AFailedSubscriptionEndsWithItsCode) {
    Scratch s;
    auto data = s.file("data.csv", kData);
    auto changes = s.file("changes.csv", "+,4,motor,9.5,true,\n");
    auto run =
        runQf({"watch", "--json", "SELECT nosuch FROM t", "--csv", data, "--changes", changes});
    EXPECT_EQ(run.status, 1);
    auto events = run.objects();
    // A query that cannot be prepared gives no answer event, and the waiting change is not
    // delivered either: the end event is the whole output.
    ASSERT_EQ(events.size(), 1u) << run.out;
    EXPECT_EQ(events[0]["event"], "end");
    EXPECT_EQ(events[0]["code"], "0x801c9066");
    ASSERT_FALSE(events[0]["trace"].empty());
    EXPECT_EQ(events[0]["trace"][0],
              "String: SELECT nosuch FROM t \r\n Error: Bad Column/Attribute Name");
}

TEST(QfDataFiles, ErrorsNameFileLineAndFieldBeforeAnyDelivery) {
    Scratch s;
    // The changes cases share this valid table, so that the error they report can come from the
    // changes file alone.
    auto good = s.file("good.csv", kData);
    struct Case {
        std::string data;
        std::string changes; // empty: select
        std::string says;
    };
    std::vector<Case> const cases = {
        {s.file("type.csv", "id:LINT,n:LINT\n1,2\n2,two\n"), "",
         "type.csv:3: field 2: column 'n': 'two' is not a LINT"},
        {s.file("header.csv", "id:LINT,n\n"), "",
         "header.csv:1: field 2: 'n' is not a column of the form name:TYPE"},
        {s.file("count.csv", "id:LINT,n:LINT\n1,2,3\n"), "",
         "count.csv:2: field 3: 3 fields, the header has 2"},
        {s.file("quote.csv", "id:LINT,n:STRING\n1,a\"b\n"), "",
         "quote.csv:2: field 2: malformed field: a quote inside an unquoted field or text after a "
         "closing quote"},
        {s.file("dup.csv", "id:LINT\n1\n1\n"), "",
         "dup.csv:3: field 1: key 1 repeats the row of line 2"},
        {good, s.file("op.csv", "+,5,x,1,true,\n*,5\n"),
         "op.csv:2: field 1: unknown operation '*' (+, - or commit)"},
        {good, s.file("value.csv", "commit\n+,5,x,high,true,\n"),
         "value.csv:2: field 4: column 'level': 'high' is not a LREAL"},
        {good, s.file("short.csv", "+,5,x\n"),
         "short.csv:1: field 4: '+' needs 5 fields after it, found 2"},
    };
    for (auto const& c : cases) {
        std::vector<std::string> args;
        // An empty changes path selects the command: the data file errors are tried through
        // select, the changes file errors through watch.
        if (c.changes.empty())
            args = {"select", "--json", "SELECT id", "--csv", c.data};
        else
            args = {"watch", "--json", "SELECT id", "--csv", c.data, "--changes", c.changes};
        auto run = runQf(args);
        EXPECT_EQ(run.status, 1) << c.says;
        // The whole message: the file's path, the line, the field and the reason.
        EXPECT_NE(run.err.find("qf: " + s.dir() + "/" + c.says + "\n"), std::string::npos)
            << run.err;
        auto objects = run.objects();
        // ASSERT leaves the whole test, not just this round of the loop, because the checks below
        // read the first object.
        ASSERT_EQ(objects.size(), 1u) << run.out; // no answer, no rows
        auto const& o = objects[0];
        EXPECT_EQ(o["error"], s.dir() + "/" + c.says);
        EXPECT_EQ(o["code"], "0x80000000");
        EXPECT_EQ(o["trace"], json::array());
        if (c.changes.empty()) {
            // select keeps its shape: no columns, no rows.
            EXPECT_EQ(o["columns"], json::array());
            EXPECT_EQ(o["rows"], json::array());
        } else {
            // watch reports the failure in its usual end event, so a consumer of the stream needs
            // no second way to notice that it is over.
            EXPECT_EQ(o["event"], "end");
            EXPECT_FALSE(o.contains("rows"));
        }
    }
}

} // namespace
