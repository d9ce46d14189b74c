// What one change costs the cache's table: replacing and removing rows
// allocates nothing, adding rows allocates little beyond the rows, and the
// number of key comparisons grows with the logarithm of the table size.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "cache_fixture.h"
#include "qftest/counting_new.h"

namespace cachetest {
namespace {

// A consumer that only counts, so that it adds no allocations of its own.
class CountingConsumer final : public Counted<IQueryProcessorCallback> {
public:
    Result QueryInterface(Hmi::UuidVar const&, void** out) override {
        *out = nullptr;
        return Hmi::RESULT_NO_INTERFACE;
    }
    std::uint32_t PrepareAnswer() override { return 1; }
    std::uint32_t PrepareUpdate() override { return 2; }
    std::int32_t Evaluate(IDataRow*, IDataRow*, ChangedColumns const*, std::uint32_t) override {
        ++evaluations;
        return 0;
    }
    Result Send(std::uint32_t) override { return 0; }
    Result RequestDetach() override { return 0; }

    std::size_t evaluations = 0;
};

// A key kind that counts how often two keys are compared.
class CountedKey final : public Hmi::VariableOf<CountedKey, 0x7F0000u> {
public:
    explicit CountedKey(std::int64_t value = 0) noexcept : m_value(value) {}
    Hmi::CharString toString() const override { return Hmi::CharString(std::to_string(m_value)); }
    std::size_t hash() const noexcept override { return static_cast<std::size_t>(m_value); }

    static inline std::size_t comparisons = 0;

protected:
    bool equalsSameType(Hmi::Variable const& o) const override {
        return m_value == other(o).m_value;
    }
    int compareSameType(Hmi::Variable const& o) const override {
        ++comparisons;
        return Hmi::threeWay(m_value, other(o).m_value);
    }

private:
    std::int64_t m_value;
};

constexpr std::uint32_t COLUMNS = 6;

Hmi::CHmiQIPtr<IDataRow> fullRow(IDataCacheCallback& cache, Hmi::Variable const& key,
                                 std::int64_t seed) {
    Hmi::CHmiQIPtr<IDataRow> row;
    cache.GetEmptyDataRow(key, &row);
    for (std::uint32_t c = 0; c < COLUMNS; ++c) {
        row->SetColumnValue(c, Hmi::LongVar(seed + c));
    }
    return row;
}

TEST_F(CacheTest, ReplacingAndRemovingRowsAllocateNothing) {
    createHeader(COLUMNS);
    Hmi::CHmiQIPtr<CountingConsumer> consumer(new CountingConsumer());
    ASSERT_EQ(cache->Link(consumer.get()), 0u);
    constexpr int ROWS = 2000;
    std::vector<Hmi::CHmiQIPtr<IDataRow>> fresh;
    for (int k = 0; k < ROWS; ++k) {
        fresh.push_back(fullRow(*cache, Hmi::LongVar(k), k));
    }
    ASSERT_EQ(cache->StartUpdate(), 0u);
    std::size_t const adding = threadAllocationsOf([&] {
        for (auto const& row : fresh) {
            cache->AddRow(row.get());
        }
    });
    // Table nodes come from a pool that grows in blocks.
    EXPECT_LT(adding, static_cast<std::size_t>(ROWS / 20));

    std::vector<Hmi::CHmiQIPtr<IDataRow>> replacements;
    for (int k = 0; k < ROWS; ++k) {
        Hmi::CHmiQIPtr<IDataRow> row;
        ASSERT_EQ(cache->GetDataRowClone(Hmi::LongVar(k), &row), 0u);
        ASSERT_EQ(row->SetColumnValue(k % COLUMNS, Hmi::LongVar(-k)), 0u);
        replacements.push_back(row);
    }
    std::vector<Hmi::LongVar> keys;
    for (int k = 0; k < ROWS; ++k) {
        keys.emplace_back(k);
    }
    EXPECT_EQ(threadAllocationsOf([&] {
                  for (auto const& row : replacements) {
                      cache->AddRow(row.get());
                  }
              }),
              0u);
    EXPECT_EQ(threadAllocationsOf([&] {
                  for (auto const& key : keys) {
                      cache->RemoveRow(key);
                  }
              }),
              0u);
    ASSERT_EQ(cache->EndUpdate(), 0u);
    EXPECT_EQ(consumer->evaluations, 3u * ROWS);
    EXPECT_EQ(cache->RowCount(), 0u);
    cache->Unlink(consumer.get());
}

// An alarm row (two small numbers, two texts of a few hundred distinct
// values, a time and a flag under a number key) is stored packed: its cells
// and its index entry take a few dozen bytes, its texts are shared.
TEST_F(CacheTest, AStoredAlarmRowTakesAFewDozenBytes) {
    createHeader(6);
    constexpr int ROWS = 20000;
    for (int k = 0; k < ROWS; ++k) {
        Hmi::LongVar const state(k % 4), prio((k * 37) % 1001);
        Hmi::TextVar const area("area " + std::to_string(k % 8));
        Hmi::TextVar const text("pump " + std::to_string(k % 100) + " pressure high");
        Hmi::TimeVar const raised(1764547200 + k * 13, 0);
        Hmi::BitVar const acked(k % 3 == 0);
        Hmi::CHmiQIPtr<IDataRow> const row =
            makeRow(*cache, k, {&state, &prio, &area, &text, &raised, &acked});
        ASSERT_EQ(cache->AddRow(row.get()), 0u);
    }
    storage::StorageBytes const bytes = cache->StorageBytes();
    double const perRow =
        double(bytes.records + bytes.index + bytes.texts + bytes.shapes) / double(ROWS);
    EXPECT_LE(perRow, 40.0) << "records " << bytes.records << ", index " << bytes.index
                            << ", texts " << bytes.texts << ", shapes " << bytes.shapes;
    EXPECT_LE(double(bytes.texts), 120.0 * 108); // 108 distinct texts
}

TEST_F(CacheTest, KeyComparisonsGrowLogarithmically) {
    createHeader(COLUMNS);
    constexpr int ROWS = 1 << 14;
    for (int k = 0; k < ROWS; ++k) {
        Hmi::CHmiQIPtr<IDataRow> row = fullRow(*cache, CountedKey(k * 2), k);
        ASSERT_EQ(cache->AddRow(row.get()), 0u);
    }
    // A red-black tree is at most twice as deep as a balanced one.
    double const bound = 2.0 * std::log2(ROWS) + 3.0;
    constexpr int PROBES = 500;
    struct Case {
        char const* name;
        std::function<void(int)> change;
    };
    std::vector<Case> const cases = {
        {"replace", [&](int k) { cache->AddRow(fullRow(*cache, CountedKey(k * 2), -k).get()); }},
        {"insert", [&](int k) { cache->AddRow(fullRow(*cache, CountedKey(k * 2 + 1), k).get()); }},
        {"remove", [&](int k) { cache->RemoveRow(CountedKey(k * 2)); }},
    };
    for (Case const& c : cases) {
        CountedKey::comparisons = 0;
        for (int i = 0; i < PROBES; ++i) {
            c.change((i * 7919) % ROWS);
        }
        double const perChange = static_cast<double>(CountedKey::comparisons) / PROBES;
        EXPECT_LE(perChange, bound) << c.name;
        EXPECT_GE(perChange, 1.0) << c.name;
    }
}

} // namespace
} // namespace cachetest
