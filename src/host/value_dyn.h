// DynVar: a dynamic array of owned values, indexed from 0, and the iterator
// that walks the owned values of the host's containers.
#pragma once

#include <cstdint>
#include <iterator>
#include <vector>

#include "host/variable.h"

namespace Hmi {

// Walks a vector of owned value pointers, yielding the values themselves.
template <class V> class ValueIterator {
public:
    using Base = std::vector<Variable*>::const_iterator;
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Variable;
    using difference_type = std::ptrdiff_t;
    using pointer = V*;
    using reference = V&;

    ValueIterator() = default;
    explicit ValueIterator(Base it) : m_it(it) {}

    V& operator*() const { return **m_it; }
    V* operator->() const { return *m_it; }
    V& operator[](difference_type n) const { return *m_it[n]; }
    ValueIterator& operator++() {
        ++m_it;
        return *this;
    }
    ValueIterator operator++(int) {
        ValueIterator r = *this;
        ++m_it;
        return r;
    }
    ValueIterator& operator--() {
        --m_it;
        return *this;
    }
    ValueIterator operator--(int) {
        ValueIterator r = *this;
        --m_it;
        return r;
    }
    ValueIterator& operator+=(difference_type n) {
        m_it += n;
        return *this;
    }
    ValueIterator& operator-=(difference_type n) {
        m_it -= n;
        return *this;
    }
    friend ValueIterator operator+(ValueIterator a, difference_type n) { return a += n; }
    friend ValueIterator operator+(difference_type n, ValueIterator a) { return a += n; }
    friend ValueIterator operator-(ValueIterator a, difference_type n) { return a -= n; }
    friend difference_type operator-(ValueIterator a, ValueIterator b) { return a.m_it - b.m_it; }
    friend bool operator==(ValueIterator a, ValueIterator b) { return a.m_it == b.m_it; }
    friend auto operator<=>(ValueIterator a, ValueIterator b) { return a.m_it <=> b.m_it; }

private:
    Base m_it;
};

class DynVar final : public VariableOf<DynVar, VT_DYN> {
public:
    using iterator = ValueIterator<Variable>;
    using const_iterator = ValueIterator<Variable const>;

    DynVar() noexcept = default;
    DynVar(DynVar const& other);
    DynVar(DynVar&& other) noexcept : m_items(std::move(other.m_items)) {}
    ~DynVar() override { clear(); }
    DynVar& operator=(DynVar const& other);
    DynVar& operator=(DynVar&& other) noexcept;

    // Appends a copy of value.
    void append(Variable const& value);
    // Appends a heap value, taking ownership; null is ignored.
    void appendOwned(Variable* value);
    // Inserts a copy of value before index (at the end when index is past it).
    void insertAt(std::uint32_t index, Variable const& value);
    // Replaces element index by a copy of value; false when out of range.
    bool setAt(std::uint32_t index, Variable const& value);
    // Removes element index; false when out of range.
    bool removeAt(std::uint32_t index);
    void clear() noexcept;
    void reserve(std::uint32_t count) { m_items.reserve(count); }

    // Element index, or null when out of range.
    Variable* getAt(std::uint32_t index) noexcept {
        return index < m_items.size() ? m_items[index] : nullptr;
    }
    Variable const* getAt(std::uint32_t index) const noexcept {
        return index < m_items.size() ? m_items[index] : nullptr;
    }
    // Both give the number of elements (elements are never null).
    std::uint32_t getArrayLength() const noexcept { return std::uint32_t(m_items.size()); }
    std::uint32_t getNumberOfItems() const noexcept { return std::uint32_t(m_items.size()); }
    bool empty() const noexcept { return m_items.empty(); }
    // True iff an element equal to value exists.
    bool isIn(Variable const& value) const;

    iterator begin() noexcept { return iterator(m_items.cbegin()); }
    iterator end() noexcept { return iterator(m_items.cend()); }
    const_iterator begin() const noexcept { return const_iterator(m_items.cbegin()); }
    const_iterator end() const noexcept { return const_iterator(m_items.cend()); }

    // "[a, b, c]" of the elements' texts.
    CharString toString() const override;
    std::size_t hash() const noexcept override;

protected:
    bool equalsSameType(Variable const& o) const override;
    // Element-wise, then by length.
    int compareSameType(Variable const& o) const override;

private:
    std::vector<Variable*> m_items;
};

} // namespace Hmi
