// The identifier host values: UuidVar (a Uuid) and OsmarIdentifierVar (an
// OsmarIdentifier).
#pragma once

#include <string_view>

#include "host/osmar_identifier.h"
#include "host/uuid.h"
#include "host/variable.h"

namespace Hmi {

// Wraps a Uuid and an OsmarIdentifier as host values, so that both can be compared, hashed and
// printed through the Variable interface. Each class holds its payload by value and passes text,
// hash, equality and order on to it, mixing its own type tag into the hash. The comparison
// overrides read their argument through other(), so it must be of the same class.
class UuidVar final : public VariableOf<UuidVar, VT_UUID> {
public:
    UuidVar() noexcept = default;
    explicit UuidVar(Uuid const& value) noexcept : m_value(value) {}
    // A text that is no UUID gives the null UUID.
    explicit UuidVar(char const* text) noexcept { m_value.fromString(text ? text : ""); }
    explicit UuidVar(std::string_view text) noexcept { m_value.fromString(text); }

    Uuid const& value() const noexcept { return m_value; }
    void setValue(Uuid const& value) noexcept { m_value = value; }
    bool isNull() const noexcept { return m_value.isNull(); }

    // Lowercase, without braces.
    CharString toString() const override { return m_value.toString(); }
    // False for a set UUID too; isNull() tells whether there is one.
    bool isTrue() const override { return false; }
    // Must agree with equalsSameType: an indexed MappingVar starts its search from the hash, so
    // equal keys with different hashes would be missed.
    std::size_t hash() const noexcept override { return m_value.hash() ^ VT_UUID; }

protected:
    bool equalsSameType(Variable const& o) const override { return m_value == other(o).m_value; }
    int compareSameType(Variable const& o) const override {
        return threeWay(m_value, other(o).m_value);
    }

private:
    Uuid m_value;
};

class OsmarIdentifierVar final : public VariableOf<OsmarIdentifierVar, VT_OSMAR_IDENTIFIER> {
public:
    OsmarIdentifierVar() noexcept = default;
    explicit OsmarIdentifierVar(OsmarIdentifier const& value) noexcept : m_value(value) {}

    OsmarIdentifier const& value() const noexcept { return m_value; }
    // Writing through this changes the hash, so a MappingVar key must not be edited this way.
    OsmarIdentifier& value() noexcept { return m_value; }
    void setValue(OsmarIdentifier const& value) noexcept { m_value = value; }

    // All six parts, an unset one as "*".
    CharString toString() const override { return m_value.toString(); }
    bool isTrue() const override { return false; }
    std::size_t hash() const noexcept override { return m_value.hash() ^ VT_OSMAR_IDENTIFIER; }

protected:
    bool equalsSameType(Variable const& o) const override { return m_value == other(o).m_value; }
    int compareSameType(Variable const& o) const override {
        return threeWay(m_value, other(o).m_value);
    }

private:
    OsmarIdentifier m_value;
};

} // namespace Hmi
