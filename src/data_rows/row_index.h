// RowIndex: the cache's rows in key order, as (key, record) entries in
// sorted chunks of a fixed capacity under a sorted list of chunks. A lookup
// is a binary search over the chunks' first keys and one within a chunk, so
// it makes about log2(rows) + 1 key comparisons. The chunks' first keys and
// sizes are kept in one array of their own: the search over the chunks then
// reads one small contiguous block instead of one chunk per step (at a
// million rows, a cache miss each), and a key found where it stands in a run
// of consecutive integer keys costs the one line of its entry. Appends past the last key, the usual
// way a table is filled, leave every chunk full.
//
// Key is the stored key type; Order gives less(a, b) for any mix of stored
// keys and probes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace Hmi::QF::storage {

template <class Key, class Record, class Order> class RowIndex {
public:
    struct Entry {
        Key key;
        Record* record;
    };

    RowIndex() = default;
    RowIndex(RowIndex const&) = delete;
    RowIndex& operator=(RowIndex const&) = delete;

    std::size_t size() const noexcept { return m_size; }

    // The entry under key, or null.
    template <class Probe> Entry* find(Probe const& key) noexcept {
        if (m_chunks.empty() || pastEnd(key)) {
            return nullptr;
        }
        std::size_t const index = chunkFor(key);
        if (Entry* const near = nearHit(index, key)) {
            return near;
        }
        Chunk& chunk = *m_chunks[index];
        Entry* const at = lowerBoundNear(chunk, key);
        return at != chunk.end() && !Order::less(key, at->key) ? at : nullptr;
    }

    // Inserts (key, record) where no entry has key; makeKey() gives the
    // stored key. Gives the new entry.
    template <class Probe, class MakeKey>
    Entry* insert(Probe const& key, Record* record, MakeKey&& makeKey) {
        if (m_chunks.empty()) {
            m_heads.reserve(1);
            m_chunks.push_back(std::make_unique<Chunk>());
            m_heads.emplace_back();
        }
        std::size_t index = pastEnd(key) ? m_chunks.size() - 1 : chunkFor(key);
        Chunk* chunk = m_chunks[index].get();
        if (chunk->size == kCapacity) {
            index = split(index, key);
            chunk = m_chunks[index].get();
        }
        Entry* const at = lowerBound(*chunk, key);
        std::move_backward(at, chunk->end(), chunk->end() + 1);
        at->key = makeKey();
        at->record = record;
        ++chunk->size;
        ++m_size;
        noteChunk(index);
        return at;
    }

    // Removes the entry under key and gives it; false when there is none.
    template <class Probe> bool erase(Probe const& key, Entry& removed) noexcept {
        if (m_chunks.empty()) {
            return false;
        }
        std::size_t const index = chunkFor(key);
        Chunk& chunk = *m_chunks[index];
        Entry* const at = lowerBoundNear(chunk, key);
        if (at == chunk.end() || Order::less(key, at->key)) {
            return false;
        }
        removed = *at;
        std::move(at + 1, chunk.end(), at);
        --chunk.size;
        --m_size;
        noteChunk(index);
        mergeSparse(index);
        return true;
    }

    // Every entry in key order.
    template <class Visit> void forEach(Visit&& visit) const {
        for (auto const& chunk : m_chunks) {
            for (Entry const* e = chunk->entries; e != chunk->end(); ++e) {
                visit(*e);
            }
        }
    }

    void swap(RowIndex& other) noexcept {
        m_chunks.swap(other.m_chunks);
        m_heads.swap(other.m_heads);
        std::swap(m_size, other.m_size);
    }

    void clear() noexcept {
        m_chunks.clear();
        m_heads.clear();
        m_size = 0;
    }

    // Bytes the index takes.
    std::size_t bytes() const noexcept {
        return m_chunks.capacity() * sizeof(void*) + m_heads.capacity() * sizeof(Head) +
               m_chunks.size() * sizeof(Chunk);
    }

private:
    static constexpr std::uint32_t kCapacity = 128;

    struct Chunk {
        std::uint32_t size = 0;
        Entry entries[kCapacity];
        Entry* end() noexcept { return entries + size; }
        Entry const* end() const noexcept { return entries + size; }
    };

    // True when key is greater than every stored key (the index is not
    // empty): the usual case while a table is filled, decided at once.
    template <class Probe> bool pastEnd(Probe const& key) const noexcept {
        Chunk const& lastChunk = *m_chunks.back();
        return lastChunk.size != 0 && Order::less(lastChunk.entries[lastChunk.size - 1].key, key);
    }

    // The chunk whose range holds key: the last one whose first key is not
    // greater than key, else the first.
    template <class Probe> std::size_t chunkFor(Probe const& key) const noexcept {
        auto const after = std::upper_bound(
            m_heads.begin() + 1, m_heads.end(), key,
            [](Probe const& k, Head const& head) { return Order::less(k, head.first); });
        return std::size_t(after - m_heads.begin()) - 1;
    }

    // lowerBound, first trying where the key stands in a run of consecutive
    // integer keys (the usual numbered rows): one cache line instead of a
    // search over the chunk. Distinct integers in order stand at least one
    // apart, so the key lies no further in than its distance from the first
    // key, and the entry there is not smaller than the key.
    template <class Probe> static Entry* lowerBoundNear(Chunk& chunk, Probe const& key) noexcept {
        if constexpr (std::is_integral_v<Key> && std::is_integral_v<Probe>) {
            if (chunk.size != 0 && !Order::less(key, chunk.entries[0].key)) {
                std::uint64_t const distance =
                    std::uint64_t(key) - std::uint64_t(chunk.entries[0].key);
                if (distance < chunk.size) {
                    Entry* const near = chunk.entries + distance;
                    if (!Order::less(key, near->key)) {
                        return near; // equal: not smaller, and not greater
                    }
                    return std::lower_bound(
                        chunk.entries, near, key,
                        [](Entry const& e, Probe const& k) { return Order::less(e.key, k); });
                }
            }
        }
        return lowerBound(chunk, key);
    }

    // The entry of an integer key where it stands in a run of consecutive
    // keys, found without reading the chunk's head (m_heads holds its first
    // key and size); null when the key is not there.
    template <class Probe> Entry* nearHit(std::size_t index, Probe const& key) noexcept {
        if constexpr (std::is_integral_v<Key> && std::is_integral_v<Probe>) {
            Head const& head = m_heads[index];
            if (head.size != 0 && !Order::less(key, head.first)) {
                std::uint64_t const distance = std::uint64_t(key) - std::uint64_t(head.first);
                if (distance < head.size) {
                    Entry* const near = m_chunks[index]->entries + distance;
                    if (!Order::less(key, near->key) && !Order::less(near->key, key)) {
                        return near;
                    }
                }
            }
        }
        return nullptr;
    }

    // m_heads[index] after the chunk changed. An empty chunk is the only
    // one (see mergeSparse), whose first key is never read.
    void noteChunk(std::size_t index) noexcept {
        Chunk const& chunk = *m_chunks[index];
        m_heads[index].size = chunk.size;
        if (chunk.size != 0) {
            m_heads[index].first = chunk.entries[0].key;
        }
    }

    template <class Probe> static Entry* lowerBound(Chunk& chunk, Probe const& key) noexcept {
        return std::lower_bound(
            chunk.entries, chunk.end(), key,
            [](Entry const& e, Probe const& k) { return Order::less(e.key, k); });
    }

    // A chunk less than a quarter full joins a neighbour that has room, so
    // that a table whose rows come and go keeps its chunks mostly full.
    void mergeSparse(std::size_t index) noexcept {
        if (m_chunks.size() < 2 || m_chunks[index]->size >= kCapacity / 4) {
            return;
        }
        std::size_t const left = index == 0 ? 0 : index - 1;
        Chunk& into = *m_chunks[left];
        Chunk& from = *m_chunks[left + 1];
        if (into.size + from.size > kCapacity) {
            return;
        }
        std::move(from.entries, from.end(), into.end());
        into.size += from.size;
        m_chunks.erase(m_chunks.begin() + std::ptrdiff_t(left) + 1);
        m_heads.erase(m_heads.begin() + std::ptrdiff_t(left) + 1);
        noteChunk(left);
    }

    // Splits the full chunk at index for an insert of key and gives the
    // chunk that takes it. A key past the last chunk's end starts a new chunk
    // and leaves the full one as it is.
    template <class Probe> std::size_t split(std::size_t index, Probe const& key) {
        Chunk& full = *m_chunks[index];
        auto fresh = std::make_unique<Chunk>();
        // Room first: once entries move, nothing may fail and lose them.
        reserveChunk(m_chunks);
        reserveChunk(m_heads);
        bool const append =
            index + 1 == m_chunks.size() && Order::less(full.entries[kCapacity - 1].key, key);
        std::uint32_t const keep = append ? kCapacity : kCapacity / 2;
        std::move(full.entries + keep, full.end(), fresh->entries);
        fresh->size = kCapacity - keep;
        full.size = keep;
        m_heads.insert(m_heads.begin() + std::ptrdiff_t(index) + 1, Head{});
        m_chunks.insert(m_chunks.begin() + std::ptrdiff_t(index) + 1, std::move(fresh));
        noteChunk(index);
        noteChunk(index + 1);
        if (append) {
            return index + 1;
        }
        return Order::less(key, m_chunks[index + 1]->entries[0].key) ? index : index + 1;
    }

    // Room for one more chunk, growing geometrically as an insert would.
    template <class T> static void reserveChunk(std::vector<T>& list) {
        if (list.size() == list.capacity()) {
            list.reserve(list.size() * 2);
        }
    }

    std::vector<std::unique_ptr<Chunk>> m_chunks;
    // Each chunk's first key and size, read by lookups without the chunk.
    struct Head {
        Key first{};
        std::uint32_t size = 0;
    };
    std::vector<Head> m_heads; // see noteChunk
    std::size_t m_size = 0;
};

} // namespace Hmi::QF::storage
