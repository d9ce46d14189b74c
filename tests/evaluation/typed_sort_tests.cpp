// Sorting rows by key values read once: the order must be exactly that of a
// stable sort with CompareRows, for keys of one kind (read directly) and of
// mixed kinds, NULLs, descending keys, multilingual texts and ties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "data_rows/data_row.h"
#include "data_rows/data_set_header.h"
#include "eval_test_support.h"

namespace {

using Hmi::QF::IDataRow;
using Hmi::QF::QuerySelect;
using RowPtr = Hmi::CHmiQIPtr<IDataRow>;

char const* const kNames[] = {"n", "t", "s", "m", "l"};
constexpr std::uint32_t kColumns = 5;

// Column n: integers or NULL; t: times; s: texts; m: integers, texts and
// floats mixed; l: multilingual texts, plain texts or NULL. Few distinct
// values, so that ties and NULL pairs are common.
// The rows in the order a stable sort on CompareRows gives them.
std::vector<RowPtr> sortedByCompareRows(QuerySelect& q, std::vector<RowPtr> rows,
                                        std::uint32_t language) {
    std::stable_sort(rows.begin(), rows.end(), [&](RowPtr const& a, RowPtr const& b) {
        std::int32_t verdict = 0;
        q.CompareRows(a, b, language, verdict);
        return verdict < 0;
    });
    return rows;
}

std::vector<RowPtr> makeRows(std::size_t count, std::uint64_t seed) {
    std::vector<RowPtr> rows;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return std::uint32_t(seed >> 33);
    };
    for (std::size_t i = 0; i < count; ++i) {
        RowPtr row(new Hmi::QF::DataRow(Hmi::LongVar(std::int64_t(i)), kColumns));
        if (next() % 5 != 0) {
            row->SetColumnValue(0, Hmi::LongVar(std::int64_t(next() % 4) - 1));
        }
        if (next() % 6 != 0) {
            row->SetColumnValue(1, Hmi::TimeVar(1600000000 + next() % 3, next() % 2));
        }
        char const* texts[] = {"", "a", "ab", "b", "\xc3\xa4"};
        if (next() % 6 != 0) {
            row->SetColumnValue(2, Hmi::TextVar(texts[next() % 5]));
        }
        switch (next() % 4) {
        case 0:
            row->SetColumnValue(3, Hmi::AnyTypeVar(Hmi::LongVar(next() % 3)));
            break;
        case 1:
            row->SetColumnValue(3, Hmi::AnyTypeVar(Hmi::TextVar(texts[next() % 5])));
            break;
        case 2:
            row->SetColumnValue(3, Hmi::AnyTypeVar(Hmi::FloatVar(0.5 * (next() % 3))));
            break;
        default:
            break;
        }
        if (std::uint32_t const pick = next() % 3; pick == 0) {
            Hmi::LangText text;
            text.setText(1, texts[next() % 5]);
            text.setText(2, texts[next() % 5]);
            row->SetColumnValue(4, Hmi::AnyTypeVar(Hmi::LangTextVar(text)));
        } else if (pick == 1) {
            row->SetColumnValue(4, Hmi::AnyTypeVar(Hmi::TextVar(texts[next() % 5])));
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(TypedSortKeys, GiveTheOrderOfAStableSortWithCompareRows) {
    Hmi::QF::DataSetHeader header(kColumns);
    for (std::uint32_t i = 0; i < kColumns; ++i) {
        header.SetColumnValue(i, Hmi::TextVar(kNames[i]), i + 1, 0);
    }
    char const* const orders[] = {"n",         "n DESC, t", "t DESC, s, n", "s DESC, n DESC",
                                  "m, n",      "l DESC, n", "n, missing",   "t, m DESC, s",
                                  "s, l, t, n"};
    auto const rows = makeRows(300, 17);
    for (char const* order : orders) {
        for (std::uint32_t language : {1u, 2u}) {
            QuerySelect q;
            Hmi::DynVar indexes;
            // "missing" is bound to no column: NULL on every row.
            q.ParseQuery(Hmi::TextVar(std::string("SELECT * ORDER BY ") + order), &header, indexes);
            ASSERT_NE(q.statement(), nullptr) << order;
            std::vector<RowPtr> const expected = sortedByCompareRows(q, rows, language);
            std::vector<RowPtr> sorted = rows;
            ASSERT_TRUE(q.sortByOrder(
                sorted, [](RowPtr const& r) { return r.get(); }, language))
                << order;
            ASSERT_EQ(sorted.size(), expected.size());
            for (std::size_t i = 0; i < sorted.size(); ++i) {
                ASSERT_EQ(sorted[i].get(), expected[i].get()) << order << " at " << i;
            }
        }
    }
}

// Number and time keys with no NULL among them (sorted on the keys of a row
// packed together): many ties, the extreme numbers in both directions, and
// times of equal seconds; then one NULL, which leaves the comparison to decide.
TEST(TypedSortKeys, NumberAndTimeKeysWithoutNullsKeepTheOrder) {
    Hmi::QF::DataSetHeader header(3);
    char const* const names[] = {"n", "x", "t"};
    for (std::uint32_t i = 0; i < 3; ++i) {
        header.SetColumnValue(i, Hmi::TextVar(names[i]), i + 1, 0);
    }
    std::int64_t const extremes[] = {INT64_MIN, INT64_MIN + 1, -1, 0, 1, INT64_MAX - 1, INT64_MAX};
    std::vector<RowPtr> rows;
    for (int i = 0; i < 70; ++i) {
        RowPtr row(new Hmi::QF::DataRow(Hmi::LongVar(i), 3));
        row->SetColumnValue(0, Hmi::LongVar((i * 7) % 5));
        row->SetColumnValue(1, Hmi::LongVar(extremes[(i * 3) % 7]));
        row->SetColumnValue(2, Hmi::TimeVar(1000 + i % 3, (i * 13) % 4));
        rows.push_back(row);
    }
    char const* const orders[] = {"n", "n DESC, x", "x DESC, n DESC", "t DESC, n", "n, t, x DESC"};
    for (bool const withNull : {false, true}) {
        if (withNull) {
            rows[33]->ClearColumnValue(0);
        }
        for (char const* order : orders) {
            QuerySelect q;
            Hmi::DynVar indexes;
            q.ParseQuery(Hmi::TextVar(std::string("SELECT * ORDER BY ") + order), &header, indexes);
            ASSERT_NE(q.statement(), nullptr) << order;
            std::vector<RowPtr> const expected = sortedByCompareRows(q, rows, 1);
            std::vector<RowPtr> sorted = rows;
            ASSERT_TRUE(q.sortByOrder(
                sorted, [](RowPtr const& r) { return r.get(); }, 1))
                << order;
            for (std::size_t i = 0; i < sorted.size(); ++i) {
                ASSERT_EQ(sorted[i].get(), expected[i].get()) << order << " at " << i;
            }
        }
    }
}

TEST(TypedSortKeys, KeysMadeFromCallsAreLeftToTheComparison) {
    Hmi::QF::DataSetHeader header(kColumns);
    for (std::uint32_t i = 0; i < kColumns; ++i) {
        header.SetColumnValue(i, Hmi::TextVar(kNames[i]), i + 1, 0);
    }
    QuerySelect q;
    Hmi::DynVar indexes;
    ASSERT_EQ(q.ParseQuery(Hmi::TextVar("SELECT * ORDER BY n, POWER(n, 2)"), &header, indexes), 0u);
    auto rows = makeRows(10, 3);
    auto const before = rows;
    EXPECT_FALSE(q.sortByOrder(
        rows, [](RowPtr const& r) { return r.get(); }, 0));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].get(), before[i].get()); // untouched
    }
}

} // namespace
