// Value builders of the tests: value sets (MappingVar) and lists (DynVar) from
// short initializer lists, and a compact text form of a value ("LINT:9",
// "NULL") that a table of cases can hold.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "host/values.h"

namespace qftest {

// Builds a value set; a null value stores the key without a value.
class Values {
public:
    Values& set(char const* name, Hmi::Variable const& v) {
        m_map.setAt(Hmi::TextVar(name), v);
        return *this;
    }
    Values& setNull(char const* name) {
        m_map.setAt(Hmi::TextVar(name), nullptr);
        return *this;
    }
    Hmi::MappingVar const& map() const { return m_map; }

private:
    Hmi::MappingVar m_map;
};

// {name: LongVar value, ...}
inline Hmi::MappingVar longs(std::initializer_list<std::pair<char const*, std::int64_t>> items) {
    Hmi::MappingVar map;
    for (auto const& [name, value] : items) {
        map.setAt(Hmi::TextVar(name), Hmi::LongVar(value));
    }
    return map;
}

// {name: TextVar text, ...}
inline Hmi::MappingVar texts(std::initializer_list<std::pair<char const*, char const*>> items) {
    Hmi::MappingVar map;
    for (auto const& [name, text] : items) {
        map.setAt(Hmi::TextVar(name), Hmi::TextVar(text));
    }
    return map;
}

inline Hmi::DynVar textList(std::initializer_list<char const*> items) {
    Hmi::DynVar list;
    for (char const* item : items) {
        list.append(Hmi::TextVar(item));
    }
    return list;
}

inline std::vector<std::string> toStrings(Hmi::DynVar const& list) {
    std::vector<std::string> out;
    for (Hmi::Variable const& v : list) {
        out.push_back(v.toString().toStdString());
    }
    return out;
}

// "KIND:text" with the data type name of the value's kind, or "NULL".
inline std::string describe(Hmi::Variable const* v) {
    while (v != nullptr && v->is<Hmi::AnyTypeVar>()) {
        v = v->as<Hmi::AnyTypeVar>()->get();
    }
    if (v == nullptr) {
        return "NULL";
    }
    std::string kind(Hmi::DataTypes::name(Hmi::DataTypes::fromVariableType(v->type())));
    return (kind.empty() ? "?" : kind) + ":" + v->toString().toStdString();
}

} // namespace qftest
