// The trace set-up of the component tests: the plug-in's channels set up once
// for the test program, every message collected in qftest::TraceLog. Value
// builders, result texts and the recording provider come from the test support.
#pragma once

#include <gtest/gtest.h>

#include "qftest/providers.h"
#include "qftest/result_text.h"
#include "qftest/traces.h"
#include "qftest/values.h"
#include "support/trace_environment.h"

namespace comptest {

inline ::testing::Environment* const kTraceEnvironment = qftest::addTraceEnvironment(
    [](Hmi::TraceMessage const& m) { qftest::TraceLog::instance().add(m); });

} // namespace comptest
