// What both evaluation paths share besides the order of values: how two times
// given as numbers compare, and the hinted name lookup in a value set.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "host/values.h"

namespace Hmi::QF {

// -1, 0, 1 of two times given as seconds and milliseconds: seconds first.
inline int compareTimes(std::int64_t aSeconds, std::int64_t aMillis, std::int64_t bSeconds,
                        std::int64_t bMillis) noexcept {
    if (aSeconds != bSeconds) {
        return aSeconds < bSeconds ? -1 : 1;
    }
    if (aMillis != bMillis) {
        return aMillis < bMillis ? -1 : 1;
    }
    return 0;
}

// indexOfName, trying the index of the last lookup first: callers pass value
// sets of one layout over and over, and a text compare is cheaper than
// hashing the name. The hint is only a hint (threads may overwrite it); a
// value set's names are unique, so a hit is the lookup's own answer.
inline std::uint32_t indexOfNameHinted(Hmi::MappingVar const& values, std::string_view name,
                                       std::atomic<std::uint32_t>& hint) noexcept {
    std::uint32_t const tried = hint.load(std::memory_order_relaxed);
    if (Hmi::Variable const* key = values.getKeyAt(tried)) {
        auto const* text = key->as<Hmi::TextVar>();
        if (text != nullptr && text->view() == name) {
            return tried;
        }
    }
    std::uint32_t const found = values.indexOfName(name);
    if (found != Hmi::MappingVar::kNotFound) {
        hint.store(found, std::memory_order_relaxed);
    }
    return found;
}

// Where a column reference's value stands in a value set: under its alias
// when it has one there, else under its name.
inline std::uint32_t indexOfColumn(Hmi::MappingVar const& values, std::string_view alias,
                                   std::string_view name,
                                   std::atomic<std::uint32_t>& hint) noexcept {
    std::uint32_t i = Hmi::MappingVar::kNotFound;
    if (!alias.empty()) {
        i = values.indexOfName(alias);
    }
    return i != Hmi::MappingVar::kNotFound ? i : indexOfNameHinted(values, name, hint);
}

} // namespace Hmi::QF
