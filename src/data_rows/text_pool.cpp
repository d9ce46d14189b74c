// The text pool: interning, user counts and lock-free reads by id.
#include "data_rows/text_pool.h"

#include <cstring>
#include <new>

#include "host/char_string.h"

namespace Hmi::QF::storage {

// Keeps one counted copy of each distinct text and names it by a 32-bit id. acquire looks the text
// up in a hash index and adds a user or stores a new entry with one user. release drops a user
// and, with the last, removes the entry and offers its id for reuse, so an id holds only until its
// user releases it.
TextPool::~TextPool() {
    for (std::uint32_t id = 0; id < m_entries.size(); ++id) {
        ::operator delete(m_entries[id]);
    }
}

std::size_t TextPool::hashOf(std::string_view text) noexcept {
    return Hmi::CharString::hashBytes(text);
}

// The 32 hash bits kept in the slot rule out a mismatch without reading the entry; the full hash
// and then the bytes decide, so different texts with equal hashes stay apart.
TextPool::Slot* TextPool::findSlot(std::string_view text, std::size_t hash) noexcept {
    auto const bits = std::uint32_t(hash);
    return m_index.find(bits, [&](Slot slot) {
        if (slot.hashBits != bits) {
            return false;
        }
        Entry const* const entry = m_entries[slot.idPlusOne - 1];
        return entry->hash == hash && std::string_view(entry->bytes(), entry->size) == text;
    });
}

std::uint32_t TextPool::acquire(std::string_view text) {
    std::size_t const hash = hashOf(text);
    if (Slot const* const found = findSlot(text, hash)) {
        addUser(found->idPlusOne - 1);
        return found->idPlusOne - 1;
    }
    void* const memory = ::operator new(sizeof(Entry) + text.size());
    auto* const entry = ::new (memory) Entry{hash, 1, std::uint32_t(text.size())};
    if (!text.empty()) {
        std::memcpy(entry->bytes(), text.data(), text.size());
    }
    std::uint32_t id = 0;
    bool stored = false;
    try {
        if (!m_freeIds.empty()) {
            // Only read here and popped after the index insert succeeds, so a failed insert leaves
            // the id on the free list.
            id = m_freeIds.back();
            m_entries[id] = entry;
        } else {
            id = m_entries.push(entry);
        }
        stored = true;
        m_index.insert(Slot{id + 1, std::uint32_t(hash)});
    } catch (...) {
        if (stored) {
            // The slot must not keep the entry freed here (the destructor
            // would free it again): it stays free, or unused as after release.
            m_entries[id] = nullptr;
        }
        ::operator delete(memory);
        throw;
    }
    if (!m_freeIds.empty() && m_freeIds.back() == id) {
        m_freeIds.pop_back();
    }
    m_bytes += sizeof(Entry) + text.size();
    return id;
}

void TextPool::release(std::uint32_t id) noexcept {
    Entry* const entry = m_entries[id];
    if (--entry->users != 0) {
        return;
    }
    // Must run before the entry is freed: the lookup compares its bytes, and a slot left behind
    // would lead later lookups to a null entry.
    Slot* const slot = findSlot(std::string_view(entry->bytes(), entry->size), entry->hash);
    if (slot != nullptr) {
        m_index.erase(slot);
    }
    m_bytes -= sizeof(Entry) + entry->size;
    ::operator delete(entry);
    m_entries[id] = nullptr;
    try {
        m_freeIds.push_back(id);
    } catch (...) {
        // The id is not reused; its slot stays empty.
    }
}

} // namespace Hmi::QF::storage
