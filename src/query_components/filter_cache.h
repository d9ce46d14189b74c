// FilterCache: the bounded store of compiled filters behind the query engine
// component, keyed by the filter text exactly as the client wrote it (byte
// by byte, case-sensitive) and looked up by its hash. It owns its filters: a
// filter leaves the cache only by being destroyed. Two eviction modes: the
// oldest inserted filter first (through insertionOrder), or the filter with
// the smallest last-use time first.
//
// The cache is not locked; its owner holds a read/write lock around it. find
// is the only operation that may run on several threads at once.
//
// Filter must offer lastUse() (seconds, signed 64-bit) and queryText() (the
// stored text, the filter behind a fixed prefix of kKeyOffset characters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace Hmi::QF {

template <class Filter> class FilterCache {
public:
    // Length of the prefix that a filter's stored query text carries before
    // the filter text itself.
    static constexpr std::size_t kKeyOffset = 15;

    FilterCache() = default;
    FilterCache(FilterCache const&) = delete;
    FilterCache& operator=(FilterCache const&) = delete;
    ~FilterCache() { clear(); }

    std::uint32_t maxFilters() const noexcept { return m_maxFilters; }
    bool evictByLastUse() const noexcept { return m_evictByLastUse; }
    std::size_t size() const noexcept { return m_filters.size(); }
    // The cached filters in insertion order (empty in the last-use mode).
    std::deque<Filter*> const& insertionOrder() const noexcept { return m_insertionOrder; }

    // The filter stored under exactly this text, or null; never finds
    // anything while the capacity is 0. No allocation.
    Filter* find(std::string_view text) const noexcept {
        if (m_maxFilters == 0) {
            return nullptr;
        }
        auto const it = m_filters.find(text);
        return it == m_filters.end() ? nullptr : it->second.filter.get();
    }

    // Stores filter under text, evicting one filter first when the cache is
    // full. Gives back null when the cache took the filter, else the filter
    // itself (capacity 0), which then stays the caller's.
    std::unique_ptr<Filter> insert(std::string_view text, std::unique_ptr<Filter> filter) {
        if (m_maxFilters == 0 || !filter) {
            return filter;
        }
        if (auto const it = m_filters.find(text); it != m_filters.end()) {
            // Callers insert only after a failed lookup; a second filter for
            // one text would orphan the first, so the newer one replaces it.
            destroy(it);
        }
        if (m_filters.size() >= m_maxFilters) {
            evictOne();
        }
        Filter* const raw = filter.get();
        m_filters.emplace(std::string(text), Entry{std::move(filter), ++m_serial});
        if (!m_evictByLastUse) {
            m_insertionOrder.push_back(raw);
        }
        return nullptr;
    }

    // Destroys the filter stored under text, if any.
    void erase(std::string_view text) noexcept {
        if (auto const it = m_filters.find(text); it != m_filters.end()) {
            destroy(it);
        }
    }

    // Destroys one filter by the current mode; nothing when empty.
    void evictOne() noexcept {
        if (m_filters.empty()) {
            return;
        }
        if (m_evictByLastUse) {
            // Smallest last-use time; among equal times the one inserted
            // first, so that ties (times are whole seconds) stay predictable.
            auto victim = m_filters.begin();
            for (auto it = std::next(victim); it != m_filters.end(); ++it) {
                std::int64_t const use = it->second.filter->lastUse();
                std::int64_t const best = victim->second.filter->lastUse();
                if (use < best || (use == best && it->second.serial < victim->second.serial)) {
                    victim = it;
                }
            }
            m_filters.erase(victim);
            return;
        }
        Filter* const oldest = m_insertionOrder.front();
        m_insertionOrder.pop_front();
        std::string_view key = oldest->queryText();
        key.remove_prefix(key.size() < kKeyOffset ? key.size() : kKeyOffset);
        auto it = m_filters.find(key);
        if (it == m_filters.end() || it->second.filter.get() != oldest) {
            // The stored text no longer names its entry: find it by identity
            // rather than leave a filter that no order can ever evict.
            for (it = m_filters.begin(); it != m_filters.end(); ++it) {
                if (it->second.filter.get() == oldest) {
                    break;
                }
            }
        }
        if (it != m_filters.end()) {
            m_filters.erase(it);
        }
    }

    // Destroys every filter.
    void clear() noexcept {
        m_insertionOrder.clear();
        m_filters.clear();
    }

    // Sets the capacity; clears the cache when asked to or when the mode
    // changes, else shrinks it to the new capacity by the current mode.
    void init(std::uint32_t maxFilters, bool clearCache, bool evictByLastUse) noexcept {
        m_maxFilters = maxFilters;
        if (clearCache || evictByLastUse != m_evictByLastUse) {
            clear();
        } else {
            while (m_filters.size() > m_maxFilters) {
                evictOne();
            }
        }
        m_evictByLastUse = evictByLastUse;
    }

private:
    struct Entry {
        std::unique_ptr<Filter> filter;
        std::uint64_t serial; // insertion number, breaks ties of last use
    };
    // Hash and equality that accept a string_view, so that lookups build no
    // key.
    // Eight bytes per step, multiplied and folded: a filter text is hashed
    // on every evaluation, and equal hashes are confirmed by comparing the
    // texts anyway, so a fast mix is all a lookup needs.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
            std::uint64_t h = text.size() * kMultiplier;
            std::size_t i = 0;
            for (; i + 8 <= text.size(); i += 8) {
                std::uint64_t word;
                std::memcpy(&word, text.data() + i, 8);
                h = (h ^ word) * kMultiplier;
                h ^= h >> 29;
            }
            std::uint64_t tail = 0;
            if (i < text.size()) {
                std::memcpy(&tail, text.data() + i, text.size() - i);
            }
            h = (h ^ tail) * kMultiplier;
            return std::size_t(h ^ (h >> 32));
        }
    };
    using Map = std::unordered_map<std::string, Entry, TextHash, std::equal_to<>>;

    void destroy(typename Map::iterator it) noexcept {
        Filter* const raw = it->second.filter.get();
        for (auto o = m_insertionOrder.begin(); o != m_insertionOrder.end(); ++o) {
            if (*o == raw) {
                m_insertionOrder.erase(o);
                break;
            }
        }
        m_filters.erase(it);
    }

    Map m_filters;
    std::deque<Filter*> m_insertionOrder;
    std::uint32_t m_maxFilters = 0;
    bool m_evictByLastUse = false;
    std::uint64_t m_serial = 0;
};

} // namespace Hmi::QF
