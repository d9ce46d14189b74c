// Two small containers of the cache's packed storage.
//
// StableTable: a table addressed by a 32-bit id whose slots never move. It
// grows in chunks of doubling size, so a reader on another thread may read
// any slot that was written before the reader learned of its id, while the
// writer appends further slots.
//
// ProbeTable: an open-addressing hash table of small trivially copyable
// slots with linear probing and backward-shift deletion. No tombstones, so a
// table whose size stays the same never grows, and inserts into a table with
// room allocate nothing. A table that erasures left sparse shrinks once it
// has taken inserts enough while sparse, so that a table emptied after a
// burst (row objects of a large read, then released) stops costing each
// lookup a cache miss, while one that refills soon keeps its room.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Hmi::QF::storage {

template <class T> class StableTable {
public:
    T& operator[](std::uint32_t id) noexcept {
        auto const [chunk, offset] = locate(id);
        return m_chunks[chunk][offset];
    }
    T const& operator[](std::uint32_t id) const noexcept {
        auto const [chunk, offset] = locate(id);
        return m_chunks[chunk][offset];
    }
    std::uint32_t size() const noexcept { return m_size; }

    // Appends a slot holding value and gives its id.
    std::uint32_t push(T value) {
        auto const [chunk, offset] = locate(m_size);
        if (offset == 0 && m_chunks[chunk] == nullptr) {
            m_chunks[chunk] = std::make_unique<T[]>(std::size_t(kFirst) << chunk);
        }
        m_chunks[chunk][offset] = value;
        return m_size++;
    }

private:
    static constexpr std::uint32_t kFirstBits = 6;
    static constexpr std::uint32_t kFirst = 1u << kFirstBits;
    // Chunk k holds ids [kFirst * (2^k - 1), kFirst * (2^(k+1) - 1)).
    struct Place {
        std::uint32_t chunk;
        std::uint64_t offset;
    };
    static Place locate(std::uint32_t id) noexcept {
        std::uint64_t const v = std::uint64_t(id) + kFirst;
        std::uint32_t const chunk = std::uint32_t(std::bit_width(v)) - kFirstBits - 1;
        return {chunk, v - (std::uint64_t(kFirst) << chunk)};
    }

    std::unique_ptr<T[]> m_chunks[34];
    std::uint32_t m_size = 0;
};

// Traits: static Slot empty(); static bool isEmpty(Slot); static std::size_t
// hash(Slot).
template <class Slot, class Traits> class ProbeTable {
public:
    std::size_t size() const noexcept { return m_count; }
    // Slots allocated, held or empty.
    std::size_t capacity() const noexcept { return m_slots.size(); }

    // The slot for which match(slot) holds, searched from hash; null if none.
    template <class Match> Slot* find(std::size_t hash, Match&& match) noexcept {
        if (m_slots.empty()) {
            return nullptr;
        }
        for (std::size_t i = home(hash);; i = (i + 1) & mask()) {
            Slot& slot = m_slots[i];
            if (Traits::isEmpty(slot)) {
                return nullptr;
            }
            if (match(slot)) {
                return &slot;
            }
        }
    }

    // Adds a slot that the table does not hold yet.
    void insert(Slot slot) {
        if ((m_count + 1) * 2 > m_slots.size()) {
            grow();
        } else {
            noteInsertWithRoom();
        }
        place(slot);
        ++m_count;
    }

    // Removes the slot that find gave.
    void erase(Slot* at) noexcept {
        std::size_t hole = std::size_t(at - m_slots.data());
        // Backward shift: later slots of the run move up unless their home
        // lies between the hole and themselves.
        for (std::size_t i = (hole + 1) & mask();; i = (i + 1) & mask()) {
            Slot const next = m_slots[i];
            if (Traits::isEmpty(next)) {
                break;
            }
            std::size_t const start = home(Traits::hash(next));
            if (((i - start) & mask()) >= ((i - hole) & mask())) {
                m_slots[hole] = next;
                hole = i;
            }
        }
        m_slots[hole] = Traits::empty();
        --m_count;
    }

    void clear() noexcept {
        std::fill(m_slots.begin(), m_slots.end(), Traits::empty());
        m_count = 0;
    }

    template <class Visit> void forEach(Visit&& visit) const {
        for (Slot const& slot : m_slots) {
            if (!Traits::isEmpty(slot)) {
                visit(slot);
            }
        }
    }

private:
    std::size_t mask() const noexcept { return m_slots.size() - 1; }
    // A slot's first place: the hash's bits spread over the whole table, so
    // hashes that differ only in their high bits do not crowd together.
    std::size_t home(std::size_t hash) const noexcept {
        return std::size_t((std::uint64_t(hash) * 0x9E3779B97F4A7C15ull) >> 32) & mask();
    }

    void place(Slot slot) noexcept {
        std::size_t i = home(Traits::hash(slot));
        while (!Traits::isEmpty(m_slots[i])) {
            i = (i + 1) & mask();
        }
        m_slots[i] = slot;
    }

    static constexpr std::size_t kFewest = 16;
    static constexpr std::size_t kShrinkable = 256; // 4 KiB of 16-byte slots

    void grow() { rehash(m_slots.empty() ? kFewest : m_slots.size() * 2); }

    // A table of kShrinkable slots or more that stays at most an eighth full
    // for capacity / 32 inserts in a row, its size rising by less than
    // capacity / 64 meanwhile (slots taken and given back, one at a time),
    // shrinks to a quarter full at most: by then the misses that the
    // smaller table saves pay for the rehash. A table that refills (a burst
    // of inserts) keeps its room instead of shrinking and growing again.
    void noteInsertWithRoom() noexcept {
        m_streakBase = std::min(m_streakBase, m_count);
        bool const sparse = m_slots.size() >= kShrinkable && (m_count + 1) * 8 <= m_slots.size();
        if (!sparse || m_count > m_streakBase + m_slots.size() / 64) {
            restartStreak();
            return;
        }
        if (++m_sparseInserts < m_slots.size() / 32) {
            return;
        }
        restartStreak();
        std::size_t capacity = kFewest;
        while (capacity < (m_count + 1) * 4) {
            capacity *= 2;
        }
        try {
            rehash(capacity);
        } catch (...) {
            // Out of memory: the larger table serves as before.
        }
    }

    void restartStreak() noexcept {
        m_streakBase = m_count;
        m_sparseInserts = 0;
    }

    // Throws before the table changes, or not at all.
    void rehash(std::size_t capacity) {
        std::vector<Slot> old(capacity, Traits::empty());
        old.swap(m_slots);
        for (Slot const& slot : old) {
            if (!Traits::isEmpty(slot)) {
                place(slot);
            }
        }
    }

    std::vector<Slot> m_slots;
    std::size_t m_count = 0;
    // Inserts in a row into a sparse table, and its lowest size meanwhile.
    std::size_t m_sparseInserts = 0;
    std::size_t m_streakBase = 0;
};

} // namespace Hmi::QF::storage
