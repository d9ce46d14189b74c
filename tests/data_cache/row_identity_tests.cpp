// What a host can observe of the cache's row objects: a row object that
// somebody holds is what every hand-out of that stored row gives; the cache
// itself keeps no reference to the rows it stores, so a row object lives
// exactly as long as its holders; and an initial read walks its snapshot of
// the rows while the data source replaces and removes them.
#include <atomic>
#include <vector>

#include "cache_fixture.h"

namespace cachetest {
namespace {

std::vector<Call> evaluationsOf(RecordingConsumer& consumer) {
    std::vector<Call> out;
    for (Call const& call : consumer.Calls()) {
        if (call.kind == Call::Evaluate) {
            out.push_back(call);
        }
    }
    return out;
}

std::uint32_t referencesOf(IDataRow* row) {
    auto* const own = dynamic_cast<DataRow*>(row);
    return own != nullptr ? own->References() : 0;
}

TEST_F(CacheTest, AHeldRowObjectIsWhatEveryHandOutOfItsRowGives) {
    createHeader(1);
    Hmi::LongVar const v(5);
    Hmi::CHmiQIPtr<IDataRow> held;
    update([&](IDataCacheCallback& cb) {
        held = makeRow(cb, 1, {&v});
        cb.AddRow(held.get());
        cb.AddRow(makeRow(cb, 2, {&v}).get()); // its maker lets go at once
    });
    Hmi::CHmiQIPtr<RecordingConsumer> const consumer(new RecordingConsumer());
    ASSERT_EQ(cache->InitialRead(consumer.get()), 0u);
    auto first = evaluationsOf(*consumer);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].newRow.get(), held.get());
    // Row 2 is made for the read: held by the consumer's record and this
    // copy of it, not by the cache.
    EXPECT_EQ(referencesOf(first[1].newRow.get()), 2u);
    EXPECT_EQ(longAt(first[1].newRow.get(), 0), 5);

    ASSERT_EQ(cache->InitialRead(consumer.get()), 0u);
    auto second = evaluationsOf(*consumer);
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(second[2].newRow.get(), held.get());
    EXPECT_EQ(second[3].newRow.get(), first[1].newRow.get());

    // Once nobody holds row 2's object, the next read makes a new one.
    consumer->Clear();
    first.clear();
    second.clear();
    ASSERT_EQ(cache->InitialRead(consumer.get()), 0u);
    auto const third = evaluationsOf(*consumer);
    ASSERT_EQ(third.size(), 2u);
    EXPECT_EQ(referencesOf(third[1].newRow.get()), 2u);
    EXPECT_EQ(keyOf(third[1].newRow.get()), 2);
}

// A row of the host's own kind, as a data source may hand one in.
class HostRow final : public Counted<IDataRow> {
public:
    Result QueryInterface(Hmi::UuidVar const& id, void** out) override {
        return serveOnly(static_cast<IDataRow*>(this), IID_IDataRow, id, out);
    }
    Hmi::Variable const* GetKey() const override { return &m_key; }
    Hmi::Variable const* GetColumnValue(std::uint32_t index) const override {
        return index == 1 ? &m_value : nullptr;
    }
    Result SetColumnValue(std::uint32_t, Hmi::Variable const&) override { return 0x80000000u; }
    Result ClearColumnValue(std::uint32_t) override { return 0x80000000u; }
    Result GetClone(IDataRow**) const override { return 0x80000000u; }

private:
    Hmi::LongVar m_key{7};
    Hmi::TextVar m_value{"from the host"};
};

TEST_F(CacheTest, TheCacheKeepsNoReferenceToTheRowsItStores) {
    createHeader(3);
    Hmi::CHmiQIPtr<HostRow> const row(new HostRow());
    ASSERT_EQ(cache->AddRow(row.get()), 0u);
    EXPECT_EQ(row->RefCount(), 1u);
    ASSERT_TRUE(cache->HasRow(Hmi::LongVar(7)));

    // Read back as a row of the cache's kind with the header's columns.
    Hmi::CHmiQIPtr<RecordingConsumer> const consumer(new RecordingConsumer());
    ASSERT_EQ(cache->InitialRead(consumer.get()), 0u);
    auto const calls = evaluationsOf(*consumer);
    ASSERT_EQ(calls.size(), 1u);
    auto* const made = dynamic_cast<DataRow*>(calls[0].newRow.get());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetColumnCount(), 3u);
    EXPECT_EQ(made->GetColumnValue(0), nullptr);
    ASSERT_NE(made->GetColumnValue(1), nullptr);
    EXPECT_EQ(made->GetColumnValue(1)->toString(), Hmi::CharString("from the host"));
    EXPECT_EQ(keyOf(made), 7);
}

// Records the key and column 0 of every row it evaluates; on its first
// Evaluate it runs changes() to the end first.
class WalkingConsumer final : public Counted<IQueryProcessorCallback> {
public:
    explicit WalkingConsumer(std::function<void()> changes) : m_changes(std::move(changes)) {}
    Result QueryInterface(Hmi::UuidVar const& id, void** out) override {
        return serveOnly(static_cast<IQueryProcessorCallback*>(this), IID_IQueryProcessorCallback,
                         id, out);
    }
    std::uint32_t PrepareAnswer() override { return 1; }
    std::uint32_t PrepareUpdate() override { return 2; }
    std::int32_t Evaluate(IDataRow*, IDataRow* newRow, ChangedColumns const*,
                          std::uint32_t) override {
        if (m_changes) {
            std::exchange(m_changes, nullptr)();
        }
        seen.emplace_back(keyOf(newRow), longAt(newRow, 0));
        return 0;
    }
    Result Send(std::uint32_t) override { return 0; }
    Result RequestDetach() override { return 0; }

    std::vector<std::pair<std::int64_t, std::int64_t>> seen;

private:
    std::function<void()> m_changes;
};

TEST_F(CacheTest, AnInitialReadWalksItsSnapshotWhileTheSourceChangesRows) {
    createHeader(2);
    constexpr int ROWS = 60;
    std::vector<std::pair<std::int64_t, std::int64_t>> expected;
    for (int k = 0; k < ROWS; ++k) {
        put(k, {k, k});
        expected.emplace_back(k, k);
    }
    // No cache lock is held while the consumer evaluates, so the data source
    // can replace the even rows and remove the odd ones meanwhile.
    Hmi::CHmiQIPtr<WalkingConsumer> const consumer(new WalkingConsumer([&] {
        update([&](IDataCacheCallback& cb) {
            for (int k = 0; k < ROWS; ++k) {
                if (k % 2 == 0) {
                    Hmi::LongVar const v(-k);
                    cb.AddRow(makeRow(cb, k, {&v, &v}).get());
                } else {
                    cb.RemoveRow(Hmi::LongVar(k));
                }
            }
        });
    }));
    ASSERT_EQ(cache->InitialRead(consumer.get()), 0u);
    EXPECT_EQ(consumer->seen, expected);

    Hmi::CHmiQIPtr<WalkingConsumer> const after(new WalkingConsumer(nullptr));
    ASSERT_EQ(cache->InitialRead(after.get()), 0u);
    ASSERT_EQ(after->seen.size(), std::size_t(ROWS / 2));
    EXPECT_EQ(after->seen[1], std::make_pair(std::int64_t(2), std::int64_t(-2)));
}

} // namespace
} // namespace cachetest
