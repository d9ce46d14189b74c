// MappingVar: a map from key values to owned values, in insertion order.
// Keys are compared by value equality (a TextVar key matches an equal
// TextVar); an entry may hold a key without a value. Lookups in larger maps
// go through a hash index.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/variable.h"

namespace Hmi {

class MappingVar final : public VariableOf<MappingVar, VT_MAPPING> {
public:
    static constexpr std::uint32_t kNotFound = 0xFFFFFFFFu;

    struct Entry {
        Variable* key;   // never null
        Variable* value; // null when the key holds no value
    };

    MappingVar() noexcept = default;
    MappingVar(MappingVar const& other);
    MappingVar(MappingVar&& other) noexcept;
    ~MappingVar() override { clear(); }
    MappingVar& operator=(MappingVar const& other);
    MappingVar& operator=(MappingVar&& other) noexcept;

    // Stores a copy of value under a copy of key (replacing the value of an
    // existing entry); value null stores the key without a value. Returns
    // the entry's index.
    std::uint32_t setAt(Variable const& key, Variable const* value);
    std::uint32_t setAt(Variable const& key, Variable const& value) { return setAt(key, &value); }
    // As setAt, taking ownership of the heap value (may be null).
    std::uint32_t setAtOwned(Variable const& key, Variable* value);

    // The value of key, or null when the key is absent or holds no value.
    Variable* getAt(Variable const& key) noexcept;
    Variable const* getAt(Variable const& key) const noexcept;
    // The same for a TextVar key of that text.
    Variable* getByName(std::string_view name) noexcept;
    Variable const* getByName(std::string_view name) const noexcept;
    // Index of key's entry, kNotFound (0xFFFFFFFF) when absent.
    std::uint32_t indexOf(Variable const& key) const noexcept;
    std::uint32_t indexOfName(std::string_view name) const noexcept;
    bool hasKey(Variable const& key) const noexcept { return indexOf(key) != kNotFound; }

    std::uint32_t getNumberOfItems() const noexcept { return std::uint32_t(m_entries.size()); }
    bool empty() const noexcept { return m_entries.empty(); }
    // Key or value of entry index; null when out of range (or no value).
    Variable const* getKeyAt(std::uint32_t index) const noexcept {
        return index < m_entries.size() ? m_entries[index].key : nullptr;
    }
    Variable* getValueAt(std::uint32_t index) noexcept {
        return index < m_entries.size() ? m_entries[index].value : nullptr;
    }
    Variable const* getValueAt(std::uint32_t index) const noexcept {
        return index < m_entries.size() ? m_entries[index].value : nullptr;
    }
    // Replaces the value of entry index by a copy (null: no value); false
    // when out of range.
    bool setValueAt(std::uint32_t index, Variable const* value);
    bool removeAt(std::uint32_t index);
    bool remove(Variable const& key);
    void clear() noexcept;

    // Entries in insertion order.
    std::vector<Entry> const& entries() const noexcept { return m_entries; }

    // "{k: v, ...}" of the entries' texts (NULL for a key without value).
    CharString toString() const override;
    std::size_t hash() const noexcept override;

protected:
    // Entry-wise in order: key, then value (no value before any value).
    bool equalsSameType(Variable const& o) const override;
    int compareSameType(Variable const& o) const override;

private:
    template <class Match> std::uint32_t find(std::size_t hash, Match const& match) const noexcept;
    void indexEntry(std::uint32_t index);
    void rebuildIndex();

    std::vector<Entry> m_entries;
    std::vector<std::uint32_t> m_slots; // open addressing: 0 empty, else index + 1
};

} // namespace Hmi
