// Value providers of the tests, both owned by the test (counted, never
// deleted): one with fixed values and one custom function, which records what
// it was asked; and one that knows no value and records the names asked of it
// under its own label, so that a test can tell which provider a filter holds.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/values.h"
#include "interfaces/value_provider.h"
#include "qftest/counted.h"

namespace qftest {

// Fixed values by name, and the function "twice" of one integer.
class TestProvider : public Pinned<Hmi::QF::IValueProvider> {
public:
    Hmi::Result QueryInterface(Hmi::UuidVar const&, void** out) override {
        if (out != nullptr) {
            *out = nullptr;
        }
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
};

// Knows no value; records "label:name" for every name it is asked for.
class RecordingProvider : public Pinned<Hmi::QF::IValueProvider> {
public:
    explicit RecordingProvider(std::string label) : m_label(std::move(label)) {}

    Hmi::Result QueryInterface(Hmi::UuidVar const&, void** out) override {
        if (out != nullptr) {
            *out = nullptr;
        }
        return Hmi::RESULT_NO_INTERFACE;
    }
    Hmi::Result GetValue(Hmi::TextVar const& name, Hmi::TextVar const&, Hmi::AnyTypeVar&) override {
        std::lock_guard<std::mutex> const guard(m_mutex);
        asked.push_back(m_label + ":" + name.value().toStdString());
        return 0;
    }
    Hmi::Result CallFunction(Hmi::TextVar const&, Hmi::DynVar const&, Hmi::AnyTypeVar&) override {
        return Hmi::RESULT_FAIL;
    }
    Hmi::Result GetNextValues(Hmi::Variable const*, Hmi::MappingVar&, Hmi::BitVar& more) override {
        more.setValue(false);
        return 0;
    }

    std::vector<std::string> asked;

private:
    std::string m_label;
    std::mutex m_mutex;
};

} // namespace qftest
