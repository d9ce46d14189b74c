// RecVar: the owned fields, copying, order and text form.
#include "host/value_rec.h"

#include <memory>

#include "host/value_sequence.h"

namespace Hmi {

// Holds a record's fields as heap values that the record owns and deletes in clear(). Copying,
// text, hash, equality and order go through the shared sequence helpers, while the methods here
// manage ownership as fields are added, replaced or moved.
RecVar::RecVar(RecVar const& other) : VariableOf(other), m_fields(cloneSequence(other.m_fields)) {}

RecVar& RecVar::operator=(RecVar const& other) {
    if (this != &other) {
        // Cloned before clear(), so a throw leaves the old fields in place.
        std::vector<Variable*> copy = cloneSequence(other.m_fields);
        clear();
        m_fields = std::move(copy);
    }
    return *this;
}

RecVar& RecVar::operator=(RecVar&& other) noexcept {
    if (this != &other) {
        clear();
        m_fields = std::move(other.m_fields);
        // Leaves other without pointers that this record now owns.
        other.m_fields.clear();
    }
    return *this;
}

void RecVar::appendField(Variable const& value) {
    std::unique_ptr<Variable> copy(value.clone());
    // The copy is released only once the vector holds it; if push_back throws, it is freed.
    m_fields.push_back(copy.get());
    copy.release();
}

void RecVar::appendFieldOwned(Variable* value) {
    if (!value)
        return;
    std::unique_ptr<Variable> owned(value);
    m_fields.push_back(owned.get());
    owned.release();
}

bool RecVar::setAt(std::uint32_t index, Variable const& value) {
    if (index >= m_fields.size())
        return false;
    // Cloning before the delete allows value to be the very field being replaced.
    Variable* copy = value.clone();
    delete m_fields[index];
    m_fields[index] = copy;
    return true;
}

void RecVar::clear() noexcept {
    for (Variable* v : m_fields)
        delete v;
    m_fields.clear();
}

CharString RecVar::toString() const {
    return joinSequence(m_fields, '(', ')');
}

std::size_t RecVar::hash() const noexcept {
    return hashSequence(m_fields, VT_REC);
}

bool RecVar::equalsSameType(Variable const& o) const {
    return equalSequences(m_fields, other(o).m_fields);
}

int RecVar::compareSameType(Variable const& o) const {
    return compareSequences(m_fields, other(o).m_fields);
}

} // namespace Hmi
