// The data cache's table and update protocol: the header and row factories,
// what consumers are told for each kind of change, update contexts, and the
// cache's answers to a data source that breaks the protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "cache_fixture.h"
#include "host/trace.h"
#include "plugin_core/trace_channels.h"
#include "qftest/expected_codes.h"

namespace cachetest {
namespace {

using namespace qftest::codes;

// Reduces a consumer's record to its Evaluate calls in their order, so that a test can index the
// changes directly, whether or not they came in an update with its PrepareUpdate and Send.
std::vector<Call> evaluations(RecordingConsumer& consumer) {
    std::vector<Call> result;
    for (Call const& call : consumer.Calls()) {
        if (call.kind == Call::Evaluate) {
            result.push_back(call);
        }
    }
    return result;
}

TEST_F(CacheTest, EveryOperationButHasRowNeedsTheHeader) {
    Hmi::TraceCollector collector;
    Hmi::TraceControl::configure("DataCache", 2);
    Hmi::CHmiQIPtr<RecordingConsumer> consumer(new RecordingConsumer());
    Hmi::LongVar const key(1);
    // Built directly, because the cache's own row factory is among the operations that are refused
    // without a header.
    Hmi::CHmiQIPtr<DataRow> row(new DataRow(key, 1));
    Hmi::CHmiQIPtr<IDataRow> out;
    Hmi::CHmiQIPtr<IDataColumns> columns;
    std::vector<std::pair<char const*, std::function<Result()>>> const operations = {
        {"GetEmptyDataRow", [&] { return cache->GetEmptyDataRow(key, &out); }},
        {"GetDataRowClone", [&] { return cache->GetDataRowClone(key, &out); }},
        {"GetDataSetHeader", [&] { return cache->GetDataSetHeader(&columns); }},
        {"StartUpdate", [&] { return cache->StartUpdate(); }},
        {"EndUpdate", [&] { return cache->EndUpdate(); }},
        {"AddRow", [&] { return cache->AddRow(row.get()); }},
        {"RemoveRow", [&] { return cache->RemoveRow(key); }},
        {"InitialRead", [&] { return cache->InitialRead(consumer.get()); }},
    };
    for (auto const& [name, call] : operations) {
        // Clearing before each call lets the comparison below demand exactly one message, the one
        // naming this operation.
        collector.clear();
        // The header is checked ahead of the update state: EndUpdate answers NO_HEADER here,
        // although no update is open either.
        EXPECT_EQ(call(), NO_HEADER) << name;
        EXPECT_EQ(collector.textsAtLevel(2),
                  std::vector<std::string>{std::string("Precondition 'nullptr != m_header' failed! "
                                                       "(Hmi::QF::DataCache::") +
                                           name + ")"})
            << name;
    }
    Hmi::TraceControl::configure("DataCache", 0u);
    EXPECT_FALSE(cache->HasRow(key));
    // InitialRead was refused before it reached the consumer, so not even PrepareAnswer was
    // called.
    EXPECT_TRUE(consumer->Calls().empty());
    // Nothing was stored or opened by the refused calls.
    createHeader(1);
    EXPECT_EQ(cache->RowCount(), 0u);
    // An update left open by the refused StartUpdate would turn this answer into UPDATE_OPEN.
    EXPECT_EQ(cache->StartUpdate(), OK);
    EXPECT_EQ(cache->EndUpdate(), OK);
}

TEST_F(CacheTest, NullArgumentsAreRefusedWithTheirCondition) {
    // With a header in place, the header precondition holds and the null argument is the one
    // condition that can fail. For CreateDataSetHeader it also shows the order of the checks:
    // NULL_ARGUMENT comes back and not HEADER_EXISTS.
    createHeader(1);
    Hmi::TraceCollector collector;
    Hmi::TraceControl::configure("DataCache", 2);
    Hmi::LongVar const key(1);
    struct Case {
        char const* name;
        std::function<Result()> call;
        char const* condition;
    };
    std::vector<Case> const cases = {
        {"GetEmptyDataRow", [&] { return cache->GetEmptyDataRow(key, nullptr); }, "row"},
        {"GetDataRowClone", [&] { return cache->GetDataRowClone(key, nullptr); }, "row"},
        {"AddRow", [&] { return cache->AddRow(nullptr); }, "row"},
        {"CreateDataSetHeader", [&] { return cache->CreateDataSetHeader(2, nullptr); }, "columns"},
        {"GetDataSetHeader", [&] { return cache->GetDataSetHeader(nullptr); }, "columns"},
        {"Link", [&] { return cache->Link(nullptr); }, "callback"},
        {"Unlink", [&] { return cache->Unlink(nullptr); }, "callback"},
        {"InitialRead", [&] { return cache->InitialRead(nullptr); }, "callback"},
    };
    for (Case const& c : cases) {
        collector.clear();
        EXPECT_EQ(c.call(), NULL_ARGUMENT) << c.name;
        EXPECT_EQ(collector.textsAtLevel(2),
                  std::vector<std::string>{std::string("Precondition 'nullptr != ") + c.condition +
                                           "' failed! (Hmi::QF::DataCache::" + c.name + ")"})
            << c.name;
    }
    Hmi::TraceControl::configure("DataCache", 0u);
    EXPECT_EQ(cache->RowCount(), 0u);
}

TEST_F(CacheTest, SecondHeaderRequestGetsTheFirstHeader) {
    Hmi::CHmiQIPtr<IDataColumns> first;
    ASSERT_EQ(cache->CreateDataSetHeader(3, &first), OK);
    Hmi::CHmiQIPtr<IDataColumns> second;
    // The out pointer is filled although the answer is HEADER_EXISTS, and the requested 5 columns
    // are ignored: the header keeps its 3. A caller must therefore read the column count from the
    // header it receives.
    EXPECT_EQ(cache->CreateDataSetHeader(5, &second), HEADER_EXISTS);
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(second->GetColumnCount(), 3u);
    Hmi::CHmiQIPtr<IDataColumns> fetched;
    EXPECT_EQ(cache->GetDataSetHeader(&fetched), OK);
    EXPECT_EQ(fetched.get(), first.get());
}

TEST_F(CacheTest, RowFactoriesStoreNothingAndCloneDeeply) {
    createHeader(2);
    Hmi::CHmiQIPtr<IDataRow> fresh;
    ASSERT_EQ(cache->GetEmptyDataRow(Hmi::LongVar(4), &fresh), OK);
    EXPECT_EQ(keyOf(fresh.get()), 4);
    // A fresh row has its key and its columns, but each column is null until it is set.
    EXPECT_EQ(fresh->GetColumnValue(0), nullptr);
    EXPECT_EQ(fresh->SetColumnValue(1, Hmi::LongVar(40)), OK);
    // The header has 2 columns, so 0 and 1 are valid and 2 is the first index out of range.
    EXPECT_EQ(fresh->SetColumnValue(2, Hmi::LongVar(40)),
              0x8000E02Du); // one column per header column
    EXPECT_FALSE(cache->HasRow(Hmi::LongVar(4)));
    Hmi::CHmiQIPtr<IDataRow> clone;
    // Making a row for key 4 did not store it, so there is nothing to clone yet and the out
    // pointer stays null.
    EXPECT_EQ(cache->GetDataRowClone(Hmi::LongVar(4), &clone), NO_ROW);
    EXPECT_EQ(clone, nullptr);

    ASSERT_EQ(cache->AddRow(fresh.get()), OK);
    EXPECT_TRUE(cache->HasRow(Hmi::LongVar(4)));
    EXPECT_FALSE(cache->HasRow(Hmi::TextVar("4"))); // keys of another type are other keys
    ASSERT_EQ(cache->GetDataRowClone(Hmi::LongVar(4), &clone), OK);
    EXPECT_NE(clone.get(), fresh.get());
    EXPECT_EQ(longAt(clone.get(), 1), 40);
    ASSERT_EQ(clone->SetColumnValue(1, Hmi::LongVar(41)), OK);
    // The clone now holds 41 in column 1 while the added row keeps 40. With shared values, editing
    // a clone would alter the stored row before AddRow could compare the two.
    EXPECT_EQ(longAt(fresh.get(), 1), 40);
}

// The flags of a replaced row, column by column (-1: no value).
TEST_F(CacheTest, ReplacedRowFlagsExactlyTheColumnsThatDiffer) {
    createHeader(4);
    Hmi::CHmiQIPtr<RecordingConsumer> consumer = linkConsumer();
    struct Case {
        char const* name;
        std::vector<std::int64_t> before;
        std::vector<std::int64_t> after;
        std::vector<bool> changed;
    };
    std::vector<Case> const cases = {
        {"equal in every column", {1, 2, -1, 5}, {1, 2, -1, 5}, {false, false, false, false}},
        {"only column 3 differs", {1, 2, 3, 5}, {1, 2, 3, 6}, {false, false, false, true}},
        {"value to null", {1, 2, 3, 5}, {1, -1, 3, 5}, {false, true, false, false}},
        {"null to value", {-1, 2, 3, 5}, {7, 2, 3, 5}, {true, false, false, false}},
    };
    std::int64_t key = 0;
    for (Case const& c : cases) {
        // A new key for each case makes the first put an addition and the second a replacement of
        // exactly that row, untouched by earlier cases.
        ++key;
        put(key, c.before);
        // Drops the Evaluate of the addition, in which all flags are set, so that the one call
        // left belongs to the replacement.
        consumer->Clear();
        put(key, c.after);
        auto const calls = evaluations(*consumer);
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].changed, c.changed) << c.name;
        // Column 3 is the one to look at because it has a value in all the cases, before and
        // after. In the second case it goes from 5 to 6, which also proves that old and new row
        // are not swapped.
        EXPECT_EQ(longAt(calls[0].oldRow.get(), 3), c.before[3]) << c.name;
        EXPECT_EQ(longAt(calls[0].newRow.get(), 3), c.after[3]) << c.name;
    }

    // A value of another type counts as changed even when its text is the same.
    Hmi::TextVar const text("5");
    Hmi::LongVar const number(5);
    // Each row fills just column 0 of the four. Columns 1 to 3 are null on both sides and must
    // stay unflagged.
    Hmi::CHmiQIPtr<IDataRow> a = makeRow(*cache, 9, {&number});
    Hmi::CHmiQIPtr<IDataRow> b = makeRow(*cache, 9, {&text});
    ASSERT_EQ(cache->AddRow(a.get()), OK);
    consumer->Clear();
    ASSERT_EQ(cache->AddRow(b.get()), OK);
    auto const calls = evaluations(*consumer);
    ASSERT_EQ(calls.size(), 1u);
    // Number 5 and text "5" differ in type, so column 0 is flagged.
    EXPECT_EQ(calls[0].changed, (std::vector<bool>{true, false, false, false}));
}

// Two NaNs are the same cell: a row replaced by an equal one changes
// nothing, though the language's = never holds for NaN.
TEST_F(CacheTest, ANaNCellReplacedByANaNIsUnchanged) {
    createHeader(3);
    Hmi::CHmiQIPtr<RecordingConsumer> consumer = linkConsumer();
    Hmi::LongVar const one(1);
    Hmi::FloatVar const nan(std::nan(""));
    Hmi::FloatVar const two(2.0);
    // A second floating-point kind, so that a NaN can be replaced by a NaN of another type, which
    // has to count as a change.
    Hmi::RealVar const realNan(std::nanf(""));
    struct Case {
        Hmi::Variable const* before;
        Hmi::Variable const* after;
        bool changed;
    };
    std::vector<Case> const cases = {
        {&nan, &nan, false}, {&realNan, &realNan, false}, {&nan, &two, true},
        {&two, &nan, true},  {&nan, &realNan, true}, // another type
    };
    for (Case const& c : cases) {
        // All cases reuse key 1, so from the second case on this call is itself a replacement and
        // is reported. The Clear below removes that call, and the second AddRow is then compared
        // with the row stored here.
        ASSERT_EQ(cache->AddRow(makeRow(*cache, 1, {&one, c.before, &one}).get()), OK);
        consumer->Clear();
        ASSERT_EQ(cache->AddRow(makeRow(*cache, 1, {&one, c.after, &one}).get()), OK);
        auto const calls = evaluations(*consumer);
        ASSERT_EQ(calls.size(), 1u);
        // The outer columns hold the same value on both sides. Their false flags show that the
        // comparison of the middle cell does not spill over to its neighbours.
        EXPECT_EQ(calls[0].changed, (std::vector<bool>{false, c.changed, false}))
            << c.before->toString().c_str() << " to " << c.after->toString().c_str();
    }
}

// A cell keeps its value when the new one equals it as its kind compares,
// whatever bytes either is stored as: -0 equals 0, NaNs of one kind are
// kept, a copied kind compares its values, a text and a time their content.
TEST_F(CacheTest, ACellIsUnchangedExactlyWhenItsKindSaysEqual) {
    createHeader(3);
    Hmi::CHmiQIPtr<RecordingConsumer> consumer = linkConsumer();
    Hmi::LongVar const one(1);
    // The two zeros differ in their sign bit and yet compare equal, so a comparison of raw bytes
    // would wrongly flag the cell.
    Hmi::FloatVar const zero(0.0), minusZero(-0.0);
    // Two NaNs made with different payload arguments. They must count as the same cell even where
    // their bits differ.
    Hmi::FloatVar const quiet(std::nan("")), payload(std::nan("7"));
    Hmi::RealVar const realZero(0.0f), realMinusZero(-0.0f);
    // A separate object with the same content as ab, so equality has to come from the characters
    // and not from the address. The text abc begins with ab, which a comparison over the shorter
    // length would miss.
    Hmi::TextVar const ab("ab"), abc("abc"), ab2(std::string("ab"));
    Hmi::UuidVar const u1("5C7A8E51-9D3B-4F0E-A8C2-6B1D0E4F9A37");
    Hmi::UuidVar const u1again("5C7A8E51-9D3B-4F0E-A8C2-6B1D0E4F9A37");
    Hmi::UuidVar const u2("5C7A8E51-9D3B-4F0E-A8C2-6B1D0E4F9A38");
    // t1 and t2 differ just in the second argument, 7 against 8, so a comparison that looked at
    // the first alone would overlook the change.
    Hmi::TimeVar const t1(1764547200, 7), t1again(1764547200, 7), t2(1764547200, 8);
    // Holds the same number as one but is of another type, so replacing one by it is a change.
    Hmi::ULongVar const unsignedOne(1);
    struct Case {
        Hmi::Variable const* before;
        Hmi::Variable const* after;
        bool changed;
    };
    std::vector<Case> const cases = {
        {&zero, &minusZero, false}, {&realMinusZero, &realZero, false},
        {&quiet, &payload, false},  {&ab, &ab2, false},
        {&ab, &abc, true},          {&abc, &ab, true},
        {&u1, &u1again, false},     {&u1, &u2, true},
        {&t1, &t1again, false},     {&t1, &t2, true},
        {&one, &unsignedOne, true}, {&ab, nullptr, true},
        {nullptr, &ab, true},       {nullptr, nullptr, false},
    };
    for (Case const& c : cases) {
        // The cell under test sits between a number and a text that stay the same, so its
        // neighbours are cells of different kinds.
        ASSERT_EQ(cache->AddRow(makeRow(*cache, 1, {&one, c.before, &ab}).get()), OK);
        consumer->Clear();
        ASSERT_EQ(cache->AddRow(makeRow(*cache, 1, {&one, c.after, &ab}).get()), OK);
        auto const calls = evaluations(*consumer);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].changed, (std::vector<bool>{false, c.changed, false}))
            << (c.before ? c.before->toString().c_str() : "NULL") << " to "
            << (c.after ? c.after->toString().c_str() : "NULL");
        // The new row's text is the one stored, also where the old one's
        // text was kept.
        Hmi::CHmiQIPtr<IDataRow> stored;
        ASSERT_EQ(cache->GetDataRowClone(Hmi::LongVar(1), &stored), OK);
        Hmi::Variable const* const value = stored->GetColumnValue(1);
        // Both sides must agree on being null before either is dereferenced. For the pair ab and
        // null, the stored cell has to be null and the text comparison is skipped.
        ASSERT_EQ(value == nullptr, c.after == nullptr);
        if (value != nullptr) {
            EXPECT_EQ(value->toString(), c.after->toString());
        }
    }
}

TEST_F(CacheTest, ConsumersSeeOldAndNewRowOfEveryChange) {
    createHeader(2);
    Hmi::CHmiQIPtr<RecordingConsumer> consumer = linkConsumer();
    Hmi::LongVar const v1(1), v2(2), v3(3);
    // Declared outside the update so that the rows outlive it and can be compared by address with
    // what the consumer was given.
    Hmi::CHmiQIPtr<IDataRow> first, second, other;
    update([&](IDataCacheCallback& cb) {
        first = makeRow(cb, 10, {&v1, &v1});
        second = makeRow(cb, 10, {&v2, &v1});
        other = makeRow(cb, 20, {&v3, nullptr});
        cb.AddRow(first.get());  // new key
        // This is compared with first, added one line earlier, so changes take effect at once and
        // are not gathered until EndUpdate. The values {2, 1} against {1, 1} give the flags {true,
        // false}.
        cb.AddRow(second.get()); // same key again within the update
        cb.AddRow(other.get());
        cb.RemoveRow(Hmi::LongVar(10));
        cb.RemoveRow(Hmi::LongVar(99)); // never added: nobody is told
    });
    auto const calls = evaluations(*consumer);
    // Five calls lead to four evaluations, as removing the unknown key 99 is not reported.
    ASSERT_EQ(calls.size(), 4u);
    std::vector<bool> const all(2, true);

    EXPECT_EQ(calls[0].oldRow, nullptr);
    // The consumer gets the very row object that was added, not a copy of it.
    EXPECT_EQ(calls[0].newRow.get(), first.get());
    EXPECT_EQ(calls[0].changed, all);

    EXPECT_EQ(calls[1].oldRow.get(), first.get());
    EXPECT_EQ(calls[1].newRow.get(), second.get());
    EXPECT_EQ(calls[1].changed, (std::vector<bool>{true, false}));

    EXPECT_EQ(calls[2].oldRow, nullptr);
    EXPECT_EQ(calls[2].newRow.get(), other.get());

    EXPECT_EQ(calls[3].oldRow.get(), second.get());
    // A null new row marks a removal, just as a null old row marks an addition. In both cases
    // there is nothing to compare with and all flags are set.
    EXPECT_EQ(calls[3].newRow, nullptr);
    EXPECT_EQ(calls[3].changed, all);

    EXPECT_FALSE(cache->HasRow(Hmi::LongVar(10)));
    EXPECT_TRUE(cache->HasRow(Hmi::LongVar(20)));
    // Key 10 was added, replaced and removed, which leaves key 20 alone.
    EXPECT_EQ(cache->RowCount(), 1u);
    EXPECT_EQ(cache->RemoveRow(Hmi::LongVar(99)), OK);
}

TEST_F(CacheTest, EachConsumerGetsItsOwnContextFromPrepareToSend) {
    createHeader(1);
    Hmi::CHmiQIPtr<RecordingConsumer> a = linkConsumer(100);
    Hmi::CHmiQIPtr<RecordingConsumer> b = linkConsumer(500);
    std::uint32_t contextA = 0;
    std::uint32_t contextB = 0;
    update([&](IDataCacheCallback&) {
        // The contexts are read while the update is open, because the cache goes back to 0 for
        // each consumer once EndUpdate is through.
        contextA = cache->ConsumerContext(a.get());
        contextB = cache->ConsumerContext(b.get());
        // Both puts fall into the open update, so the two changes share one PrepareUpdate and one
        // Send per consumer.
        put(1, {1});
        put(2, {2});
    });
    EXPECT_EQ(contextA, 100u);
    EXPECT_EQ(contextB, 500u);
    for (auto const& [consumer, context] : {std::pair{a, contextA}, std::pair{b, contextB}}) {
        auto const calls = consumer->Calls();
        ASSERT_EQ(calls.size(), 4u);
        EXPECT_EQ(calls[0].kind, Call::PrepareUpdate);
        EXPECT_EQ(calls[1].kind, Call::Evaluate);
        EXPECT_EQ(calls[2].kind, Call::Evaluate);
        EXPECT_EQ(calls[3].kind, Call::Send);
        for (Call const& call : calls) {
            // One context runs through the whole bracket: 100 in all four calls to a, 500 in all
            // four calls to b. A mix-up between the consumers would show here.
            EXPECT_EQ(call.context, context);
        }
        EXPECT_EQ(cache->ConsumerContext(consumer.get()), 0u);
    }
    // A change outside an update is still stored and reported, with context 0.
    a->Clear();
    put(3, {3});
    auto const outside = a->Calls();
    // One Evaluate stands alone, without PrepareUpdate or Send around it. A consumer cannot count
    // on a Send after each change.
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_EQ(outside[0].kind, Call::Evaluate);
    EXPECT_EQ(outside[0].context, 0u);
    EXPECT_EQ(cache->RowCount(), 3u);
}

TEST_F(CacheTest, ZeroColumnHeaderStillReportsChanges) {
    createHeader(0);
    Hmi::CHmiQIPtr<RecordingConsumer> consumer = linkConsumer();
    put(1, {});
    // Replaces the row by an equal one. The change is reported even though there is no column that
    // could differ.
    put(1, {});
    auto const calls = evaluations(*consumer);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].changed.empty());
    EXPECT_TRUE(calls[1].changed.empty());
    // With an empty flag list, the old row is what tells this replacement from the addition before
    // it.
    EXPECT_NE(calls[1].oldRow, nullptr);
}

TEST_F(CacheTest, ProtocolBreachesAreRefusedAndLeaveTheCacheWorking) {
    createHeader(1);
    Hmi::CHmiQIPtr<RecordingConsumer> consumer = linkConsumer();
    put(1, {1});

    // EndUpdate with no open update.
    EXPECT_EQ(cache->EndUpdate(), NO_OPEN_UPDATE);

    // A second StartUpdate on the same thread and on another one.
    ASSERT_EQ(source->Run([](IDataCacheCallback& cb) { return cb.StartUpdate(); }), OK);
    // Updates do not nest: the refused call neither counts as a second level nor ends the first
    // one, so a single EndUpdate closes the update further down.
    EXPECT_EQ(source->Run([](IDataCacheCallback& cb) { return cb.StartUpdate(); }), UPDATE_OPEN);
    EXPECT_EQ(cache->StartUpdate(), UPDATE_OPEN);
    // EndUpdate from another thread than the update's.
    EXPECT_EQ(cache->EndUpdate(), UPDATE_OTHER_THREAD);
    // Linking from the thread that holds the update open would wait for ever.
    Hmi::CHmiQIPtr<RecordingConsumer> late(new RecordingConsumer(900));
    // The call is refused at once instead of waiting for an update that this same thread would
    // have to end. The consumer is not linked by it, which is why the later Link answers OK and
    // not ALREADY_LINKED.
    EXPECT_EQ(source->Run([&](IDataCacheCallback&) { return cache->Link(late.get()); }),
              UPDATE_OPEN);
    // The open update goes on normally.
    ASSERT_EQ(source->Run([](IDataCacheCallback& cb) {
        // The stored row is cloned, the clone changed and then added under the same key 1. It
        // replaces the old row, so the count stays at 1.
        Hmi::CHmiQIPtr<IDataRow> row;
        cb.GetDataRowClone(Hmi::LongVar(1), &row);
        row->SetColumnValue(0, Hmi::LongVar(2));
        return cb.AddRow(row.get());
    }),
              OK);
    ASSERT_EQ(source->Run([](IDataCacheCallback& cb) { return cb.EndUpdate(); }), OK);

    auto const calls = consumer->Calls();
    // The three refused calls added nothing: another PrepareUpdate or Send would raise the number
    // above 4.
    ASSERT_EQ(calls.size(), 4u); // the put, then one whole update
    EXPECT_EQ(calls[1].kind, Call::PrepareUpdate);
    EXPECT_EQ(calls[2].kind, Call::Evaluate);
    EXPECT_EQ(calls[3].kind, Call::Send);
    EXPECT_EQ(calls[3].context, calls[1].context);
    EXPECT_EQ(cache->RowCount(), 1u);

    // Afterwards updates and links work from any thread.
    EXPECT_EQ(cache->Link(late.get()), OK);
    EXPECT_EQ(cache->StartUpdate(), OK);
    EXPECT_EQ(cache->EndUpdate(), OK);
    // An update without changes still gives its two bracket calls, PrepareUpdate and Send. Nothing
    // from the earlier update shows up, since the consumer was not linked then.
    EXPECT_EQ(late->Calls().size(), 2u);
    EXPECT_EQ(cache->Unlink(late.get()), OK);
}

TEST_F(CacheTest, EveryOperationOpensItsPerformanceScope) {
    Hmi::TraceCollector collector;
    // Scopes are traced on the channel of the class they belong to, so the rows' and the header's
    // channels have to be switched on beside the cache's.
    for (char const* channel : {"DataCache", "DataRow", "DataSetHeader"}) {
        Hmi::TraceControl::configure(channel, 0, {"Performance"});
    }
    createHeader(1);
    Hmi::CHmiQIPtr<IDataColumns> header;
    ASSERT_EQ(cache->GetDataSetHeader(&header), OK);
    ASSERT_EQ(header->SetColumnValue(0, Hmi::TextVar("a"), 1, 0), OK);
    Hmi::CHmiQIPtr<RecordingConsumer> consumer = linkConsumer();
    put(1, {1});
    // The clone, its cleared column, the new AddRow and the removal bring in the scopes that put
    // alone does not reach.
    update([&](IDataCacheCallback& cb) {
        Hmi::CHmiQIPtr<IDataRow> row;
        ASSERT_EQ(cb.GetDataRowClone(Hmi::LongVar(1), &row), OK);
        ASSERT_EQ(row->ClearColumnValue(0), OK);
        ASSERT_EQ(cb.AddRow(row.get()), OK);
        ASSERT_EQ(cb.RemoveRow(Hmi::LongVar(1)), OK);
    });
    // HasRow is called on purpose although the expected list has no scope for it. If it opened
    // one, the comparison at the end would fail.
    EXPECT_FALSE(cache->HasRow(Hmi::LongVar(1)));
    // The table is empty again at this point, yet a doInitialEvaluate scope is expected, so it is
    // opened whether or not there are rows to walk.
    EXPECT_EQ(cache->InitialRead(consumer.get()), OK);
    EXPECT_EQ(cache->Unlink(consumer.get()), OK);
    EXPECT_EQ(cache->Deactivate(), OK);
    // A cache can be activated again after Deactivate. The scopes expected for these two calls are
    // those of OnDeactivate and OnActivate.
    EXPECT_EQ(cache->Activate(nullptr), OK);
    Hmi::TraceControl::resetConfiguration();

    std::set<std::string> scopes;
    for (auto const& text : collector.texts()) {
        // Keeps the part before " took ", which is the name of the scope, and drops the measured
        // time. If a message lacks that word, find gives npos and the whole text goes into the
        // set, where it makes the comparison fail.
        scopes.insert(text.substr(0, text.find(" took ")));
    }
    std::set<std::string> expected = {
        "Hmi::QF::DataSetHeader::SetColumnValue",
        "Hmi::QF::DataRow::DataRow",
        "Hmi::QF::DataRow::SetColumnValue",
        "Hmi::QF::DataRow::ClearColumnValue",
        "Hmi::QF::DataRow::GetClone",
    };
    for (char const* name :
         {"CreateDataSetHeader", "GetDataSetHeader", "Link", "GetEmptyDataRow", "GetDataRowClone",
          "StartUpdate", "AddRow", "RemoveRow", "EndUpdate", "InitialRead", "doInitialEvaluate",
          "Unlink", "OnDeactivate", "OnActivate"}) {
        expected.insert(std::string("Hmi::QF::DataCache::") + name);
    }
    // Being sets, both sides ignore how often a scope ran, but a missing name and an unexpected
    // one are both caught.
    EXPECT_EQ(scopes, expected);
}

TEST_F(CacheTest, TracesOfWorkAndCalls) {
    // The header is made before the channel is configured, so its creation leaves no message in
    // the expected list.
    createHeader(1);
    Hmi::TraceCollector collector;
    Hmi::TraceControl::configure("DataCache", 0, {"Work", "CallShort"});
    put(7, {70});
    // Key 8 was never stored. The removal is traced as a call all the same, and EndUpdate then
    // reports the 1 row left from the put.
    update([&](IDataCacheCallback& cb) { cb.RemoveRow(Hmi::LongVar(8)); });
    Hmi::TraceControl::configure("DataCache", 0u);
    // The row's dump in the AddRow trace; RemoveRow is traced also when
    // nothing is removed.
    EXPECT_EQ(
        collector.texts("DataCache"),
        (std::vector<std::string>{
            "GetEmptyDataRow - Key: 7",
            "Call to Hmi::QF::DataCache::AddRow, row = {key = 7, Number of Items = 1, 0 = 70}",
            "Call to Hmi::QF::DataCache::RemoveRow, key = 8",
            "EndUpdate - Number of Rows: 1",
        }));
    // Call traces go out under both call flags, Work traces under their own.
    auto const& flags = Hmi::QF::TraceChannels::dataCache().flags;
    // Although just CallShort was switched on, a call message carries the masks of both call
    // flags. It therefore passes when either of them is enabled.
    std::uint32_t const callLevel = Hmi::TraceEngine::flagMask(flags.callShort) |
                                    Hmi::TraceEngine::flagMask(flags.callFull) | 5u;
    std::vector<std::uint32_t> levels;
    for (auto const& message : collector.messages()) {
        // The collector is not tied to one channel, so messages from others are left out before
        // the levels are compared by position.
        if (message.channel == "DataCache") {
            levels.push_back(message.levelAndFlags);
        }
    }
    std::uint32_t const workLevel = Hmi::TraceEngine::flagLevel(flags.work);
    // The order matches the four texts above: the row factory's Work message, the two calls AddRow
    // and RemoveRow, then the Work message of EndUpdate.
    EXPECT_EQ(levels, (std::vector<std::uint32_t>{workLevel, callLevel, callLevel, workLevel}));
}

} // namespace
} // namespace cachetest
