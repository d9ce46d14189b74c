// MappingVar: entries in insertion order with an open-addressing hash index
// over the keys, built once a map grows past a few entries.
#include "host/value_mapping.h"

#include <memory>

#include "host/value_numbers.h"
#include "host/value_text.h"
#include "host/value_time.h"

namespace Hmi {

namespace {

// Up to this many entries a linear scan is as fast as hashing.
constexpr std::size_t kLinearLimit = 8;

// Keeps key/value pairs in insertion order in m_entries, which owns both pointers, and speeds up
// lookup with m_slots, a hash table of entry numbers. While m_slots is empty, find scans the
// entries; otherwise it probes the table. An insertion adds one slot through indexEntry, while a
// removal renumbers the later entries and so rebuilds the table. The table is only an aid: if
// building it fails, it is emptied and lookups scan again.
Variable* cloneOrNull(Variable const* v) {
    return v ? v->clone() : nullptr;
}

// The cast is unchecked, so the caller must have found both type tags equal and T must be the
// class of that tag.
template <class T> bool assignAs(Variable& target, Variable const& source) {
    *static_cast<T*>(&target) = *static_cast<T const*>(&source);
    return true;
}

// Copies source over target of the same kind in place, for the kinds a value
// set is refilled with over and over; a text reuses its buffer, so such a
// refill allocates nothing. False: the caller makes a new copy.
bool assignSameKind(Variable& target, Variable const& source) {
    if (target.type() != source.type()) {
        return false;
    }
    switch (source.type()) {
    case VT_BIT:
        return assignAs<BitVar>(target, source);
    case VT_LONG:
        return assignAs<LongVar>(target, source);
    case VT_FLOAT:
        return assignAs<FloatVar>(target, source);
    case VT_TIME:
        return assignAs<TimeVar>(target, source);
    case VT_TEXT:
        return assignAs<TextVar>(target, source);
    default:
        return false;
    }
}

} // namespace

MappingVar::MappingVar(MappingVar const& other) : VariableOf(other) {
    m_entries.reserve(other.m_entries.size());
    try {
        for (Entry const& e : other.m_entries) {
            std::unique_ptr<Variable> key(e.key->clone());
            std::unique_ptr<Variable> value(cloneOrNull(e.value));
            // The unique_ptrs let go only after push_back has returned, so a throw before that
            // frees both clones.
            m_entries.push_back({key.get(), value.get()});
            key.release();
            value.release();
        }
    } catch (...) {
        // No destructor runs for an object whose constructor throws, so the entries copied so far
        // are freed here.
        clear();
        throw;
    }
    m_slots = other.m_slots;
}

MappingVar::MappingVar(MappingVar&& other) noexcept
    : VariableOf(other), m_entries(std::move(other.m_entries)), m_slots(std::move(other.m_slots)) {
    other.m_entries.clear();
    other.m_slots.clear();
}

MappingVar& MappingVar::operator=(MappingVar const& other) {
    if (this != &other) {
        // Copying first means that a failing clone leaves this map as it was. It also lets other
        // be a mapping stored inside this one, which the move then deletes.
        MappingVar copy(other);
        *this = std::move(copy);
    }
    return *this;
}

MappingVar& MappingVar::operator=(MappingVar&& other) noexcept {
    if (this != &other) {
        clear();
        m_entries = std::move(other.m_entries);
        m_slots = std::move(other.m_slots);
        // Two maps must not hold the same pointers, or both would delete them; this empties other
        // whatever the vector move left in it.
        other.m_entries.clear();
        other.m_slots.clear();
    }
    return *this;
}

void MappingVar::clear() noexcept {
    for (Entry& e : m_entries) {
        delete e.key;
        delete e.value;
    }
    m_entries.clear();
    m_slots.clear();
}

// Returns the index of the entry whose key satisfies match, or kNotFound. The hash only picks the
// starting slot and is ignored in a scan; match alone decides.
template <class Match>
std::uint32_t MappingVar::find(std::size_t hash, Match const& match) const noexcept {
    if (m_slots.empty()) {
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            if (match(*m_entries[i].key))
                return std::uint32_t(i);
        return kNotFound;
    }
    std::size_t const mask = m_slots.size() - 1;
    // Linear probing with wrap-around: in 16 slots a hash of 31 starts at 31 & 15 = 15 and goes on
    // at 0. The table is at most half full, so an empty slot ends the loop.
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
        std::uint32_t const slot = m_slots[s];
        if (slot == 0)
            return kNotFound;
        if (match(*m_entries[slot - 1].key))
            return slot - 1;
    }
}

// The entry must already be in m_entries, whose size decides about growth. The ninth entry builds
// the first table with 32 slots (16 is less than 9 * 2), and the seventeenth makes it 64.
void MappingVar::indexEntry(std::uint32_t index) {
    if (m_slots.empty() && m_entries.size() <= kLinearLimit)
        return;
    // Keep the table at most half full.
    if (m_slots.empty() || m_entries.size() * 2 > m_slots.size()) {
        // Also reached when an earlier build failed, so the next insertion tries again.
        rebuildIndex();
        return;
    }
    std::size_t const mask = m_slots.size() - 1;
    std::size_t s = m_entries[index].key->hash() & mask;
    while (m_slots[s] != 0)
        s = (s + 1) & mask;
    m_slots[s] = index + 1;
}

// Builds the table anew from m_entries, or leaves it empty once the map has shrunk to the linear
// limit. Allocation may throw; callers up the chain then clear m_slots.
void MappingVar::rebuildIndex() {
    m_slots.clear();
    if (m_entries.size() <= kLinearLimit)
        return;
    // The size stays a power of two, so that size - 1 works as a bit mask.
    std::size_t size = 16;
    while (size < m_entries.size() * 2)
        size *= 2;
    m_slots.assign(size, 0);
    std::size_t const mask = size - 1;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        std::size_t s = m_entries[i].key->hash() & mask;
        while (m_slots[s] != 0)
            s = (s + 1) & mask;
        m_slots[s] = std::uint32_t(i + 1);
    }
}

std::uint32_t MappingVar::indexOf(Variable const& key) const noexcept {
    return find(m_slots.empty() ? 0 : key.hash(), [&key](Variable const& k) { return k == key; });
}

// Finds a text key without building a TextVar; keys of other kinds do not match.
std::uint32_t MappingVar::indexOfName(std::string_view name) const noexcept {
    // Must agree with TextVar::hash.
    std::size_t const h = m_slots.empty() ? 0 : (CharString::hashBytes(name) ^ VT_TEXT);
    return find(h, [name](Variable const& k) {
        auto const* t = k.as<TextVar>();
        if (t == nullptr)
            return false;
        // Names are short: a byte loop beats a call to memcmp here.
        std::string_view const v = t->view();
        if (v.size() != name.size())
            return false;
        for (std::size_t i = 0; i < v.size(); ++i)
            if (v[i] != name[i])
                return false;
        return true;
    });
}

Variable* MappingVar::getAt(Variable const& key) noexcept {
    std::uint32_t const i = indexOf(key);
    return i == kNotFound ? nullptr : m_entries[i].value;
}

Variable const* MappingVar::getAt(Variable const& key) const noexcept {
    std::uint32_t const i = indexOf(key);
    return i == kNotFound ? nullptr : m_entries[i].value;
}

Variable* MappingVar::getByName(std::string_view name) noexcept {
    std::uint32_t const i = indexOfName(name);
    return i == kNotFound ? nullptr : m_entries[i].value;
}

Variable const* MappingVar::getByName(std::string_view name) const noexcept {
    std::uint32_t const i = indexOfName(name);
    return i == kNotFound ? nullptr : m_entries[i].value;
}

// Owns value from the first line on, so it is freed even when cloning the key throws or no index
// is left. An existing entry keeps its key and position and only changes its value.
std::uint32_t MappingVar::setAtOwned(Variable const& key, Variable* value) {
    std::unique_ptr<Variable> owned(value);
    std::uint32_t const i = indexOf(key);
    if (i != kNotFound) {
        delete m_entries[i].value;
        m_entries[i].value = owned.release();
        return i;
    }
    // The highest index given out is 0xFFFFFFFD, so index + 1 still fits a slot and no index
    // equals kNotFound.
    if (m_entries.size() >= kNotFound - 1)
        return kNotFound; // no index left to give
    std::unique_ptr<Variable> keyCopy(key.clone());
    m_entries.push_back({keyCopy.get(), owned.get()});
    keyCopy.release();
    owned.release();
    std::uint32_t const index = std::uint32_t(m_entries.size() - 1);
    try {
        indexEntry(index);
    } catch (...) {
        // Keep the entry and fall back to scanning.
        m_slots.clear();
    }
    return index;
}

std::uint32_t MappingVar::setAt(Variable const& key, Variable const* value) {
    return setAtOwned(key, cloneOrNull(value));
}

bool MappingVar::setValueAt(std::uint32_t index, Variable const* value) {
    if (index >= m_entries.size())
        return false;
    // Assigning in place keeps the value object, so pointers to it stay valid; the replacement
    // below invalidates them.
    if (value != nullptr && m_entries[index].value != nullptr &&
        assignSameKind(*m_entries[index].value, *value))
        return true;
    // Clone before deleting: a throw keeps the old value, and value may itself be the one being
    // replaced.
    Variable* copy = cloneOrNull(value);
    delete m_entries[index].value;
    m_entries[index].value = copy;
    return true;
}

bool MappingVar::removeAt(std::uint32_t index) {
    if (index >= m_entries.size())
        return false;
    delete m_entries[index].key;
    delete m_entries[index].value;
    // Later entries move down by one, which makes their slot numbers stale and also shifts indexes
    // held by callers.
    m_entries.erase(m_entries.begin() + index);
    try {
        rebuildIndex();
    } catch (...) {
        m_slots.clear();
    }
    return true;
}

bool MappingVar::remove(Variable const& key) {
    // For an absent key indexOf gives kNotFound, which is out of range, so removeAt returns false.
    return removeAt(indexOf(key));
}

CharString MappingVar::toString() const {
    CharString out("{");
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (i)
            out.append(", ");
        out.append(m_entries[i].key->toString().view());
        out.append(": ");
        // The temporary text lives to the end of the statement, so its view is valid during
        // append.
        out.append(m_entries[i].value ? m_entries[i].value->toString().view()
                                      : std::string_view("NULL"));
    }
    out.append('}');
    return out;
}

// Depends on entry order, as equality does; a missing value adds 0.
std::size_t MappingVar::hash() const noexcept {
    std::size_t h = VT_MAPPING;
    for (Entry const& e : m_entries)
        h = h * 1000003u ^ (e.key->hash() + (e.value ? e.value->hash() : 0));
    return h;
}

// Compares by position: {a: 1, b: 2} and {b: 2, a: 1} are unequal.
bool MappingVar::equalsSameType(Variable const& o) const {
    auto const& b = other(o).m_entries;
    if (m_entries.size() != b.size())
        return false;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (*m_entries[i].key != *b[i].key)
            return false;
        Variable const* x = m_entries[i].value;
        Variable const* y = b[i].value;
        if ((x == nullptr) != (y == nullptr) || (x && *x != *y))
            return false;
    }
    return true;
}

int MappingVar::compareSameType(Variable const& o) const {
    auto const& b = other(o).m_entries;
    std::size_t const n = m_entries.size() < b.size() ? m_entries.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        int c = m_entries[i].key->compare(*b[i].key);
        if (c != 0)
            return c;
        Variable const* x = m_entries[i].value;
        Variable const* y = b[i].value;
        if (!x || !y)
            c = x ? 1 : (y ? -1 : 0);
        else
            c = x->compare(*y);
        if (c != 0)
            return c;
    }
    // With all shared positions equal, the shorter map comes first: {a: 1} before {a: 1, b: 2}.
    return threeWay(m_entries.size(), b.size());
}

} // namespace Hmi
