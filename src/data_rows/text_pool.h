// TextPool: the texts of a cache's packed rows, each distinct text stored
// once under a 32-bit id with a count of the cells that use it. The host's
// text types are not involved: a row object made from a record gets its own
// copy of each text.
//
// Writers (acquire, release) run under the cache's row lock. text() needs no
// lock: an id read from a record that is still stored or retired stays valid,
// and its slot is never moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "data_rows/storage_tables.h"

namespace Hmi::QF::storage {

class TextPool {
public:
    TextPool() = default;
    TextPool(TextPool const&) = delete;
    TextPool& operator=(TextPool const&) = delete;
    ~TextPool();

    // The id of text with one more user; stores the text when it is new.
    std::uint32_t acquire(std::string_view text);
    // One more user of a stored id.
    void addUser(std::uint32_t id) noexcept { m_entries[id]->users++; }
    // One user fewer; the text goes when it has none.
    void release(std::uint32_t id) noexcept;

    std::string_view text(std::uint32_t id) const noexcept {
        Entry const* const entry = m_entries[id];
        return {entry->bytes(), entry->size};
    }
    // Distinct texts stored, and the bytes they take (entries and tables).
    std::size_t count() const noexcept { return m_index.size(); }
    std::size_t bytes() const noexcept { return m_bytes; }

private:
    struct Entry {
        std::size_t hash;
        std::uint32_t users;
        std::uint32_t size;
        char const* bytes() const noexcept { return reinterpret_cast<char const*>(this + 1); }
        char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
    };
    // A slot of the index: id + 1 (0 is empty) and the text's hash.
    struct Slot {
        std::uint32_t idPlusOne;
        std::uint32_t hashBits; // low bits of the text's hash, for probing
    };
    struct SlotTraits {
        static Slot empty() noexcept { return {0, 0}; }
        static bool isEmpty(Slot slot) noexcept { return slot.idPlusOne == 0; }
        static std::size_t hash(Slot slot) noexcept { return slot.hashBits; }
    };

    static std::size_t hashOf(std::string_view text) noexcept;
    Slot* findSlot(std::string_view text, std::size_t hash) noexcept;

    StableTable<Entry*> m_entries;
    std::vector<std::uint32_t> m_freeIds;
    ProbeTable<Slot, SlotTraits> m_index;
    std::size_t m_bytes = 0;
};

} // namespace Hmi::QF::storage
