// ExpressionEvaluator: evaluates plan nodes of a compiled query on a value
// set or a data row. Literals, constants and values read from the row or the
// value set are borrowed, not copied; only values that an operator produces
// are made, and those stay in the inline buffer of their holder.
#pragma once

#include <cstdint>
#include <string>

#include "evaluation/eval_context.h"
#include "evaluation/eval_value.h"
#include "evaluation/expression_plan.h"
#include "host/result.h"
#include "host/trace.h"
#include "host/values.h"

namespace Hmi::QF {

class ConstantTable;
class IValueProvider;

class ExpressionEvaluator {
public:
    explicit ExpressionEvaluator(ConstantTable const& constants) noexcept
        : m_constants(constants) {}

    // Not held: the owner keeps the reference.
    void setProvider(IValueProvider* provider) noexcept { m_provider = provider; }
    IValueProvider* provider() const noexcept { return m_provider; }
    // The text that error traces quote.
    void setQueryText(std::string const* text) noexcept { m_queryText = text; }

    // A null node succeeds and leaves out untouched.
    Hmi::Result evaluate(PlanNode const* node, EvalContext const& ctx, EvalValue& out) const;
    // 0 for a true verdict, 0x803C9066 for false, 0x802C9066 for a verdict
    // that is NULL or not a boolean, or the evaluation failure.
    Hmi::Result evaluateCondition(PlanNode const* node, EvalContext const& ctx) const;
    // The value of a column reference; raw skips the normalisation.
    Hmi::Result resolveColumn(PlanNode const* node, EvalContext const& ctx, EvalValue& out,
                              bool raw) const;
    // Evaluates both operands and brings them to one kind.
    Hmi::Result evaluateOperands(PlanNode const* node, EvalContext const& ctx, EvalValue& left,
                                 EvalValue& right, bool noCoercion) const;
    // QS_NULL_OPERAND when one is NULL; else brings both to one kind.
    Hmi::Result coerceOperands(EvalValue& left, EvalValue& right, bool noCoercion) const;

    // Writes "String: %1 \r\n Error: %2" with the query text and message.
    void traceError(char const* message,
                    std::uint32_t level = Hmi::TRACE_LEVEL_ERROR) const noexcept;

private:
    // Unwraps a found value and brings it to the kinds evaluation works on;
    // copy: the value does not outlive this call.
    void normalise(Hmi::Variable const* found, bool copy, EvalContext const& ctx, EvalValue& out,
                   bool raw) const;
    Hmi::Result dispatch(PlanNode const* node, EvalContext const& ctx, EvalValue& out) const;
    // An arithmetic or logical operator, and the chain it starts (see
    // squlp::continuesChain) in a loop.
    Hmi::Result evaluateBinary(PlanNode const* node, EvalContext const& ctx, EvalValue& out) const;
    static bool startsChain(PlanNode const* node) noexcept;
    // The operator of an arithmetic or logical node on its evaluated operands.
    Hmi::Result combineArithmetic(squlp::OperatorKind op, EvalValue& a, EvalValue& b,
                                  EvalValue& out) const;
    Hmi::Result combineLogical(squlp::OperatorKind op, EvalValue& a, EvalValue& b,
                               EvalValue& out) const;
    // Integers wrap on overflow; doubles follow IEEE except for division by zero.
    Hmi::Result integerArithmetic(squlp::OperatorKind op, std::int64_t x, std::int64_t y,
                                  EvalValue& out) const;
    Hmi::Result doubleArithmetic(squlp::OperatorKind op, double x, double y, EvalValue& out) const;
    Hmi::Result evaluateComparison(PlanNode const* node, EvalContext const& ctx,
                                   EvalValue& out) const;
    Hmi::Result evaluateUnary(PlanNode const* node, EvalContext const& ctx, EvalValue& out) const;
    Hmi::Result evaluateList(PlanNode const* node, EvalContext const& ctx, EvalValue& out) const;
    // Functions and casts (builtin_functions.cpp).
    Hmi::Result evaluateFunction(PlanNode const* node, EvalContext const& ctx,
                                 EvalValue& out) const;
    Hmi::Result evaluateCast(PlanNode const* node, EvalContext const& ctx, EvalValue& out) const;
    Hmi::Result evaluateConversion(PlanNode const* node, EvalContext const& ctx,
                                   EvalValue& out) const;
    Hmi::Result evaluatePower(EvalValue const* args, std::size_t count, EvalValue& out) const;
    Hmi::Result evaluateExtremum(EvalValue const* args, std::size_t count, bool maximum,
                                 EvalValue& out) const;
    Hmi::Result evaluateCustom(PlanNode const* node, EvalValue const* args, std::size_t count,
                               EvalValue& out) const;

    ConstantTable const& m_constants;
    IValueProvider* m_provider = nullptr;
    std::string const* m_queryText = nullptr;
};

} // namespace Hmi::QF
