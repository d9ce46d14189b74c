// CompiledPredicate: a WHERE clause or filter turned into a flat program of
// typed steps, for the common shape of a condition: comparisons and LIKE of a
// column with a literal, IS [NOT] NULL of a column, joined by AND, OR, XOR and
// NOT. Columns are read by their bound index (or their place in the value
// set), literals are typed once, and each comparison runs the operation of
// its kinds directly.
//
// The program answers only where the general evaluator would give a plain
// verdict without a trace or a call out: a value of any kind it was not made
// for, a name it cannot find, or anything else unusual makes it give up on
// the whole expression, and the caller evaluates the tree as always. It
// reads every operand of AND and OR, so such a case is never skipped.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "evaluation/eval_codes.h"
#include "evaluation/eval_context.h"
#include "evaluation/expression_plan.h"
#include "host/result.h"

namespace Hmi::QF {

class CompiledPredicate {
public:
    enum class Outcome : std::uint8_t { False, True, Unknown };

    // Compiles the condition under root; false (and an empty program) when
    // some part of it has a form the program does not cover, or on a failure.
    bool compile(PlanNode const* root) noexcept;
    void clear() noexcept;
    bool ready() const noexcept { return !m_steps.empty(); }

    // The verdict on one row or value set, or Unknown: evaluate the tree.
    Outcome run(EvalContext const& ctx) const noexcept;
    // The same as a condition's code (0 or 0x803C9066) in verdict; false
    // when the tree must be evaluated.
    bool runCondition(EvalContext const& ctx, Hmi::Result& verdict) const noexcept {
        Outcome const o = run(ctx);
        if (o == Outcome::Unknown) {
            return false;
        }
        verdict = o == Outcome::True ? QS_OK : QS_NO_MATCH;
        return true;
    }

    enum class StepKind : std::uint8_t {
        Compare,
        Like,
        IsNull,
        IsNotNull,
        Constant,
        And,
        Or,
        Xor,
        Not
    };
    // The literal's kind as a comparison reads it (a boolean as an integer).
    enum class LiteralKind : std::uint8_t { Integer, Real, Time, Text, Uuid };
    // How a LIKE pattern matches, decided once from the literal.
    enum class Pattern : std::uint8_t { Any, Empty, Exact, Prefix, Suffix, Contains, General };

    struct Step {
        StepKind kind = StepKind::Constant;
        squlp::OperatorKind op = squlp::OperatorKind::None;
        bool literalFirst = false;                      // the literal is the left operand
        LiteralKind literalKind = LiteralKind::Integer; // Compare
        Hmi::VariableType literalType = 0; // VT_LONG, VT_FLOAT, VT_TIME, VT_TEXT, VT_UUID, VT_BIT
        PlanNode const* column = nullptr;  // the column read
        Hmi::Variable const* literal = nullptr;
        std::int64_t integer = 0;           // VT_LONG, VT_BIT (1 or 0), VT_TIME seconds
        std::int64_t milliseconds = 0;      // VT_TIME
        double real = 0;                    // VT_FLOAT
        Pattern pattern = Pattern::General; // Like
        std::string_view text;              // VT_TEXT: the literal; Like: the pattern's literal
        bool constant = false;              // Constant
        std::uint8_t mask = 0; // Compare: the outcomes that hold, column against literal
    };

private:
    bool compileNode(PlanNode const* node, std::size_t depth);
    bool compileComparison(PlanNode const* node);
    bool compileLike(PlanNode const* node);

    std::vector<Step> m_steps; // postfix order
};

} // namespace Hmi::QF
