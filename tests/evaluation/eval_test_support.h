// Helpers shared by the evaluation tests: trace channels set up once with a
// collector, a compact text form of values ("LINT:9", "NULL"), a value set
// builder and a test value provider.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "evaluation/query_select.h"
#include "host/trace.h"
#include "host/values.h"
#include "interfaces/value_provider.h"
#include "plugin_core/trace_channels.h"

namespace evaltest {

// Channels exist for the whole test program, traced at level 3.
class TraceEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Hmi::TraceControl::setSink([](Hmi::TraceMessage const&) {}); // keep the output quiet
        Hmi::TraceControl::configure("QuerySelect", 3);
        Hmi::QF::TraceChannels::setUp();
    }
    void TearDown() override { Hmi::QF::TraceChannels::tearDown(); }
};

inline ::testing::Environment* const kTraceEnvironment =
    ::testing::AddGlobalTestEnvironment(new TraceEnvironment);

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

inline std::string hex(Hmi::Result r) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", r);
    return buf;
}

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

struct Outcome {
    Hmi::Result code = 0;
    std::string value; // describe() of the first select item
};

// Parses "SELECT <expr>" and evaluates it on the value set.
inline Outcome evalSelect(Hmi::QF::QuerySelect& q, std::string const& expr,
                          Hmi::MappingVar const& values) {
    Outcome o;
    Hmi::Result const p = q.Parse(Hmi::TextVar(("SELECT " + expr).c_str()), nullptr);
    if (Hmi::failed(p)) {
        o.code = p;
        o.value = "PARSE";
        return o;
    }
    Hmi::DynVar result;
    o.code = q.EvaluateSelect(values, result);
    o.value = result.getNumberOfItems() > 0 ? describe(result.getAt(0)) : "-";
    return o;
}

// A provider with fixed values and one custom function "twice".
class TestProvider : public Hmi::QF::IValueProvider {
public:
    std::uint32_t AddRef() override { return ++m_refs; }
    std::uint32_t Release() override { return --m_refs; }
    Hmi::Result QueryInterface(Hmi::UuidVar const&, void** out) override {
        if (out)
            *out = nullptr;
        return 0x80000009u;
    }
    Hmi::Result GetValue(Hmi::TextVar const& name, Hmi::TextVar const& alias,
                         Hmi::AnyTypeVar& value) override {
        asked.push_back(name.value().toStdString() + "|" + alias.value().toStdString());
        auto it = values.find(name.value().toStdString());
        if (it != values.end()) {
            value.assign(*it->second);
        }
        return failWith;
    }
    Hmi::Result CallFunction(Hmi::TextVar const& functionName, Hmi::DynVar const& arguments,
                             Hmi::AnyTypeVar& result) override {
        calls.push_back(functionName.value().toStdString() + "/" +
                        std::to_string(arguments.getNumberOfItems()));
        if (functionName.value() == "twice" && arguments.getNumberOfItems() == 1) {
            auto const* held = arguments.getAt(0)->as<Hmi::AnyTypeVar>();
            if (held && held->getAs<Hmi::LongVar>()) {
                result.emplace<Hmi::LongVar>(held->getAs<Hmi::LongVar>()->value() * 2);
                return 0;
            }
        }
        return 0x80000000u;
    }
    Hmi::Result GetNextValues(Hmi::Variable const*, Hmi::MappingVar&, Hmi::BitVar& more) override {
        more.setValue(false);
        return 0;
    }

    std::map<std::string, std::unique_ptr<Hmi::Variable>> values;
    std::vector<std::string> asked;
    std::vector<std::string> calls;
    Hmi::Result failWith = 0;
    std::uint32_t m_refs = 0;
};

} // namespace evaltest
