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

} // namespace
