// Helpers shared by the evaluation tests: the plug-in's trace channels set up
// once for the test program (quiet, QuerySelect traced at level 3), and the
// evaluation of one select expression on a value set, and of a table of them. Value builders, the
// compact text of values and the test provider come from the test support.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "evaluation/query_select.h"
#include "host/values.h"
#include "qftest/providers.h"
#include "qftest/result_text.h"
#include "qftest/traces.h"
#include "qftest/values.h"
#include "support/trace_environment.h"

namespace evaltest {

inline ::testing::Environment* const kTraceEnvironment = qftest::addTraceEnvironment(
    [](Hmi::TraceMessage const&) {}, {{"QuerySelect", 3}}); // keep the output quiet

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
    o.value = result.getNumberOfItems() > 0 ? qftest::describe(result.getAt(0)) : "-";
    return o;
}

// One row of a table of select expressions: the expected code, and the
// describe() text of the first item when the code is 0.
struct SelectCase {
    char const* expr;
    Hmi::Result code;
    char const* value;
};

// Evaluates every case on the value set with one QuerySelect.
inline void expectSelectTable(std::vector<SelectCase> const& cases, Hmi::MappingVar const& values) {
    Hmi::QF::QuerySelect q;
    for (SelectCase const& c : cases) {
        Outcome const o = evalSelect(q, c.expr, values);
        EXPECT_EQ(qftest::hex(o.code), qftest::hex(c.code)) << c.expr;
        if (c.code == 0) {
            EXPECT_EQ(o.value, c.value) << c.expr;
        }
    }
}

} // namespace evaltest
