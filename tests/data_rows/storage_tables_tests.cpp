// The probe table under the cache's storage: a table that erasures left
// sparse gives its room back once it has taken inserts enough while sparse
// (not when it refills soon), and every slot it holds is still found, and
// erased, where the probe runs put it.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "data_rows/storage_tables.h"

namespace {

using Hmi::QF::storage::ProbeTable;

// Values 0 (empty) and up; hashes of few distinct values, so that long probe
// runs form and wrap around the table's end.
struct CrowdedTraits {
    static std::uint64_t empty() noexcept { return 0; }
    static bool isEmpty(std::uint64_t slot) noexcept { return slot == 0; }
    static std::size_t hash(std::uint64_t slot) noexcept { return std::size_t(slot % 5); }
};

using Table = ProbeTable<std::uint64_t, CrowdedTraits>;

std::uint64_t* find(Table& table, std::uint64_t value) {
    return table.find(CrowdedTraits::hash(value), [&](std::uint64_t s) { return s == value; });
}

void expectHoldsExactly(Table& table, std::set<std::uint64_t> const& held, std::uint64_t upTo) {
    for (std::uint64_t v = 1; v <= upTo; ++v) {
        EXPECT_EQ(find(table, v) != nullptr, held.count(v) == 1) << v;
    }
    EXPECT_EQ(table.size(), held.size());
}

// A table grown to 4096 slots and then erased down to a few survivors from
// every probe run.
Table sparseTable(std::set<std::uint64_t>& held) {
    Table table;
    for (std::uint64_t v = 1; v <= 2000; ++v) {
        table.insert(v);
        held.insert(v);
    }
    for (std::uint64_t v = 1; v <= 2000; ++v) {
        if (v % 97 != 0) {
            table.erase(find(table, v));
            held.erase(v);
        }
    }
    return table;
}

TEST(ProbeTable, ATableThatStaysSparseShrinksAndKeepsEverySlot) {
    std::set<std::uint64_t> held;
    Table table = sparseTable(held);
    std::size_t const grown = table.capacity();
    // A row object linked and dropped again, change after change.
    for (std::uint64_t n = 0; n < grown; ++n) {
        table.insert(5000);
        ASSERT_NE(find(table, 5000), nullptr) << n;
        table.erase(find(table, 5000));
    }
    EXPECT_LE(table.capacity() * 8, grown);
    expectHoldsExactly(table, held, 5000);

    // The smaller table's runs still shift back right on erasure, and it
    // grows again as before.
    for (std::uint64_t v : {97u, 970u, 1940u}) {
        table.erase(find(table, v));
        held.erase(v);
    }
    for (std::uint64_t v = 3000; v < 3100; ++v) {
        table.insert(v);
        held.insert(v);
    }
    expectHoldsExactly(table, held, 3100);
}

TEST(ProbeTable, ATableThatRefillsSoonKeepsItsRoom) {
    std::set<std::uint64_t> held;
    Table table = sparseTable(held);
    std::size_t const grown = table.capacity();
    for (std::uint64_t v = 1; v <= 2000; ++v) {
        if (held.insert(v).second) {
            table.insert(v); // the next burst
        }
    }
    EXPECT_EQ(table.capacity(), grown);
    expectHoldsExactly(table, held, 2000);
}

} // namespace
