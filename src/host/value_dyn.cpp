// DynVar: the owned elements, copying, order and text form.
#include "host/value_dyn.h"

#include <memory>

#include "host/value_sequence.h"

namespace Hmi {

namespace {

// Copies of every element; on failure the copies made so far are freed.
std::vector<Variable*> cloneAll(std::vector<Variable*> const& items) {
    std::vector<Variable*> out;
    // Room for all the pointers is set aside first, so push_back below never reallocates and
    // cannot throw between a clone and its storage, which would leak that clone.
    out.reserve(items.size());
    try {
        for (Variable const* v : items)
            out.push_back(v->clone());
    } catch (...) {
        for (Variable* v : out)
            delete v;
        throw;
    }
    return out;
}

} // namespace

// Shared by DynVar and RecVar: element-wise order, then by length.
int compareSequences(std::vector<Variable*> const& a, std::vector<Variable*> const& b) {
    // Only the common prefix is compared by value, and the first difference decides. [1, 9] sorts
    // before [2], while [1, 2] sorts before [1, 2, 3] by length.
    std::size_t const n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        int const c = a[i]->compare(*b[i]);
        if (c != 0)
            return c;
    }
    return threeWay(a.size(), b.size());
}

bool equalSequences(std::vector<Variable*> const& a, std::vector<Variable*> const& b) {
    // Equal sizes also make b[i] valid in the loop below.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (*a[i] != *b[i])
            return false;
    return true;
}

CharString joinSequence(std::vector<Variable*> const& items, char open, char close) {
    CharString out;
    out.append(open);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The separator precedes every element but the first, so an empty sequence gives just the
        // two brackets.
        if (i)
            out.append(", ");
        out.append(items[i]->toString().view());
    }
    out.append(close);
    return out;
}

std::size_t hashSequence(std::vector<Variable*> const& items, std::size_t seed) {
    // Multiplying before mixing in each element makes the result depend on order. An empty
    // sequence hashes to the seed itself.
    std::size_t h = seed;
    for (Variable const* v : items)
        h = h * 1000003u ^ v->hash();
    return h;
}

std::vector<Variable*> cloneSequence(std::vector<Variable*> const& items) {
    return cloneAll(items);
}

DynVar::DynVar(DynVar const& other) : VariableOf(other), m_items(cloneAll(other.m_items)) {}

DynVar& DynVar::operator=(DynVar const& other) {
    if (this != &other) {
        // Cloning comes before clear(): a clone that throws leaves this array unchanged, and other
        // may be nested inside an element that clear() deletes.
        std::vector<Variable*> copy = cloneAll(other.m_items);
        clear();
        m_items = std::move(copy);
    }
    return *this;
}

DynVar& DynVar::operator=(DynVar&& other) noexcept {
    if (this != &other) {
        clear();
        m_items = std::move(other.m_items);
        // Ownership of the elements has moved, so other must not keep their pointers, or both
        // arrays would delete them.
        other.m_items.clear();
    }
    return *this;
}

void DynVar::append(Variable const& value) {
    // The unique_ptr frees the clone if push_back throws; it lets go only once the vector holds
    // the pointer.
    std::unique_ptr<Variable> copy(value.clone());
    m_items.push_back(copy.get());
    copy.release();
}

void DynVar::appendOwned(Variable* value) {
    if (!value)
        return;
    // Ownership passes at the call: if push_back throws, value is deleted, so the caller must not
    // free it again.
    std::unique_ptr<Variable> owned(value);
    m_items.push_back(owned.get());
    owned.release();
}

void DynVar::insertAt(std::uint32_t index, Variable const& value) {
    std::unique_ptr<Variable> copy(value.clone());
    // With three elements, index 1 inserts before the second, while 3 or 7 appends.
    auto const pos = index < m_items.size() ? m_items.begin() + index : m_items.end();
    m_items.insert(pos, copy.get());
    copy.release();
}

bool DynVar::setAt(std::uint32_t index, Variable const& value) {
    if (index >= m_items.size())
        return false;
    // The clone is made before the delete because value may be the old element or part of it.
    Variable* copy = value.clone();
    delete m_items[index];
    m_items[index] = copy;
    return true;
}

bool DynVar::removeAt(std::uint32_t index) {
    if (index >= m_items.size())
        return false;
    delete m_items[index];
    // Later elements move down by one, so a caller removing while counting upwards must revisit
    // the same index.
    m_items.erase(m_items.begin() + index);
    return true;
}

void DynVar::clear() noexcept {
    for (Variable* v : m_items)
        delete v;
    m_items.clear();
}

bool DynVar::isIn(Variable const& value) const {
    for (Variable const* v : m_items)
        if (*v == value)
            return true;
    return false;
}

CharString DynVar::toString() const {
    return joinSequence(m_items, '[', ']');
}

std::size_t DynVar::hash() const noexcept {
    return hashSequence(m_items, VT_DYN);
}

bool DynVar::equalsSameType(Variable const& o) const {
    return equalSequences(m_items, other(o).m_items);
}

int DynVar::compareSameType(Variable const& o) const {
    return compareSequences(m_items, other(o).m_items);
}

} // namespace Hmi
