// End-to-end: what qf computes beyond the plug-in's rows. Expression items,
// DISTINCT, GROUP BY, HAVING and aggregates with SQL's NULL rules in select,
// and the same kept live by watch from the processor's deliveries.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

using nlohmann::json;
using qftest::runQf;
using qftest::Scratch;
using qftest::summary;

char const kAlarms[] = "id:LINT,area:STRING,level:LREAL,prio:LINT\n"
                       "1,boiler,2.5,3\n"
                       "2,boiler,,1\n"
                       "3,turbine,7.5,3\n"
                       "4,turbine,1.5,\n"
                       "5,yard,,2\n";

json selectJson(std::string const& data, std::string const& query) {
    auto run = runQf({"select", "--json", query, "--csv", data});
    EXPECT_EQ(run.status, 0) << query << "\n" << run.err;
    return run.object();
}

TEST(QfCompute, SelectComputesItemsGroupsAndAggregates) {
    Scratch s;
    auto data = s.file("alarms.csv", kAlarms);
    struct Case {
        char const* query;
        std::vector<std::string> columns;
        std::vector<std::string> rows;
    };
    Case const cases[] = {
        // An expression item next to a plain one; NULL arithmetic is NULL.
        {"SELECT area, level * 2 AS twice FROM t WHERE id < 3",
         {"area", "twice"},
         {"ADD 1 \"boiler\" 5.0", "ADD 2 \"boiler\" null"}},
        // Ordered by an alias, which the processor cannot bind.
        {"SELECT id, level * 2 AS twice FROM t WHERE level > 1 ORDER BY twice DESC",
         {"id", "twice"},
         {"ADD 3 3 15.0", "ADD 1 1 5.0", "ADD 4 4 3.0"}},
        // NULLs are skipped; groups come in group value order.
        {"SELECT area, COUNT(level), SUM(prio), AVG(level), MIN(level), MAX(prio) FROM t "
         "GROUP BY area",
         {"area", "COUNT(level)", "SUM(prio)", "AVG(level)", "MIN(level)", "MAX(prio)"},
         {"ADD [{\"type\":\"STRING\",\"value\":\"boiler\"}] \"boiler\" 1 4 2.5 2.5 3",
          "ADD [{\"type\":\"STRING\",\"value\":\"turbine\"}] \"turbine\" 2 3 4.5 1.5 3",
          "ADD [{\"type\":\"STRING\",\"value\":\"yard\"}] \"yard\" 0 2 null null 2"}},
        // HAVING over an aggregate, ORDER BY an aggregate's alias.
        {"SELECT area, COUNT(id) AS n FROM t GROUP BY area HAVING COUNT(id) > 1 ORDER BY n DESC",
         {"area", "n"},
         {"ADD [{\"type\":\"STRING\",\"value\":\"boiler\"}] \"boiler\" 2",
          "ADD [{\"type\":\"STRING\",\"value\":\"turbine\"}] \"turbine\" 2"}},
        // HAVING may name an item by its alias.
        {"SELECT area, COUNT(id) AS n FROM t GROUP BY area HAVING n = 1",
         {"area", "n"},
         {"ADD [{\"type\":\"STRING\",\"value\":\"yard\"}] \"yard\" 1"}},
        // One group without GROUP BY, also when no row matches.
        {"SELECT COUNT(id), COUNT(DISTINCT area), SUM(level) FROM t",
         {"COUNT(id)", "COUNT(DISTINCT area)", "SUM(level)"},
         {"ADD [] 5 3 11.5"}},
        {"SELECT COUNT(id), SUM(level), MAX(area) FROM t WHERE id > 99",
         {"COUNT(id)", "SUM(level)", "MAX(area)"},
         {"ADD [] 0 null null"}},
        // DISTINCT groups by the select items; NULL is one value and sorts first.
        {"SELECT DISTINCT prio FROM t",
         {"prio"},
         {"ADD [{\"type\":\"NULL\",\"value\":null}] null",
          "ADD [{\"type\":\"LINT\",\"value\":1}] 1", "ADD [{\"type\":\"LINT\",\"value\":2}] 2",
          "ADD [{\"type\":\"LINT\",\"value\":3}] 3"}},
        // A GROUP BY expression, used again by the item built on it.
        {"SELECT prio * 10 + 1 AS p, COUNT(id) FROM t WHERE prio > 1 GROUP BY prio * 10",
         {"p", "COUNT(id)"},
         {"ADD [{\"type\":\"LINT\",\"value\":20}] 21 1",
          "ADD [{\"type\":\"LINT\",\"value\":30}] 31 2"}},
    };
    for (auto const& c : cases) {
        auto o = selectJson(data, c.query);
        EXPECT_EQ(o["code"], "0x00000000") << c.query;
        EXPECT_EQ(o["columns"], json(c.columns)) << c.query;
        EXPECT_EQ(summary(o["rows"]), c.rows) << c.query;
    }
}

TEST(QfCompute, StatementsQfCannotComputeFailWithAReason) {
    Scratch s;
    auto data = s.file("alarms.csv", kAlarms);
    struct Case {
        char const* query;
        char const* code;
        char const* reason;
    };
    Case const cases[] = {
        {"SELECT area, level FROM t GROUP BY area", "0x801c9065", "level is neither in GROUP BY"},
        {"SELECT area FROM t GROUP BY area HAVING nosuch > 1", "0x801c9066", "nosuch"},
        {"SELECT * FROM t GROUP BY area", "0x801c9065", "* cannot be selected"},
        {"SELECT level * 0.0000001 FROM t", "0x801c9065", "would be rounded"},
    };
    for (auto const& c : cases) {
        auto run = runQf({"select", "--json", c.query, "--csv", data});
        EXPECT_EQ(run.status, 1) << c.query;
        auto o = run.object();
        EXPECT_EQ(o["code"], c.code) << c.query;
        EXPECT_NE(o.value("error", "").find(c.reason), std::string::npos) << c.query << "\n" << o;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    }
    // A name the table lacks is still the processor's error, with its trace.
    auto bad = runQf({"select", "--json", "SELECT nosuch * 2 FROM t", "--csv", data});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.object()["code"], "0x801c9066");
}

TEST(QfCompute, WatchKeepsComputedItemsLive) {
    Scratch s;
    auto data = s.file("alarms.csv", kAlarms);
    // Row 1's level changes, and so its item; row 3's prio changes, which
    // the processor reports (qf reads prio) but which changes nothing shown;
    // row 4 changes and leaves.
    auto changes = s.file("changes.csv", "+,1,boiler,4,3\n+,3,turbine,7.5,4\ncommit\n"
                                         "+,4,turbine,0.5,\ncommit\n");
    auto run = runQf({"watch", "--json",
                      "SELECT id, level * 2 AS twice, prio > 2 AS urgent FROM t WHERE level > 1",
                      "--csv", data, "--changes", changes});
    EXPECT_EQ(run.status, 0) << run.err;
    auto events = run.objects();
    ASSERT_EQ(events.size(), 4u) << run.out;
    EXPECT_EQ(
        summary(events[0]["rows"]),
        (std::vector<std::string>{"ADD 1 1 5.0 true", "ADD 3 3 15.0 true", "ADD 4 4 3.0 false"}));
    EXPECT_EQ(summary(events[1]["rows"]), (std::vector<std::string>{"MODIFY 1 1 8.0 true"}));
    EXPECT_EQ(summary(events[2]["rows"]),
              (std::vector<std::string>{"MODIFY 4 4 1.0 false", "REMOVE 4 4 1.0 false"}));
    EXPECT_EQ(events[3]["event"], "end");
}

TEST(QfCompute, WatchMovesRowsBetweenGroupsIncrementally) {
    Scratch s;
    auto data = s.file("alarms.csv", kAlarms);
    // Row 5 moves from yard (which empties) to boiler; row 6 opens a new
    // group; then boiler's MIN leaves with its row and row 2 gets a level.
    auto changes = s.file("changes.csv", "+,5,boiler,9,2\n+,6,coal,1,1\ncommit\n"
                                         "-,1\n+,2,boiler,3,1\ncommit\n");
    auto run = runQf({"watch", "--json",
                      "SELECT area, COUNT(id) AS n, MIN(level), SUM(prio) FROM t GROUP BY area "
                      "ORDER BY area DESC",
                      "--csv", data, "--changes", changes});
    EXPECT_EQ(run.status, 0) << run.err;
    auto events = run.objects();
    ASSERT_EQ(events.size(), 4u) << run.out;
    auto group = [](char const* area) {
        return std::string("[{\"type\":\"STRING\",\"value\":\"") + area + "\"}] \"" + area + "\"";
    };
    EXPECT_EQ(summary(events[0]["rows"]),
              (std::vector<std::string>{"ADD " + group("yard") + " 1 null 2",
                                        "ADD " + group("turbine") + " 2 1.5 3",
                                        "ADD " + group("boiler") + " 2 2.5 4"}));
    EXPECT_EQ(summary(events[1]["rows"]),
              (std::vector<std::string>{"REMOVE " + group("yard") + " 1 null 2",
                                        "ADD " + group("coal") + " 1 1.0 1",
                                        "MODIFY " + group("boiler") + " 3 2.5 6"}));
    EXPECT_EQ(summary(events[2]["rows"]),
              (std::vector<std::string>{"MODIFY " + group("boiler") + " 2 3.0 3"}));
}

TEST(QfCompute, AQuotedNameThatBindsToNoColumnGetsANote) {
    Scratch s;
    auto data = s.file("alarms.csv", kAlarms);
    auto run = runQf({"select", "SELECT id FROM t WHERE area = \"boiler\"", "--csv", data});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("(0 rows)"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("\"boiler\" names no column"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("'boiler'"), std::string::npos) << run.err;
    // The shell says the same for a filter.
    auto shellRun = runQf({"shell", "--csv", data}, s.file("in.txt", "area = \"boiler\";\n"));
    EXPECT_NE(shellRun.err.find("\"boiler\" names no column"), std::string::npos) << shellRun.err;
    // A quoted name that is a column is no mistake.
    auto column = runQf({"select", "SELECT \"id\" FROM t WHERE \"area\" = 'yard'", "--csv", data});
    EXPECT_NE(column.out.find("(1 row)"), std::string::npos) << column.out;
    EXPECT_EQ(column.err, "");
}

} // namespace
