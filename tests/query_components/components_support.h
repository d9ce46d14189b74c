// Helpers shared by the component tests: trace channels set up once with a
// collecting sink, value-set and list builders, and a value provider that
// records which names it was asked for.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "host/trace.h"
#include "host/values.h"
#include "interfaces/value_provider.h"
#include "plugin_core/trace_channels.h"

namespace comptest {

// Every message written while the test program runs, as
// "channel level: text".
class TraceLog {
public:
    static TraceLog& instance() {
        static TraceLog log;
        return log;
    }
    void add(Hmi::TraceMessage const& m) {
        std::lock_guard<std::mutex> const guard(m_mutex);
        m_lines.push_back(m.channel + " " + std::to_string(m.level) + ": " + m.text);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> const guard(m_mutex);
        std::vector<std::string> lines;
        lines.swap(m_lines);
        return lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class TraceEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Hmi::TraceControl::setSink([](Hmi::TraceMessage const& m) { TraceLog::instance().add(m); });
        Hmi::QF::TraceChannels::setUp();
    }
    void TearDown() override { Hmi::QF::TraceChannels::tearDown(); }
};

inline ::testing::Environment* const kTraceEnvironment =
    ::testing::AddGlobalTestEnvironment(new TraceEnvironment);

inline std::string hex(Hmi::Result r) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", r);
    return buf;
}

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

// A provider that knows no value and records the names it is asked for,
// tagged with its own label, so a test can tell which provider a filter
// holds.
class RecordingProvider : public Hmi::QF::IValueProvider {
public:
    explicit RecordingProvider(std::string label) : m_label(std::move(label)) {}

    std::uint32_t AddRef() override { return ++m_refs; }
    std::uint32_t Release() override { return --m_refs; }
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

    std::uint32_t refs() const { return m_refs; }

    std::vector<std::string> asked;

private:
    std::string m_label;
    std::mutex m_mutex;
    std::atomic<std::uint32_t> m_refs{0};
};

} // namespace comptest
