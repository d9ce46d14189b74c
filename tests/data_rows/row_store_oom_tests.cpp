// Out of memory at every allocation in turn while a row is replaced over
// its record, as the cache replaces it (encode over the old record, then
// put; a failure drops the encoding): a failed replacement leaves the row and
// every text's uses as they were, one that runs through reads its new values,
// and either way the pool is empty once the rows are gone (the address
// sanitizer build also sees every copy deleted exactly once).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "data_rows/row_store.h"
#include "host/values.h"
#include "qftest/failing_new.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace Hmi::QF;
using storage::RowStore;
using Values = std::vector<Hmi::Variable const*>;

void storeValues(RowStore& rows, Hmi::Variable const& key, Values const& values) {
    rows.encode(values.data(), std::uint32_t(values.size()), rows.find(key));
    rows.put(key, rows.find(key));
}

void expectReads(RowStore& rows, Hmi::Variable const& key, Values const& values, long n) {
    storage::RecordRowView view(rows.codec());
    view.load(rows.find(key), key);
    for (std::uint32_t i = 0; i < values.size(); ++i) {
        Hmi::Variable const* const seen = view.GetColumnValue(i);
        ASSERT_NE(seen, nullptr) << "column " << i << ", failure " << n;
        EXPECT_TRUE(*seen == *values[i]) << "column " << i << ", failure " << n;
    }
}

TEST(RowStoreOutOfMemory, AReplacementOverItsRecordFailsCleanlyAtEachAllocation) {
    Hmi::TextVar const shared("shared"), moving("moving"), dropped("dropped");
    Hmi::TextVar const fresh("a text no row held before");
    Hmi::DynVar list, otherList;
    list.append(Hmi::TextVar("in a list"));
    otherList.append(Hmi::TextVar("in another list"));
    Hmi::LongVar const key(1), other(2);
    // One text kept, one replaced by a new text, one moving column, a copy replaced.
    Values const before = {&shared, &dropped, &moving, &list};
    Values const after = {&shared, &moving, &fresh, &otherList};
    for (bool const snapshot : {false, true}) {
        std::unique_ptr<RowStore> rows;
        bool replaced = false;
        long const points = qftest::oom::sweepFailures(
            [&] {
                rows = std::make_unique<RowStore>();
                storeValues(*rows, other, {&shared}); // a second user of "shared"
                storeValues(*rows, key, before);
                if (snapshot) {
                    rows->openSnapshot(); // the replacement goes to a new record
                }
            },
            [&] {
                try {
                    storeValues(*rows, key, after);
                    replaced = true;
                } catch (std::bad_alloc const&) {
                    rows->discardEncoded();
                    replaced = false;
                }
            },
            [&](long n, bool) {
                qftest::oom::Pause const pause;
                if (snapshot) {
                    rows->closeSnapshot();
                }
                expectReads(*rows, key, replaced ? after : before, n);
                expectReads(*rows, other, {&shared}, n);
                ASSERT_TRUE(rows->erase(key));
                expectReads(*rows, other, {&shared}, n); // its text kept its own use
                ASSERT_TRUE(rows->erase(other));
                EXPECT_EQ(rows->codec().texts().count(), 0u) << "failure " << n;
                rows.reset();
#if defined(__SANITIZE_ADDRESS__)
                EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "failure " << n;
#endif
            });
        EXPECT_GE(points, 1) << "no allocation failed, or the sweep did not end";
    }
}

// An insert into a full chunk of the index splits it; a failure anywhere in
// that insert must leave every key that was there findable, with or without
// a snapshot open (a removal under a snapshot retires its record). Even keys
// fill the first chunk, so an odd one lands in its middle.
TEST(RowStoreOutOfMemory, AnInsertThatSplitsAChunkLosesNoKeyAtEachAllocation) {
    constexpr std::int64_t kRows = 512; // four full chunks: the list of chunks is full too
    Hmi::TextVar const text("a cell");
    for (bool const snapshot : {false, true}) {
        std::unique_ptr<RowStore> rows;
        long const points = qftest::oom::sweepFailures(
            [&] {
                rows = std::make_unique<RowStore>();
                for (std::int64_t k = 0; k < kRows; ++k) {
                    storeValues(*rows, Hmi::LongVar(2 * k), {&text});
                }
                if (snapshot) {
                    rows->openSnapshot();
                }
            },
            [&] {
                try {
                    storeValues(*rows, Hmi::LongVar(61), {&text});
                    ASSERT_TRUE(rows->erase(Hmi::LongVar(0)));
                } catch (std::bad_alloc const&) {
                    rows->discardEncoded();
                }
            },
            [&](long n, bool) {
                qftest::oom::Pause const pause;
                if (snapshot) {
                    rows->closeSnapshot();
                }
                for (std::int64_t k = 1; k < kRows; ++k) {
                    ASSERT_NE(rows->find(Hmi::LongVar(2 * k)), nullptr)
                        << "key " << 2 * k << ", failure " << n;
                }
                bool const added = rows->find(Hmi::LongVar(61)) != nullptr;
                bool const removed = rows->find(Hmi::LongVar(0)) == nullptr;
                EXPECT_TRUE(added || !removed) << "removed before the insert ran, failure " << n;
                EXPECT_EQ(rows->size(), std::size_t(kRows) + added - removed) << "failure " << n;
                rows.reset();
#if defined(__SANITIZE_ADDRESS__)
                EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "failure " << n;
#endif
            });
        EXPECT_GE(points, 1) << "no allocation failed, or the sweep did not end";
    }
}

} // namespace
