// The trace set-up of a test program that uses the plug-in's channels: they
// exist for the whole run, every message goes to one sink, and some channels
// start at a level of their own. A folder's support header registers it once
// with addTraceEnvironment.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/trace.h"
#include "plugin_core/trace_channels.h"

namespace qftest {

using ChannelLevels = std::vector<std::pair<std::string, std::uint32_t>>;

class TraceEnvironment : public ::testing::Environment {
public:
    TraceEnvironment(Hmi::TraceSink sink, ChannelLevels levels)
        : m_sink(std::move(sink)), m_levels(std::move(levels)) {}

    void SetUp() override {
        Hmi::TraceControl::setSink(m_sink);
        for (auto const& [channel, level] : m_levels) {
            Hmi::TraceControl::configure(channel, level);
        }
        Hmi::QF::TraceChannels::setUp();
    }
    void TearDown() override { Hmi::QF::TraceChannels::tearDown(); }

private:
    Hmi::TraceSink m_sink;
    ChannelLevels m_levels;
};

inline ::testing::Environment* addTraceEnvironment(Hmi::TraceSink sink, ChannelLevels levels = {}) {
    return ::testing::AddGlobalTestEnvironment(
        new TraceEnvironment(std::move(sink), std::move(levels)));
}

} // namespace qftest
