// The packed row table: every value kind survives the trip through a record,
// equal texts are stored once and go with their last row, the key index
// turns general when a key of another kind arrives, and records replaced or
// removed while a snapshot is open stay readable until it closes; the row
// objects of a batch of matches keep one object per stored row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data_rows/data_row.h"
#include "data_rows/result_set.h"
#include "data_rows/row_store.h"
#include "host/values.h"

namespace {

using namespace Hmi::QF;
using Hmi::CHmiQIPtr;
using storage::Record;
using storage::RowStore;

// The same value as the host sees it: equal, or both NaN of the same kind.
bool sameValue(Hmi::Variable const* a, Hmi::Variable const& b) {
    if (a == nullptr || a->type() != b.type()) {
        return false;
    }
    if (*a == b) {
        return true;
    }
    return !(b == b) && a->toString() == b.toString();
}

CHmiQIPtr<DataRow> rowOf(Hmi::Variable const& key, std::vector<Hmi::Variable const*> values) {
    CHmiQIPtr<DataRow> row(new DataRow(key, std::uint32_t(values.size())));
    for (std::uint32_t i = 0; i < values.size(); ++i) {
        if (values[i] != nullptr) {
            EXPECT_EQ(row->SetColumnValue(i, *values[i]), 0u);
        }
    }
    return row;
}

Record* store(RowStore& rows, Hmi::Variable const& key, std::vector<Hmi::Variable const*> values) {
    CHmiQIPtr<DataRow> const row = rowOf(key, std::move(values));
    rows.encode(*row, row->GetColumnCount());
    return rows.put(key, rows.find(key));
}

TEST(RowStore, EveryValueKindSurvivesARecord) {
    float const nanf = std::numeric_limits<float>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    Hmi::DynVar list;
    list.append(Hmi::LongVar(4));
    list.append(Hmi::TextVar("x"));
    std::vector<std::unique_ptr<Hmi::Variable>> values;
    values.emplace_back(new Hmi::BitVar(true));
    values.emplace_back(new Hmi::BitVar(false));
    values.emplace_back(new Hmi::LongVar(std::numeric_limits<std::int64_t>::min()));
    values.emplace_back(new Hmi::LongVar(-1));
    values.emplace_back(new Hmi::LongVar(std::numeric_limits<std::int64_t>::max()));
    values.emplace_back(new Hmi::UShortVar(65535));
    values.emplace_back(new Hmi::UIntegerVar(std::numeric_limits<std::uint32_t>::max()));
    values.emplace_back(new Hmi::ULongVar(std::numeric_limits<std::uint64_t>::max()));
    values.emplace_back(new Hmi::RealVar(-0.0f));
    values.emplace_back(new Hmi::RealVar(nanf));
    values.emplace_back(new Hmi::FloatVar(-inf));
    values.emplace_back(new Hmi::FloatVar(-1.5e300));
    values.emplace_back(new Hmi::TimeVar(-5, 999));
    values.emplace_back(new Hmi::TimeVar(1764547200, 7));
    values.emplace_back(new Hmi::TextVar(""));
    values.emplace_back(new Hmi::TextVar(std::string(100, 'q')));
    values.emplace_back(new Hmi::TextVar("\xC3\xA4\xE2\x82\xAC"));
    values.emplace_back(new Hmi::CharVar(U'\u20AC'));
    values.emplace_back(new Hmi::UuidVar("5C7A8E51-9D3B-4F0E-A8C2-6B1D0E4F9A37"));
    values.emplace_back(list.clone());

    RowStore rows;
    for (std::size_t i = 0; i < values.size(); ++i) {
        Hmi::Variable const& value = *values[i];
        SCOPED_TRACE("value " + std::to_string(i) + ": " + value.toString().toStdString());
        Hmi::LongVar const key{std::int64_t(i)};
        // Column 0 stays without a value, column 2 holds a number.
        Hmi::LongVar const after(77);
        Record const* const record = store(rows, key, {nullptr, &value, &after});

        storage::CellReader reader = rows.reader(record);
        ASSERT_EQ(reader.columns(), 3u);
        EXPECT_EQ(reader.tag(0), 0u);
        reader.advance(0);
        EXPECT_EQ(reader.equals(1, value), value == value); // NaN differs from itself

        CHmiQIPtr<DataRow> const copy = rows.copyOf(record, key);
        EXPECT_EQ(copy->GetColumnValue(0), nullptr);
        EXPECT_TRUE(sameValue(copy->GetColumnValue(1), value));
        EXPECT_TRUE(sameValue(copy->GetColumnValue(2), after));
        EXPECT_TRUE(sameValue(copy->GetKey(), key));

        storage::RecordRowView view(rows.codec());
        view.load(record, key);
        EXPECT_TRUE(sameValue(view.GetColumnValue(2), after)); // read out of order
        EXPECT_TRUE(sameValue(view.GetColumnValue(1), value));
        EXPECT_EQ(view.GetColumnValue(0), nullptr);
        EXPECT_EQ(view.GetColumnValue(3), nullptr);
    }
}

TEST(RowStore, EqualTextsAreStoredOnceAndGoWithTheirLastRow) {
    RowStore rows;
    Hmi::TextVar const shared(std::string(200, 's'));
    for (int k = 0; k < 500; ++k) {
        Hmi::TextVar const own("row " + std::to_string(k % 10));
        store(rows, Hmi::LongVar(k), {&shared, &own});
    }
    storage::StorageBytes const filled = rows.bytes();
    EXPECT_LT(filled.texts, 200u + 10 * 40u + 200u); // one long text, ten short ones
    // A replacement that keeps the texts adds none.
    store(rows, Hmi::LongVar(3), {&shared, nullptr});
    EXPECT_EQ(rows.bytes().texts, filled.texts);

    for (int k = 0; k < 500; ++k) {
        ASSERT_TRUE(rows.erase(Hmi::LongVar(k)));
    }
    EXPECT_EQ(rows.size(), 0u);
    EXPECT_EQ(rows.bytes().texts, 0u);
    EXPECT_FALSE(rows.erase(Hmi::LongVar(1)));
}

// A replacement encoded over the record it replaces, as the cache writes
// it: kept texts pass to the new record (in place, or into a new record
// while a snapshot is open), replaced texts and copies go (a copy that is
// kept or replaced is the new record's own, deleted once: the address
// sanitizer build sees a double or missing delete), a dropped encoding
// leaves every use as it was, and a row of more columns than its
// replacement gives back the cells past the new ones.
TEST(RowStore, AReplacementOverItsRecordKeepsEachTextsUsesRight) {
    using Values = std::vector<Hmi::Variable const*>;
    Hmi::TextVar const shared("shared"), a("a"), b("b");
    Hmi::DynVar list, otherList;
    list.append(Hmi::TextVar("in a list"));
    otherList.append(Hmi::LongVar(3));
    Hmi::LongVar const n(7);
    struct Step {
        char const* what;
        Values values;
        bool snapshot; // open while the row is replaced
        bool dropped;  // encoded, then discarded
    };
    std::vector<Step> const steps = {
        {"one text kept, one replaced", {&shared, &a, &list}, false, false},
        {"the same again", {&shared, &a, &list}, false, false},
        {"texts change columns", {&a, &shared, &list}, false, false},
        {"a column loses its text", {&a, nullptr, &list}, false, false},
        {"dropped", {&b, &b, nullptr}, false, true},
        {"kept while a snapshot reads", {&a, &b, &list}, true, false},
        {"a copy replaced", {&a, &b, &otherList}, false, false},
        {"a copy replaced while a snapshot reads", {&a, &b, &list}, true, false},
        {"a copy where a text was", {&list, &b, &a}, false, false},
        {"a number where a text was", {&n, &shared}, false, false},
        {"fewer columns", {&shared}, false, false},
    };
    RowStore rows;
    Hmi::LongVar const key(1), other(2);
    store(rows, other, {&shared}); // a second user of "shared" throughout
    store(rows, key, {&shared, &b, &list});
    Values expected = {&shared, &b, &list};
    for (Step const& step : steps) {
        if (step.snapshot) {
            rows.openSnapshot();
        }
        rows.encode(step.values.data(), std::uint32_t(step.values.size()), rows.find(key));
        if (step.dropped) {
            rows.discardEncoded();
        } else {
            rows.put(key, rows.find(key));
            expected = step.values;
        }
        if (step.snapshot) {
            rows.closeSnapshot();
        }
        storage::RecordRowView view(rows.codec());
        view.load(rows.find(key), key);
        for (std::uint32_t i = 0; i < expected.size(); ++i) {
            if (expected[i] != nullptr) {
                EXPECT_TRUE(sameValue(view.GetColumnValue(i), *expected[i])) << step.what << i;
            }
        }
        view.load(rows.find(other), other);
        EXPECT_TRUE(sameValue(view.GetColumnValue(0), shared)) << step.what;
    }
    ASSERT_TRUE(rows.erase(key));
    EXPECT_EQ(rows.codec().texts().count(), 1u); // "shared", of the other row
    ASSERT_TRUE(rows.erase(other));
    EXPECT_EQ(rows.bytes().texts, 0u);
}

TEST(RowStore, AKeyOfAnotherKindTurnsTheIndexIntoTheKeysGeneralOrder) {
    RowStore rows;
    Hmi::LongVar const v(1);
    std::vector<std::unique_ptr<Hmi::Variable>> keys;
    keys.emplace_back(new Hmi::LongVar(30));
    keys.emplace_back(new Hmi::LongVar(-4));
    keys.emplace_back(new Hmi::LongVar(10));
    keys.emplace_back(new Hmi::TextVar("b"));
    keys.emplace_back(new Hmi::ULongVar(10)); // equal number, other kind: another key
    keys.emplace_back(new Hmi::TextVar("a"));
    for (auto const& key : keys) {
        store(rows, *key, {&v});
    }
    ASSERT_EQ(rows.size(), keys.size());
    for (auto const& key : keys) {
        EXPECT_NE(rows.find(*key), nullptr) << key->toString().toStdString();
    }
    EXPECT_EQ(rows.find(Hmi::LongVar(11)), nullptr);

    storage::RowSnapshot const snapshot = rows.openSnapshot();
    ASSERT_EQ(snapshot.size(), keys.size());
    Hmi::LongVar scratch;
    for (std::size_t i = 1; i < snapshot.size(); ++i) {
        Hmi::AnyTypeVar const before(snapshot.key(i - 1, scratch));
        EXPECT_LT(*before, snapshot.key(i, scratch));
    }
    rows.closeSnapshot();
    ASSERT_TRUE(rows.erase(Hmi::ULongVar(10)));
    EXPECT_NE(rows.find(Hmi::LongVar(10)), nullptr);
}

// A lookup is remembered for the change that follows it; keys added or
// removed in between move the index's entries (also across its chunks).
TEST(RowStore, AKeyIsFoundAfterTheIndexChangedAroundIt) {
    RowStore rows;
    Hmi::LongVar const v(1);
    std::map<std::int64_t, Record const*> stored;
    for (std::int64_t k = 0; k < 600; k += 2) {
        stored[k] = store(rows, Hmi::LongVar(k), {&v});
    }
    for (std::int64_t k = 1; k < 600; k += 4) {
        Hmi::LongVar const looked(k + 1);
        ASSERT_EQ(rows.find(looked), stored[k + 1]);
        stored[k] = store(rows, Hmi::LongVar(k), {&v}); // lands just before the one looked up
        EXPECT_EQ(rows.find(looked), stored[k + 1]) << k + 1;
        ASSERT_TRUE(rows.erase(Hmi::LongVar(k - 1)));
        stored.erase(k - 1);
        EXPECT_EQ(rows.find(looked), stored[k + 1]) << k + 1;
    }
    for (auto const& [k, record] : stored) {
        EXPECT_EQ(rows.find(Hmi::LongVar(k)), record) << k;
    }
    EXPECT_EQ(rows.find(Hmi::LongVar(0)), nullptr);
}

// Keys added in falling order (each the new first key of its chunk), in
// gaps and past the end, and removed from the front, middle and back of
// chunks until chunks merge, in both index kinds: every stored key is found
// with its record, and no removed key is.
TEST(RowStore, EveryKeyIsFoundWhileChunksSplitAndMerge) {
    Hmi::LongVar const v(1);
    for (bool const general : {false, true}) {
        RowStore rows;
        std::map<std::int64_t, Record const*> stored;
        if (general) {
            store(rows, Hmi::TextVar("turns the index general"), {&v});
        }
        auto const put = [&](std::int64_t k) { stored[k] = store(rows, Hmi::LongVar(k), {&v}); };
        auto const erase = [&](std::int64_t k) {
            ASSERT_EQ(rows.erase(Hmi::LongVar(k)), stored.erase(k) == 1) << k;
        };
        for (std::int64_t k = 3000; k > 0; k -= 3) {
            put(k); // falling: always before every key stored
        }
        for (std::int64_t k = 1; k < 3000; k += 6) {
            put(k); // into gaps
        }
        for (std::int64_t k = 3001; k < 3400; ++k) {
            put(k); // past the end
        }
        std::uint64_t rng = 12345;
        for (int i = 0; i < 2500; ++i) {
            rng = rng * 6364136223846793005ull + 1442695040888963407ull;
            erase(std::int64_t(rng >> 33) % 3400); // until most chunks run sparse
        }
        for (std::int64_t k = 0; k < 3400; ++k) {
            auto const it = stored.find(k);
            EXPECT_EQ(rows.find(Hmi::LongVar(k)), it != stored.end() ? it->second : nullptr)
                << (general ? "general " : "numbers ") << k;
        }
        EXPECT_EQ(rows.size(), stored.size() + (general ? 1 : 0));
    }
}

TEST(RowStore, RowsReplacedOrRemovedDuringASnapshotStayReadableUntilItCloses) {
    RowStore rows;
    std::string const longText(64, 'o');
    for (int k = 0; k < 100; ++k) {
        Hmi::TextVar const text(longText + std::to_string(k));
        Hmi::LongVar const n(k);
        store(rows, Hmi::LongVar(k), {&n, &text});
    }
    storage::RowSnapshot const snapshot = rows.openSnapshot();
    std::size_t const textsBefore = rows.codec().texts().count();
    for (int k = 0; k < 100; ++k) {
        if (k % 2 == 0) {
            Hmi::TextVar const text("new");
            Hmi::LongVar const n(-k);
            store(rows, Hmi::LongVar(k), {&n, &text});
        } else {
            ASSERT_TRUE(rows.erase(Hmi::LongVar(k)));
        }
    }
    // The snapshot still reads every row as it was.
    storage::RecordRowView view(snapshot.codec());
    Hmi::LongVar scratch;
    ASSERT_EQ(snapshot.size(), 100u);
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        view.load(snapshot.record(i), snapshot.key(i, scratch));
        auto const expected = Hmi::TextVar(longText + std::to_string(i));
        EXPECT_TRUE(sameValue(view.GetColumnValue(1), expected)) << i;
        CHmiQIPtr<IDataRow> const row = snapshot.row(i);
        EXPECT_TRUE(sameValue(row->GetColumnValue(0), Hmi::LongVar(std::int64_t(i)))) << i;
    }
    EXPECT_EQ(rows.codec().texts().count(), textsBefore + 1);
    rows.closeSnapshot();
    EXPECT_EQ(rows.codec().texts().count(), 1u); // only "new" is left
    EXPECT_EQ(rows.size(), 50u);
}

// A view loaded from a snapshot's entry takes the entry's key only when it is
// asked for, from numbered and from general indexes alike, and follows each
// row's own layout when rows of two layouts alternate; a load with a given
// key in between leaves no trace of the entry before.
TEST(RowStore, ASnapshotViewGivesEachEntrysKeyAndLayout) {
    for (bool const general : {false, true}) {
        RowStore rows;
        for (int k = 0; k < 6; ++k) {
            Hmi::LongVar const n(k * 100);
            Hmi::TextVar const text("t" + std::to_string(k));
            // Odd rows hold a text where even rows hold a number.
            store(rows, Hmi::LongVar(k),
                  {k % 2 == 0 ? static_cast<Hmi::Variable const*>(&n) : &text});
        }
        if (general) {
            Hmi::TextVar const last("last");
            store(rows, Hmi::TextVar("z"), {&last});
        }
        storage::RowSnapshot const snapshot = rows.openSnapshot();
        storage::RecordRowView view(snapshot.codec());
        Hmi::LongVar const other(-1);
        for (std::size_t i = 0; i < 6; ++i) {
            view.load(snapshot.record(i), other);
            EXPECT_TRUE(sameValue(view.GetKey(), other));
            view.load(snapshot, i);
            EXPECT_TRUE(sameValue(view.GetKey(), Hmi::LongVar(std::int64_t(i)))) << i;
            Cell cell;
            view.readCell(0, cell);
            if (i % 2 == 0) {
                ASSERT_EQ(cell.kind, CellKind::Integer) << i;
                EXPECT_EQ(cell.integer, std::int64_t(i) * 100);
                EXPECT_TRUE(sameValue(view.GetColumnValue(0), Hmi::LongVar(std::int64_t(i) * 100)));
            } else {
                ASSERT_EQ(cell.kind, CellKind::Text) << i;
                EXPECT_EQ(cell.text(), "t" + std::to_string(i));
            }
        }
        if (general) {
            view.load(snapshot, 6);
            EXPECT_TRUE(sameValue(view.GetKey(), Hmi::TextVar("z")));
        }
        rows.closeSnapshot();
    }
}

// The objects that a batch of matches appends: a held object of its row (made
// by a single hand-out, or by an earlier batch) comes back as itself, the
// others are new, linked and held by the set alone; once nobody holds one,
// the next batch makes a new object that a single hand-out then gives too.
TEST(RowStore, ABatchOfMatchesGivesTheObjectThatStandsForEachRow) {
    RowStore rows;
    for (int k = 0; k < 4; ++k) {
        Hmi::TextVar const text("row " + std::to_string(k));
        store(rows, Hmi::LongVar(k), {&text});
    }
    storage::RowSnapshot const snapshot = rows.openSnapshot();
    CHmiQIPtr<IDataRow> const held = snapshot.row(1);
    std::size_t const picked[] = {0, 1, 3};
    CHmiQIPtr<ResultSet> const first(new ResultSet(1));
    snapshot.appendRows(picked, 3, *first, RowChangeReason::Add);
    ASSERT_EQ(first->entries().size(), 3u);
    EXPECT_EQ(first->entries()[1].first.get(), held.get());
    auto* const made = dynamic_cast<DataRow*>(first->entries()[0].first.get());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->References(), 1u);
    EXPECT_EQ(first->entries()[2].first->GetKey()->toString(), Hmi::CharString("3"));
    EXPECT_TRUE(sameValue(first->entries()[2].first->GetColumnValue(0), Hmi::TextVar("row 3")));
    EXPECT_EQ(snapshot.row(0).get(), made);

    CHmiQIPtr<ResultSet> const second(new ResultSet(1));
    snapshot.appendRows(picked, 3, *second, RowChangeReason::Add);
    for (std::size_t n = 0; n < 3; ++n) {
        EXPECT_EQ(second->entries()[n].first.get(), first->entries()[n].first.get()) << n;
    }
    EXPECT_EQ(made->References(), 2u);

    first->entries().clear();
    second->entries().clear(); // row 0's object is gone
    CHmiQIPtr<ResultSet> const third(new ResultSet(1));
    snapshot.appendRows(picked, 1, *third, RowChangeReason::Add);
    ASSERT_EQ(third->entries().size(), 1u);
    EXPECT_EQ(snapshot.row(0).get(), third->entries()[0].first.get());
    EXPECT_EQ(third->entries()[0].second, RowChangeReason::Add);
    rows.closeSnapshot();
}

} // namespace
