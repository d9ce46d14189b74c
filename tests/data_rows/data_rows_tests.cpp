// The column header, the data row and the result set: column definition,
// typed values, deep copies, iteration, reference counting and dumps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_rows/data_row.h"
#include "data_rows/data_set_header.h"
#include "data_rows/result_set.h"
#include "host/trace.h"
#include "interfaces/ids.h"
#include "qftest/expected_codes.h"

namespace {

using namespace Hmi::QF;
using Hmi::CHmiQIPtr;
using namespace qftest::codes;

// Renders an object's TraceOut as text. The stream carries the verbosity and each object decides
// what to do with it: header and row list all columns even at 0, while the result set shortens its
// list. The default of 2 is enough for a set of five rows to appear whole.
std::string dump(Hmi::ITraceable& object, std::uint32_t verbosity = 2) {
    Hmi::TraceParameterStream stream(verbosity);
    object.TraceOut(stream);
    return stream.getMessage();
}

// ---------------------------------------------------------------------------
// Object rules shared by header, row and result set.

struct Made {
    Hmi::IHmiUnknown* object; // primary view, count 0
    Hmi::UuidVar const* primaryId;
};

class ObjectRules : public ::testing::TestWithParam<int> {
protected:
    // Makes one object per test parameter; any value but 0 and 1 gives the result set. The cast
    // chooses the interface through which the pointer becomes IHmiUnknown, so that its address can
    // be compared with what QueryInterface hands out. Nothing owns the result yet: the caller's
    // first QueryInterface counts the first reference.
    static Made make(int which) {
        switch (which) {
        case 0:
            return {static_cast<IDataColumns*>(new DataSetHeader(2)), &IID_IDataColumns};
        case 1:
            return {static_cast<IDataRow*>(new DataRow(Hmi::LongVar(1), 2)), &IID_IDataRow};
        default:
            return {static_cast<IDataSet*>(new ResultSet(0)), &IID_IDataSet};
        }
    }
};

// Follows one count through all views: three successful queries bring it to 3, an AddRef through
// the traceable view to 4 and a Release through the primary view back to 3. Separate counts per
// view would give other numbers at once.
TEST_P(ObjectRules, QueryInterfaceServesItsViewsWithOneSharedCount) {
    Made const made = make(GetParam());
    void* unknown = nullptr;
    ASSERT_EQ(made.object->QueryInterface(Hmi::IID_IHmiUnknown, &unknown), OK);
    EXPECT_EQ(unknown, made.object);

    void* primary = nullptr;
    ASSERT_EQ(made.object->QueryInterface(*made.primaryId, &primary), OK);
    EXPECT_EQ(primary, made.object);

    void* traceable = nullptr;
    ASSERT_EQ(made.object->QueryInterface(Hmi::IID_ITraceable, &traceable), OK);
    ASSERT_NE(traceable, nullptr);
    // Three references so far, counted once for all views.
    EXPECT_EQ(static_cast<Hmi::ITraceable*>(traceable)->AddRef(), 4u);
    EXPECT_EQ(made.object->Release(), 3u);

    // Starts as a non-null value so that the null seen after the refused query proves that
    // QueryInterface wrote it. The refusal must not count a reference either, or the last Release
    // below would not return 0.
    void* other = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(made.object->QueryInterface(IID_IDataCache, &other), NO_INTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(made.object->QueryInterface(Hmi::IID_IHmiUnknown, nullptr), NULL_POINTER);

    // Gives back the three queried references through both views, 3 to 2 to 1 to 0. The object
    // must not be touched after the last one.
    static_cast<Hmi::ITraceable*>(traceable)->Release();
    made.object->Release();
    EXPECT_EQ(made.object->Release(), 0u); // deleted here; sanitizers watch the rest
}

// The values are the cases of make(); a further kind of object needs a new case there and its
// number here.
INSTANTIATE_TEST_SUITE_P(HeaderRowSet, ObjectRules, ::testing::Values(0, 1, 2));

// ---------------------------------------------------------------------------
// Column header.

TEST(DataSetHeader, ColumnsAreDefinedOnceAndOutOfRangeReadsAsEmpty) {
    // The object starts at count 0 and the smart pointer takes the first reference, so leaving the
    // test deletes it.
    CHmiQIPtr<DataSetHeader> header(new DataSetHeader(3));
    EXPECT_EQ(header->GetColumnCount(), 3u);
    EXPECT_EQ(header->SetColumnValue(2, Hmi::TextVar("Priority"), 7, 5), OK);
    // The refused call brings a different name, id and type, so the three reads that follow show
    // that none of them was overwritten.
    EXPECT_EQ(header->SetColumnValue(2, Hmi::TextVar("Other"), 8, 11), COLUMN_DEFINED);
    EXPECT_EQ(header->GetColumnName(2).view(), "Priority");
    EXPECT_EQ(header->GetColumnId(2), 7u);
    EXPECT_EQ(header->GetColumnType(2), 5u);

    // Id 0 leaves the column undefined, so it can be defined again.
    EXPECT_EQ(header->SetColumnValue(0, Hmi::TextVar("Draft"), 0, 14), OK);
    EXPECT_EQ(header->SetColumnValue(0, Hmi::TextVar("State"), 1, 14), OK);
    EXPECT_EQ(header->GetColumnName(0).view(), "State");

    // Index 3 is the first one past three columns. Only the setter reports the error; the getters
    // have no result code and answer with an empty name and zeros, so a caller cannot tell a bad
    // index from an undefined column by reading.
    EXPECT_EQ(header->SetColumnValue(3, Hmi::TextVar("Past"), 9, 1), OUT_OF_RANGE);
    EXPECT_TRUE(header->GetColumnName(3).view().empty());
    EXPECT_EQ(header->GetColumnId(3), 0u);
    EXPECT_EQ(header->GetColumnType(3), 0u);
}

TEST(DataSetHeader, ZeroColumnsRejectEveryDefinition) {
    CHmiQIPtr<DataSetHeader> header(new DataSetHeader(0));
    EXPECT_EQ(header->GetColumnCount(), 0u);
    // The largest index is included because a bounds check that adds one to it would wrap:
    // 0xFFFFFFFF + 1 is 0, which would pass as not above a count of 0.
    for (std::uint32_t index : {0u, 1u, 0xFFFFFFFFu}) {
        EXPECT_EQ(header->SetColumnValue(index, Hmi::TextVar("x"), 1, 1), OUT_OF_RANGE) << index;
        EXPECT_TRUE(header->GetColumnName(index).view().empty());
        EXPECT_EQ(header->GetColumnType(index), 0u);
        EXPECT_EQ(header->GetColumnId(index), 0u);
    }
}

TEST(DataSetHeader, DumpListsEveryColumnWithIdAndType) {
    CHmiQIPtr<DataSetHeader> header(new DataSetHeader(2));
    // Column 0 stays undefined on purpose. Its empty name is what leaves two spaces in a row in
    // the expected "0 =  (0)".
    ASSERT_EQ(header->SetColumnValue(1, Hmi::TextVar("Area"), 42, 14), OK);
    // All columns whatever the verbosity; an undefined column has an empty name.
    EXPECT_EQ(dump(*header, 0), "DataSet header: Number of Items = 2, 0 =  (0), " +
                                    Hmi::HmiObjectType::toString(0).toStdString() +
                                    ", 1 = Area (42), " +
                                    Hmi::HmiObjectType::toString(14).toStdString());
}

TEST(DataSetHeader, DefinitionIsCallTracedWithItsArguments) {
    Hmi::TraceCollector collector;
    // Tracing is switched by component name and not per object, so it has to be on before the call
    // under test and is switched off again afterwards to keep it out of other tests.
    Hmi::TraceControl::configure("DataSetHeader", 0, {"CallShort"});
    CHmiQIPtr<DataSetHeader> header(new DataSetHeader(1));
    header->SetColumnValue(0, Hmi::TextVar("Area"), 3, 14);
    Hmi::TraceControl::configure("DataSetHeader", 0, {});
    auto const texts = collector.texts("DataSetHeader");
    // Exactly one text: making the header leaves no call trace under this setting, only the
    // definition does.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Call to Hmi::QF::DataSetHeader::SetColumnValue, index = 0, name = Area, "
                        "id = 3, oType = " +
                            Hmi::HmiObjectType::toString(14).toStdString());
}

// ---------------------------------------------------------------------------
// Data row.

TEST(DataRow, ColumnKeepsItsTypeUntilCleared) {
    CHmiQIPtr<DataRow> row(new DataRow(Hmi::LongVar(7), 2));
    EXPECT_EQ(row->GetKey()->as<Hmi::LongVar>()->value(), 7);
    EXPECT_EQ(row->GetColumnValue(0), nullptr);

    EXPECT_EQ(row->SetColumnValue(0, Hmi::LongVar(5)), OK);
    // A mismatch is refused without touching the cell, which still reads as the number 5
    // afterwards; a value of the same type simply replaces it.
    EXPECT_EQ(row->SetColumnValue(0, Hmi::TextVar("five")), TYPE_MISMATCH);
    ASSERT_NE(row->GetColumnValue(0)->as<Hmi::LongVar>(), nullptr);
    EXPECT_EQ(row->GetColumnValue(0)->as<Hmi::LongVar>()->value(), 5);
    EXPECT_EQ(row->SetColumnValue(0, Hmi::LongVar(6)), OK);
    EXPECT_EQ(row->GetColumnValue(0)->as<Hmi::LongVar>()->value(), 6);

    // Clearing drops the type together with the value, which is why the text refused above is
    // accepted now.
    EXPECT_EQ(row->ClearColumnValue(0), OK);
    EXPECT_EQ(row->GetColumnValue(0), nullptr);
    EXPECT_EQ(row->SetColumnValue(0, Hmi::TextVar("five")), OK);
    EXPECT_EQ(row->GetColumnValue(0)->as<Hmi::TextVar>()->view(), "five");

    // The row keeps a copy, not the caller's value.
    Hmi::LongVar value(9);
    ASSERT_EQ(row->SetColumnValue(1, value), OK);
    value.setValue(10);
    EXPECT_EQ(row->GetColumnValue(1)->as<Hmi::LongVar>()->value(), 9);

    // Reading past the end gives null just like an unset column; only set and clear tell the two
    // apart by their code.
    EXPECT_EQ(row->GetColumnValue(2), nullptr);
    EXPECT_EQ(row->SetColumnValue(2, Hmi::LongVar(1)), OUT_OF_RANGE);
    EXPECT_EQ(row->ClearColumnValue(2), OUT_OF_RANGE);
}

TEST(DataRow, ZeroColumnsRejectEverySetAndClear) {
    CHmiQIPtr<DataRow> row(new DataRow(Hmi::TextVar("k"), 0));
    EXPECT_EQ(row->SetColumnValue(0, Hmi::LongVar(1)), OUT_OF_RANGE);
    EXPECT_EQ(row->ClearColumnValue(0), OUT_OF_RANGE);
    EXPECT_EQ(row->GetColumnValue(0), nullptr);
    EXPECT_EQ(dump(*row), "key = k, Number of Items = 0");
}

TEST(DataRow, ChangesAreCallTracedWithTheirArguments) {
    Hmi::TraceCollector collector;
    Hmi::TraceControl::configure("DataRow", 0, {"CallShort"});
    CHmiQIPtr<DataRow> row(new DataRow(Hmi::LongVar(7), 2));
    row->SetColumnValue(1, Hmi::LongVar(5));
    row->ClearColumnValue(4); // traced before it is refused
    Hmi::TraceControl::configure("DataRow", 0, {});
    EXPECT_EQ(
        collector.texts("DataRow"),
        (std::vector<std::string>{"Call to Hmi::QF::DataRow::SetColumnValue, index = 1, value = 5",
                                  "Call to Hmi::QF::DataRow::ClearColumnValue, index = 4"}));
}

TEST(DataRow, CloneIsAnIndependentDeepCopy) {
    CHmiQIPtr<DataRow> row(new DataRow(Hmi::LongVar(3), 3));
    ASSERT_EQ(row->SetColumnValue(0, Hmi::LongVar(11)), OK);
    ASSERT_EQ(row->SetColumnValue(2, Hmi::TextVar("hot")), OK);

    CHmiQIPtr<IDataRow> clone;
    ASSERT_EQ(row->GetClone(&clone), OK);
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(static_cast<IDataRow*>(row.get()), clone.get());
    EXPECT_TRUE(*clone->GetKey() == *row->GetKey());
    // The key must be equal in value but a separate object, since a shared one would tie the clone
    // to the life of the original.
    EXPECT_NE(clone->GetKey(), row->GetKey());
    for (std::uint32_t i = 0; i < 3; ++i) {
        Hmi::Variable const* a = row->GetColumnValue(i);
        Hmi::Variable const* b = clone->GetColumnValue(i);
        // Columns 0 and 2 are set and column 1 is not, so both outcomes are compared. Stopping
        // here on a difference also keeps the comparison below from dereferencing a null.
        ASSERT_EQ(a == nullptr, b == nullptr) << i;
        if (a != nullptr) {
            EXPECT_TRUE(*a == *b) << i;
            EXPECT_NE(a, b) << i;
        }
    }
    // Changes one column that was set and one that was not, so sharing would show in the original
    // either as 12 instead of 11 or as a value in column 1.
    ASSERT_EQ(clone->SetColumnValue(0, Hmi::LongVar(12)), OK);
    ASSERT_EQ(clone->SetColumnValue(1, Hmi::LongVar(1)), OK);
    EXPECT_EQ(row->GetColumnValue(0)->as<Hmi::LongVar>()->value(), 11);
    EXPECT_EQ(row->GetColumnValue(1), nullptr);

    EXPECT_EQ(row->GetClone(nullptr), NULL_POINTER);
}

TEST(DataRow, DumpShowsNullForAnUnsetColumn) {
    CHmiQIPtr<DataRow> row(new DataRow(Hmi::LongVar(8), 3));
    ASSERT_EQ(row->SetColumnValue(0, Hmi::LongVar(41)), OK);
    ASSERT_EQ(row->SetColumnValue(2, Hmi::LongVar(43)), OK);
    // Every column, whatever the verbosity.
    EXPECT_EQ(dump(*row, 0), "key = 8, Number of Items = 3, 0 = 41, 1 = NULL, 2 = 43");
}

// ---------------------------------------------------------------------------
// Result set.

CHmiQIPtr<ResultSet> setOf(std::vector<std::int64_t> const& keys) {
    CHmiQIPtr<ResultSet> set(new ResultSet(0));
    for (std::int64_t key : keys) {
        // This handle lets go at the end of each round; from then on the row lives by the
        // reference that Append took.
        CHmiQIPtr<DataRow> row(new DataRow(Hmi::LongVar(key), 1));
        set->Append(row.get(), RowChangeReason::Modify);
    }
    return set;
}

// Collects the keys from Begin to End. Current is read only while the handle differs from End, so
// an empty set gives an empty list. Keys must be LongVar, as the converted pointer is used
// unchecked.
std::vector<std::int64_t> walk(IDataSet& set) {
    std::vector<std::int64_t> keys;
    DataSetIteratorHandle it = set.Begin();
    DataSetIteratorHandle const end = set.End();
    for (; !it.IsEqual(end); it.Next()) {
        keys.push_back(it.Current()->first->GetKey()->as<Hmi::LongVar>()->value());
    }
    return keys;
}

TEST(ResultSet, EmptySetBeginsAtItsEnd) {
    CHmiQIPtr<ResultSet> set(new ResultSet(1));
    EXPECT_EQ(set->GetCount(), 0u);
    EXPECT_EQ(set->isAnswer, 1u);
    EXPECT_TRUE(set->Begin().IsEqual(set->End()));
    EXPECT_EQ(dump(*set), "Number of Items = 0");
}

TEST(ResultSet, WalkFollowsAppendOrderAndHandlesCompareBySetAndPosition) {
    CHmiQIPtr<ResultSet> set = setOf({5, 2, 9});
    CHmiQIPtr<ResultSet> other = setOf({5, 2, 9});
    EXPECT_EQ(walk(*set), (std::vector<std::int64_t>{5, 2, 9}));
    EXPECT_TRUE(set->Begin().IsEqual(set->Begin()));
    // Both sets hold the same keys in the same order, so only the identity of the set can make
    // these handles differ.
    EXPECT_FALSE(set->Begin().IsEqual(other->Begin()));
    EXPECT_FALSE(set->End().IsEqual(other->End()));

    // A copied handle walks on its own.
    DataSetIteratorHandle first = set->Begin();
    DataSetIteratorHandle second = first;
    second.Next();
    EXPECT_FALSE(first.IsEqual(second));
    EXPECT_EQ(first.Current()->second, RowChangeReason::Modify);
}

TEST(ResultSet, IteratorKeepsTheSetAndItsRowsAlive) {
    CHmiQIPtr<DataRow> row(new DataRow(Hmi::LongVar(1), 0));
    // Declared outside the block so that it outlives the set's smart pointer; it refers to nothing
    // until it is assigned.
    DataSetIteratorHandle it;
    {
        CHmiQIPtr<ResultSet> set(new ResultSet(0));
        set->Append(row.get(), RowChangeReason::Add);
        it = set->Begin();
    }                             // the last reference but the iterator's is gone
    EXPECT_EQ(row->AddRef(), 3u); // ours, the set's, this one
    // Returns the reference taken just to read the count, which leaves two: the test's and the
    // set's.
    row->Release();
    EXPECT_EQ(it.Current()->first.get(), static_cast<IDataRow*>(row.get()));
    it.Reset(); // now the set goes, and with it its row reference
    // One less than before: the test's reference and this probe, with the set's gone.
    EXPECT_EQ(row->AddRef(), 2u);
    row->Release();
}

TEST(ResultSet, DumpLimitFollowsVerbosity) {
    CHmiQIPtr<ResultSet> set = setOf({10, 11, 12, 13, 14});
    // Entry i as the dump writes it: its number, the reason and the row's own dump.
    auto entry = [](int i) {
        // Modify prints as 2 and keys start at 10, so entry 1 reads ", 1 = reason :2 - {key = 11,
        // Number of Items = 1, 0 = NULL}".
        return ", " + std::to_string(i) + " = reason :2 - {key = " + std::to_string(10 + i) +
               ", Number of Items = 1, 0 = NULL}";
    };
    std::string const count = "Number of Items = 5";
    EXPECT_EQ(dump(*set, 0), count);
    // The count is still 5 although only three entries follow: it gives the size of the set, not
    // the number of entries listed.
    EXPECT_EQ(dump(*set, 1), count + entry(0) + entry(1) + entry(2));
    EXPECT_EQ(dump(*set, 2), count + entry(0) + entry(1) + entry(2) + entry(3) + entry(4));
}

} // namespace
