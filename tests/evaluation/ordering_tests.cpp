// Ordered selections and the ORDER BY comparison: NULL placement, ties in
// arrival order, two NULL keys ending a comparison, descending and unnamed
// keys, on value tuples and on data rows; tuple errors and the provider
// protocol.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "data_rows/data_row.h"
#include "data_rows/data_set_header.h"
#include "eval_test_support.h"

namespace {

using Hmi::QF::QuerySelect;
using qftest::hex;

using Cell = std::optional<std::int64_t>; // nullopt: a NULL value

Hmi::DynVar namesOf(std::vector<char const*> const& names) {
    Hmi::DynVar out;
    for (char const* n : names) {
        out.append(Hmi::TextVar(n));
    }
    return out;
}

// One DynVar tuple per row of cells; NULL cells are empty AnyTypeVars.
Hmi::DynVar tuplesOf(std::vector<std::vector<Cell>> const& rows) {
    Hmi::DynVar out;
    for (auto const& row : rows) {
        Hmi::DynVar tuple;
        for (Cell const& c : row) {
            if (c) {
                tuple.append(Hmi::LongVar(*c));
            } else {
                tuple.append(Hmi::AnyTypeVar());
            }
        }
        out.append(tuple);
    }
    return out;
}

// Each result as its items' texts joined by "|".
std::vector<std::string> resultTexts(Hmi::DynVar const& rows) {
    std::vector<std::string> out;
    for (Hmi::Variable const& r : rows) {
        std::string line;
        for (Hmi::Variable const& item : *r.as<Hmi::DynVar>()) {
            if (!line.empty())
                line += "|";
            line += item.toString().toStdString();
        }
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> select(char const* query, std::vector<char const*> const& names,
                                std::vector<std::vector<Cell>> const& rows,
                                Hmi::Result* code = nullptr) {
    QuerySelect q;
    EXPECT_EQ(q.Parse(Hmi::TextVar(query), nullptr), 0u) << query;
    Hmi::DynVar out;
    Hmi::Result const r = q.SelectFromTuples(namesOf(names), tuplesOf(rows), out);
    if (code != nullptr) {
        *code = r;
    } else {
        EXPECT_EQ(hex(r), "0x00000000") << query;
    }
    return resultTexts(out);
}

using Texts = std::vector<std::string>;

TEST(OrderingTuples, NullsTiesAndDirections) {
    // (x, arrival number)
    std::vector<std::vector<Cell>> const rows = {{2, 1}, {1, 2}, {2, 3}, {std::nullopt, 4}};
    struct Case {
        char const* query;
        Texts expected;
    };
    std::vector<Case> const cases = {
        {"SELECT x, n ORDER BY x", {"NULL|4", "1|2", "2|1", "2|3"}},
        {"SELECT x, n ORDER BY x DESC", {"2|1", "2|3", "1|2", "NULL|4"}},
        {"SELECT x, n", {"2|1", "1|2", "2|3", "NULL|4"}}, // no ORDER BY: arrival order
        {"SELECT x, n ORDER BY x DESC, n DESC", {"2|3", "2|1", "1|2", "NULL|4"}},
        // An unnamed key (a function call) is evaluated on each tuple.
        {"SELECT x, n ORDER BY COALESCE(x, 0) DESC", {"2|1", "2|3", "1|2", "NULL|4"}},
        {"SELECT x, n ORDER BY COALESCE(x, 5)", {"1|2", "2|1", "2|3", "NULL|4"}},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(select(c.query, {"x", "n"}, rows), c.expected) << c.query;
    }
}

TEST(OrderingTuples, TwoNullKeysEndTheComparison) {
    // Both x are NULL: y is not consulted, arrival order is kept either way.
    std::vector<std::vector<Cell>> const rows = {
        {std::nullopt, 9}, {std::nullopt, 1}, {0, 5}, {0, 3}};
    EXPECT_EQ(select("SELECT y ORDER BY x, y", {"x", "y"}, rows), (Texts{"9", "1", "3", "5"}));
    EXPECT_EQ(select("SELECT y ORDER BY x, y DESC", {"x", "y"}, rows), (Texts{"9", "1", "5", "3"}));
    // A missing entry counts as NULL, and names are matched, not aliases.
    EXPECT_EQ(select("SELECT y ORDER BY z, y", {"x", "y"}, rows), (Texts{"9", "1", "5", "3"}));
}

// Records the argument of every call of the custom key function, so the
// elements that the binary search probes can be seen.
class KeyRecorder : public qftest::TestProvider {
public:
    Hmi::Result CallFunction(Hmi::TextVar const& functionName, Hmi::DynVar const& arguments,
                             Hmi::AnyTypeVar& result) override {
        auto const* held = arguments.getAt(0)->as<Hmi::AnyTypeVar>();
        seen.push_back(held->getAs<Hmi::LongVar>()->value());
        return qftest::TestProvider::CallFunction(functionName, arguments, result);
    }
    std::vector<std::int64_t> seen;
};

TEST(OrderingTuples, BinarySearchProbesTheLowerMiddleFirst) {
    KeyRecorder provider;
    QuerySelect q(&provider);
    ASSERT_EQ(q.Parse(Hmi::TextVar("SELECT x ORDER BY twice(x)"), nullptr), 0u);
    Hmi::DynVar out;
    ASSERT_EQ(q.SelectFromTuples(namesOf({"x"}), tuplesOf({{10}, {20}, {30}, {40}, {25}}), out),
              0u);
    EXPECT_EQ(resultTexts(out), (Texts{"10", "20", "25", "30", "40"}));
    // Each comparison evaluates the key on the new tuple, then on the probed
    // one: element (count - 1) / 2 first, then the half the verdict points to.
    EXPECT_EQ(provider.seen,
              (std::vector<std::int64_t>{20, 10, 30, 10, 30, 20, 40, 20, 40, 30, 25, 20, 25, 30}));
    q.SetValueProvider(nullptr);
}

TEST(OrderingTuples, ManyTuplesStaySortedAndStable) {
    // Enough tuples for the binary search to take many steps.
    std::vector<std::vector<Cell>> rows;
    for (std::int64_t i = 0; i < 200; ++i) {
        rows.push_back({(i * 37) % 11, i});
    }
    Texts const got = select("SELECT k, i ORDER BY k", {"k", "i"}, rows);
    ASSERT_EQ(got.size(), rows.size());
    Texts expected;
    for (std::int64_t k = 0; k < 11; ++k) {
        for (std::int64_t i = 0; i < 200; ++i) {
            if ((i * 37) % 11 == k)
                expected.push_back(std::to_string(k) + "|" + std::to_string(i));
        }
    }
    EXPECT_EQ(got, expected);
}

TEST(OrderingTuples, WhereFiltersAndTupleErrorsKeepEarlierResults) {
    Hmi::Result code = 0;
    // Tuples that do not pass the WHERE clause are left out without failing.
    EXPECT_EQ(select("SELECT x WHERE x > 1 ORDER BY x DESC", {"x"}, {{1}, {3}, {2}, {0}}),
              (Texts{"3", "2"}));

    struct Case {
        Hmi::Variable const* badTuple;
        char const* code;
        char const* message;
    };
    Hmi::DynVar tooLong;
    tooLong.append(Hmi::LongVar(1));
    tooLong.append(Hmi::LongVar(2));
    Hmi::RecVar shortRecord;
    Hmi::LongVar plain(5);
    std::vector<Case> const cases = {
        {&tooLong, "0x800C9067", "The size of the value tuple is not right"},
        {&shortRecord, "0x800C9067", "The size of the value tuple is not right"},
        {&plain, "0x800C9066", "A required value tuple is not valid"},
    };
    for (Case const& c : cases) {
        Hmi::DynVar tuples = tuplesOf({{4}, {3}});
        tuples.append(*c.badTuple);
        Hmi::DynVar after;
        after.append(Hmi::LongVar(1));
        tuples.append(after); // never looked at
        QuerySelect q;
        ASSERT_EQ(q.Parse(Hmi::TextVar("SELECT x ORDER BY x"), nullptr), 0u);
        Hmi::TraceCollector traces;
        Hmi::DynVar out;
        EXPECT_EQ(hex(q.SelectFromTuples(namesOf({"x"}), tuples, out)), c.code);
        EXPECT_EQ(resultTexts(out), (Texts{"3", "4"}));
        EXPECT_EQ(traces.texts("QuerySelect"),
                  std::vector<std::string>{std::string("String: SELECT x ORDER BY x \r\n Error: ") +
                                           c.message});
    }

    // A record of the right length is a tuple like an array.
    Hmi::RecVar record;
    record.appendField(Hmi::LongVar(7));
    Hmi::DynVar tuples;
    tuples.append(record);
    QuerySelect q;
    ASSERT_EQ(q.Parse(Hmi::TextVar("SELECT x + 1"), nullptr), 0u);
    Hmi::DynVar out;
    EXPECT_EQ(q.SelectFromTuples(namesOf({"x"}), tuples, out), 0u);
    EXPECT_EQ(resultTexts(out), (Texts{"8"}));

    // An evaluation failure ends the selection with its code.
    EXPECT_EQ(select("SELECT x / y", {"x", "y"}, {{4, 2}, {1, 0}, {6, 3}}, &code), (Texts{"2"}));
    EXPECT_EQ(hex(code), "0x802C906B");

    // Not parsed: nothing and success.
    QuerySelect unparsed;
    Hmi::DynVar stale = tuplesOf({{1}});
    EXPECT_EQ(unparsed.SelectFromTuples(namesOf({"x"}), tuplesOf({{1}}), stale), 0u);
    EXPECT_TRUE(stale.empty());
}

// Hands out a fixed list of tuples, one per GetNextValues.
class TupleProvider : public qftest::TestProvider {
public:
    Hmi::Result GetNextValues(Hmi::Variable const* request, Hmi::MappingVar& values,
                              Hmi::BitVar& more) override {
        requests.push_back(request);
        keysSeen.push_back(values.getNumberOfItems());
        if (next == failAt) {
            return 0x80000123u;
        }
        if (next == throwAt) {
            throw std::runtime_error("provider down");
        }
        std::vector<Cell> const& t = tuples[next++];
        for (std::uint32_t i = 0; i < t.size(); ++i) {
            if (t[i]) {
                values.setValueAt(i, &static_cast<Hmi::Variable const&>(Hmi::LongVar(*t[i])));
            } else {
                values.setValueAt(i, nullptr);
            }
        }
        more.setValue(next < tuples.size());
        return 0;
    }

    std::vector<std::vector<Cell>> tuples;
    std::size_t next = 0;
    std::size_t failAt = ~std::size_t(0);
    std::size_t throwAt = ~std::size_t(0);
    std::vector<Hmi::Variable const*> requests;
    std::vector<std::uint32_t> keysSeen;
};

TEST(OrderingProvider, TuplesUntilMoreIsFalse) {
    TupleProvider provider;
    provider.tuples = {{3, 1}, {1, 2}, {5, 0}, {2, 7}};
    QuerySelect q(&provider);
    ASSERT_EQ(q.Parse(Hmi::TextVar("SELECT a WHERE b > 0 ORDER BY a DESC"), nullptr), 0u);
    Hmi::LongVar request(42);
    Hmi::DynVar out;
    EXPECT_EQ(q.SelectFromProvider(namesOf({"a", "b"}), &request, out), 0u);
    // The last tuple (more = false on its call) is still evaluated.
    EXPECT_EQ(resultTexts(out), (Texts{"3", "2", "1"}));
    ASSERT_EQ(provider.requests.size(), 4u);
    EXPECT_EQ(provider.requests[0], &request);
    EXPECT_EQ(provider.keysSeen[0], 2u); // the names are preset as keys

    // A provider failure ends the selection; results so far stay.
    TupleProvider failing;
    failing.tuples = {{3, 1}, {1, 2}, {5, 1}};
    failing.failAt = 2;
    QuerySelect f(&failing);
    ASSERT_EQ(f.Parse(Hmi::TextVar("SELECT a ORDER BY a"), nullptr), 0u);
    EXPECT_EQ(hex(f.SelectFromProvider(namesOf({"a", "b"}), nullptr, out)), "0x80000123");
    EXPECT_EQ(resultTexts(out), (Texts{"1", "3"}));

    // A provider that throws ends it the same way, with the code of an
    // escaped exception.
    TupleProvider throwing;
    throwing.tuples = failing.tuples;
    throwing.throwAt = 2;
    QuerySelect t(&throwing);
    ASSERT_EQ(t.Parse(Hmi::TextVar("SELECT a ORDER BY a"), nullptr), 0u);
    Hmi::TraceCollector traces;
    EXPECT_EQ(hex(t.SelectFromProvider(namesOf({"a", "b"}), nullptr, out)), "0x800C9065");
    EXPECT_EQ(resultTexts(out), (Texts{"1", "3"}));
    EXPECT_EQ(traces.texts("QuerySelect"),
              std::vector<std::string>{"String: SELECT a ORDER BY a \r\n Error: Unknown Error"});
}

TEST(OrderingProvider, WithoutProviderNothingIsAsked) {
    QuerySelect q;
    ASSERT_EQ(q.Parse(Hmi::TextVar("SELECT a"), nullptr), 0u);
    Hmi::TraceCollector traces;
    Hmi::DynVar out = tuplesOf({{1}});
    EXPECT_EQ(hex(q.SelectFromProvider(namesOf({"a"}), nullptr, out)), "0x802C9068");
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(traces.texts("QuerySelect"),
              std::vector<std::string>{"String: SELECT a \r\n Error: Required Value not found"});

    // With a provider but no statement: success, and the provider is not asked.
    TupleProvider provider;
    QuerySelect unparsed(&provider);
    EXPECT_EQ(unparsed.SelectFromProvider(namesOf({"a"}), nullptr, out), 0u);
    EXPECT_TRUE(provider.requests.empty());
}

// Rows of a header Num, Word, Label (multilingual), Num2.
class OrderingRows : public ::testing::Test {
protected:
    OrderingRows() : header(4) {
        char const* names[] = {"Num", "Word", "Label", "Num2"};
        for (std::uint32_t i = 0; i < 4; ++i) {
            header.SetColumnValue(i, Hmi::TextVar(names[i]), i + 1, 0);
        }
    }
    Hmi::QF::IDataRow* row(Cell num, char const* text, char const* english, char const* german,
                           Cell num2 = std::nullopt) {
        auto* r = new Hmi::QF::DataRow(Hmi::LongVar(std::int64_t(rows.size())), 4);
        rows.emplace_back(r);
        if (num)
            r->SetColumnValue(0, Hmi::LongVar(*num));
        if (text)
            r->SetColumnValue(1, Hmi::TextVar(text));
        if (english || german) {
            Hmi::LangText t;
            if (english)
                t.setText(1033, english);
            if (german)
                t.setText(1031, german);
            r->SetColumnValue(2, Hmi::LangTextVar(t));
        }
        if (num2)
            r->SetColumnValue(3, Hmi::LongVar(*num2));
        return r;
    }
    std::int32_t compare(QuerySelect& q, Hmi::QF::IDataRow* a, Hmi::QF::IDataRow* b,
                         std::uint32_t language = 1033) {
        std::int32_t result = 77;
        EXPECT_EQ(q.CompareRows(a, b, language, result), 0u);
        return result;
    }
    void parse(QuerySelect& q, char const* query) {
        Hmi::DynVar indexes;
        ASSERT_EQ(q.ParseQuery(Hmi::TextVar(query), &header, indexes), 0u) << query;
    }

    Hmi::QF::DataSetHeader header;
    std::vector<Hmi::CHmiQIPtr<Hmi::QF::DataRow>>
        rows; // as the final class: AddRef is not a virtual call
};

TEST_F(OrderingRows, KeysNullsAndDirections) {
    auto* one = row(1, "b", nullptr, nullptr, 5);
    auto* two = row(2, "a", nullptr, nullptr, 5);
    auto* nul = row(std::nullopt, "c", nullptr, nullptr, 5);
    auto* nul2 = row(std::nullopt, "a", nullptr, nullptr, 1);
    struct Case {
        char const* query;
        Hmi::QF::IDataRow* a;
        Hmi::QF::IDataRow* b;
        std::int32_t expected;
    };
    std::vector<Case> const cases = {
        {"SELECT * ORDER BY num", one, two, -1},
        {"SELECT * ORDER BY num", two, one, 1},
        {"SELECT * ORDER BY num", one, one, 0},
        {"SELECT * ORDER BY num DESC", one, two, 1},
        {"SELECT * ORDER BY num", nul, one, -1}, // NULL first ascending
        {"SELECT * ORDER BY num", one, nul, 1},
        {"SELECT * ORDER BY num DESC", nul, one, 1},   // and last descending
        {"SELECT * ORDER BY num, word", nul, nul2, 0}, // two NULLs end it
        {"SELECT * ORDER BY num2, word", one, two, 1}, // the second key decides
        {"SELECT * ORDER BY num2 DESC, word DESC", one, two, -1},
        {"SELECT * ORDER BY word", two, nul2, 0},
        // Unnamed keys are evaluated on the rows.
        {"SELECT * ORDER BY POWER(num, 2) DESC", one, two, 1},
        {"SELECT * ORDER BY TO_STRING(num)", nul, one, -1},
        // A failing unnamed key counts as NULL on both sides.
        {"SELECT * ORDER BY nosuch(num), num", one, two, 0},
        {"SELECT * WHERE num > 0", one, two, 0}, // no ORDER BY
    };
    for (Case const& c : cases) {
        QuerySelect q;
        parse(q, c.query);
        EXPECT_EQ(compare(q, c.a, c.b), c.expected) << c.query;
    }
    QuerySelect q;
    parse(q, "SELECT * ORDER BY num");
    EXPECT_EQ(compare(q, nullptr, one), 0);
    QuerySelect unparsed;
    EXPECT_EQ(compare(unparsed, one, two), 0);
}

TEST_F(OrderingRows, MultilingualTextsCompareInTheRequestedLanguage) {
    auto* apple = row(1, nullptr, "apple", "Zitrone");
    auto* berry = row(1, nullptr, "berry", "Apfel");
    auto* englishOnly = row(1, nullptr, "", "x");
    auto* none = row(1, nullptr, nullptr, nullptr);
    QuerySelect q;
    parse(q, "SELECT * ORDER BY label, num");
    EXPECT_EQ(compare(q, apple, berry, 1033), -1);
    EXPECT_EQ(compare(q, apple, berry, 1031), 1);
    // A language the texts lack reads as empty texts: equal, next key decides.
    EXPECT_EQ(compare(q, apple, berry, 7), 0);
    // NULL reads as the empty text.
    EXPECT_EQ(compare(q, none, apple, 1033), -1);
    EXPECT_EQ(compare(q, englishOnly, none, 1033), 0);

    QuerySelect desc;
    parse(desc, "SELECT * ORDER BY label DESC");
    EXPECT_EQ(compare(desc, apple, berry, 1033), 1);
}

} // namespace
