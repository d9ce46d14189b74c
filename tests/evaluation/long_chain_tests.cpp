// Long chains of one operator level, as generated filters have them: a
// 100,000-term chain is parsed, bound, named, evaluated, rendered, viewed and
// destroyed on a 1 MiB stack, and a chain evaluates as the nested form does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_rows/data_row.h"
#include "data_rows/data_set_header.h"
#include "eval_test_support.h"
#include "interfaces/query_expression.h"
#include "support/small_stack.h"

namespace {

using Hmi::QF::QuerySelect;
using qftest::hex;

constexpr int kTerms = 100000;
constexpr Hmi::Result kNoMatch = 0x803C9066u;

// "Value = 0 OR Value = 1 OR ... OR Value = n-1".
std::string orChain(int terms) {
    std::string text;
    for (int i = 0; i < terms; ++i) {
        text += (i ? " OR Value = " : "Value = ") + std::to_string(i);
    }
    return text;
}

// "Value - 1 - 1 - ... - 1" with n ones.
std::string minusChain(int ones) {
    std::string text = "Value";
    for (int i = 0; i < ones; ++i) {
        text += " - 1";
    }
    return text;
}

class LongChains : public ::testing::Test {
protected:
    LongChains() : header(1) { header.SetColumnValue(0, Hmi::TextVar("Value"), 1, 0); }
    Hmi::CHmiQIPtr<Hmi::QF::DataRow> row(std::int64_t value) {
        Hmi::CHmiQIPtr<Hmi::QF::DataRow> r(new Hmi::QF::DataRow(Hmi::LongVar(value), 1));
        r->SetColumnValue(0, Hmi::LongVar(value));
        return r;
    }
    Hmi::QF::DataSetHeader header;
};

TEST_F(LongChains, EveryWalkOverAHundredThousandTermsFitsASmallStack) {
    std::string const query = "SELECT " + minusChain(kTerms) + " WHERE " + orChain(kTerms);
    qftest::onSmallStack([&] {
        auto q = std::make_unique<QuerySelect>();
        // Binding.
        Hmi::DynVar indexes;
        ASSERT_EQ(hex(q->ParseQuery(Hmi::TextVar(query), &header, indexes)), hex(0));
        // Evaluation on rows: the last term matches, no term matches.
        EXPECT_EQ(hex(q->EvaluateRow(row(kTerms - 1).get(), 0)), hex(0));
        EXPECT_EQ(hex(q->EvaluateRow(row(-1).get(), 0)), hex(kNoMatch));
        // Names.
        Hmi::DynVar names;
        ASSERT_EQ(q->GetVarNames(names), 0u);
        ASSERT_EQ(names.getNumberOfItems(), 1u);
        EXPECT_EQ(names.getAt(0)->toString().toStdString(), "Value");
        // Evaluation on values: the chain of minus signs, left to right.
        qftest::Values values;
        values.set("Value", Hmi::LongVar(kTerms - 1));
        Hmi::DynVar selected;
        ASSERT_EQ(q->EvaluateSelect(values.map(), selected), 0u);
        EXPECT_EQ(selected.getAt(0)->toString().toStdString(), "-1");
        // Rendering.
        Hmi::TextVar where;
        ASSERT_EQ(q->GetWhereClause(where, false, nullptr, nullptr), 0u);
        EXPECT_EQ(std::string(where.view()), orChain(kTerms));
        Hmi::TextVar text;
        ASSERT_EQ(q->GetQueryString(text, false, false), 0u);
        EXPECT_EQ(std::string(text.view()), query);
        // Views, walked down the whole chain; the parse below detaches them.
        Hmi::QF::IQueryExpression* view = nullptr;
        ASSERT_EQ(q->GetWhereExpression(&view), 0u);
        for (int link = 1; link < kTerms && view != nullptr; ++link) {
            ASSERT_NE(view->GetOperand2(), nullptr);
            view = view->GetOperand();
        }
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(std::string(view->GetText(false, nullptr, nullptr).view()), "Value = 0");
        // The name map, walked over the chain.
        Hmi::MappingVar map;
        map.setAt(Hmi::TextVar("Value"), Hmi::TextVar("v"));
        ASSERT_EQ(q->ParseWhere(Hmi::TextVar(orChain(kTerms)), &map), 0u);
        qftest::Values renamed;
        renamed.set("v", Hmi::LongVar(7));
        EXPECT_EQ(q->EvaluateWhere(renamed.map()), 0u);
        // Destruction.
        q.reset();
    });
}

// A chain is evaluated from its innermost link outwards, as the nested form
// is; a failure in any term ends it with that failure.
TEST(EvaluationChains, AChainEvaluatesAsItsBracketedForm) {
    struct Case {
        char const* chain;
        char const* nested;
    };
    std::vector<Case> const cases = {
        {"20 - 5 - 3 + 1", "((20 - 5) - 3) + 1"},
        {"100 / 5 / 2 * 3 % 7", "(((100 / 5) / 2) * 3) % 7"},
        {"12 & 10 | 1 ^ 3", "((12 & 10) | 1) ^ 3"},
        {"'a' + 'b' + 'c'", "('a' + 'b') + 'c'"},
        {"1 + 2.5 + 3", "(1 + 2.5) + 3"},
        {"TRUE XOR TRUE XOR TRUE", "(TRUE XOR TRUE) XOR TRUE"},
        {"1 = 2 OR 2 = 2 AND 3 = 4 OR n IS NULL", "((1 = 2) OR (2 = 2 AND 3 = 4)) OR n IS NULL"},
        {"1 + n + 2", "(1 + n) + 2"},
        {"1 + 1 / 0 + 2", "(1 + 1 / 0) + 2"},
        {"1 = 1 OR 1 / 0 = 1 OR 2 = 2", "(1 = 1 OR 1 / 0 = 1) OR 2 = 2"},
        {"'a' + 1 + 2", "('a' + 1) + 2"},
    };
    qftest::Values v;
    v.setNull("n");
    QuerySelect q;
    for (Case const& c : cases) {
        evaltest::Outcome const chain = evaltest::evalSelect(q, c.chain, v.map());
        evaltest::Outcome const nested = evaltest::evalSelect(q, c.nested, v.map());
        EXPECT_EQ(hex(chain.code), hex(nested.code)) << c.chain;
        EXPECT_EQ(chain.value, nested.value) << c.chain;
    }
    // And the values themselves, for the arithmetic.
    EXPECT_EQ(evaltest::evalSelect(q, "20 - 5 - 3 + 1", v.map()).value, "LINT:13");
    EXPECT_EQ(evaltest::evalSelect(q, "100 / 5 / 2 * 3 % 7", v.map()).value, "LINT:2");
}

} // namespace
