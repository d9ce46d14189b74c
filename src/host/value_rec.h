// RecVar: a record, a fixed sequence of owned field values.
#pragma once

#include <cstdint>
#include <vector>

#include "host/value_dyn.h"
#include "host/variable.h"

namespace Hmi {

class RecVar final : public VariableOf<RecVar, VT_REC> {
public:
    using iterator = ValueIterator<Variable>;
    using const_iterator = ValueIterator<Variable const>;

    RecVar() noexcept = default;
    RecVar(RecVar const& other);
    RecVar(RecVar&& other) noexcept : m_fields(std::move(other.m_fields)) {}
    ~RecVar() override { clear(); }
    RecVar& operator=(RecVar const& other);
    RecVar& operator=(RecVar&& other) noexcept;

    // Appends a copy of value as the next field.
    void appendField(Variable const& value);
    // Appends a heap value as the next field, taking ownership; null is ignored.
    void appendFieldOwned(Variable* value);
    // Replaces field index by a copy of value; false when out of range.
    bool setAt(std::uint32_t index, Variable const& value);
    void clear() noexcept;

    // Number of fields.
    std::uint32_t getRecLength() const noexcept { return std::uint32_t(m_fields.size()); }
    // Field index, or null when out of range.
    Variable* getAt(std::uint32_t index) noexcept {
        return index < m_fields.size() ? m_fields[index] : nullptr;
    }
    Variable const* getAt(std::uint32_t index) const noexcept {
        return index < m_fields.size() ? m_fields[index] : nullptr;
    }

    iterator begin() noexcept { return iterator(m_fields.cbegin()); }
    iterator end() noexcept { return iterator(m_fields.cend()); }
    const_iterator begin() const noexcept { return const_iterator(m_fields.cbegin()); }
    const_iterator end() const noexcept { return const_iterator(m_fields.cend()); }

    // "(a, b, c)" of the fields' texts.
    CharString toString() const override;
    std::size_t hash() const noexcept override;

protected:
    bool equalsSameType(Variable const& o) const override;
    int compareSameType(Variable const& o) const override;

private:
    std::vector<Variable*> m_fields;
};

} // namespace Hmi
