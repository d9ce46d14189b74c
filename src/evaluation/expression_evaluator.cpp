// The evaluator: dispatch by node kind, column resolution, operand
// coercion, and the arithmetic, logical, comparison, unary and list
// operators. Every handler runs under a catch-all, so no exception leaves
// an evaluation.
#include "evaluation/expression_evaluator.h"

#include <compare>
#include <cstdint>
#include <limits>
#include <new>
#include <string_view>

#include "evaluation/comparison_rules.h"
#include "evaluation/constant_table.h"
#include "evaluation/eval_codes.h"
#include "evaluation/identifier_values.h"
#include "evaluation/same_kind_order.h"
#include "interfaces/data_row.h"
#include "interfaces/value_provider.h"
#include "plugin_core/trace_channels.h"

namespace Hmi::QF {

namespace {

using squlp::ExprKind;
using squlp::OperatorKind;

// Computes the value of a plan tree for one row or value set. evaluate guards dispatch, which
// picks a handler by node kind; handlers call evaluate again for their operands, so failures come
// back as result codes. Values travel in EvalValue holders: resolveColumn normalises what it reads
// to a few kinds, coerceOperands brings two operands to one kind, and the operators write a fresh
// value into out. Constants bypass normalisation, so TRUE stays a BitVar while a boolean column
// becomes a LongVar. A NULL value is an empty holder returned with QS_OK.
bool isBit(EvalValue const& v) noexcept {
    return v.type() == Hmi::VT_BIT;
}

// Signed overflow is undefined in C++, so the wrap helpers compute on unsigned values, where the
// result is taken modulo 2^64. The largest integer plus 1 thus gives the smallest one.
std::int64_t wrapAdd(std::int64_t a, std::int64_t b) noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrapSub(std::int64_t a, std::int64_t b) noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t wrapMul(std::int64_t a, std::int64_t b) noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// The verdict of a comparison operator on an order; unordered values (NaN)
// are only ever different.
bool holds(OperatorKind op, std::partial_ordering order) noexcept {
    switch (op) {
    case OperatorKind::Equals:
        return order == 0;
    case OperatorKind::NotEquals:
        return order != 0;
    case OperatorKind::Less:
        return order < 0;
    case OperatorKind::Greater:
        return order > 0;
    case OperatorKind::LessEq:
        return order <= 0;
    case OperatorKind::GreaterEq:
        return order >= 0;
    // Operators that are no order test, such as Like, end here as false; evaluateComparison
    // answers Like and NotLike before it asks for an order.
    default:
        return false;
    }
}

// Converts v to the kind target in place; false (v unchanged) on refusal.
bool convertInPlace(EvalValue& v, Hmi::VariableType target) {
    // The result is built in a separate holder because v may own the source of the conversion;
    // take releases the old value once the new one exists. v must not be NULL, as its value is
    // dereferenced unchecked.
    Hmi::AnyTypeVar converted;
    if (Hmi::failed(v.get()->convert(target, converted)) || converted.isEmpty()) {
        return false;
    }
    v.take(converted);
    return true;
}

} // namespace

void ExpressionEvaluator::traceError(char const* message, std::uint32_t level) const noexcept {
    Hmi::TraceEngine const& engine = TraceChannels::querySelect().engine;
    // The level is tested before the arguments are put together, so a message on a level that is
    // switched off costs little per row.
    if (!engine.isLevel(level)) {
        return;
    }
    static std::string const kEmpty;
    std::string const& text = m_queryText != nullptr ? *m_queryText : kEmpty;
    engine.write(level, kErrorFrame, {Hmi::TraceArg(text), Hmi::TraceArg(message)});
}

Hmi::Result ExpressionEvaluator::evaluate(PlanNode const* node, EvalContext const& ctx,
                                          EvalValue& out) const {
    // No node means success with out left as it was. The handlers here pass a fresh holder for an
    // operand, so a missing operand reads as NULL.
    if (node == nullptr) {
        return QS_OK;
    }
    // Operands are evaluated through this method too, so an exception is caught at the innermost
    // node around it and goes up from there as an ordinary result code, without unwinding the
    // outer handlers.
    try {
        return dispatch(node, ctx, out);
    } catch (std::bad_alloc const&) {
        // Kept apart from the catch-all, since running out of memory says nothing about the
        // expression; it is returned without a trace.
        return QS_OUT_OF_MEMORY;
    } catch (...) {
        traceError(kMsgUnknownError);
        return QS_UNKNOWN_ERROR;
    }
}

Hmi::Result ExpressionEvaluator::dispatch(PlanNode const* p, EvalContext const& ctx,
                                          EvalValue& out) const {
    switch (p->kind) {
    case ExprKind::IntLiteral:
    case ExprKind::FloatLiteral:
    case ExprKind::StringLiteral:
    case ExprKind::DateLiteral:
    case ExprKind::GuidLiteral:
    case ExprKind::CrefLiteral:
        // The literal is borrowed, not copied: the plan must outlive out. A later coercion
        // replaces the content of the holder and leaves the literal in the plan as it is.
        out.borrow(p->literal.get());
        return QS_OK;
    case ExprKind::ColumnRef:
        return resolveColumn(p, ctx, out, false);
    case ExprKind::Cast:
        return evaluateCast(p, ctx, out);
    case ExprKind::FunctionCall:
        return evaluateFunction(p, ctx, out);
    case ExprKind::OrderItem:
        // An ORDER BY key: a column when named, else the call it was made from.
        if (p->node->name.empty()) {
            return evaluateFunction(p, ctx, out);
        }
        return resolveColumn(p, ctx, out, false);
    case ExprKind::ArithmeticOp:
    case ExprKind::LogicalOp:
        return evaluateBinary(p, ctx, out);
    case ExprKind::ComparisonOp:
        return evaluateComparison(p, ctx, out);
    case ExprKind::UnaryOp:
        return evaluateUnary(p, ctx, out);
    case ExprKind::ListOp:
        return evaluateList(p, ctx, out);
    default:
        traceError(kMsgUnknownError);
        return QS_UNKNOWN_ERROR;
    }
}

Hmi::Result ExpressionEvaluator::evaluateCondition(PlanNode const* node,
                                                   EvalContext const& ctx) const {
    // Turns the value of a condition into a code: QS_OK for true, QS_NO_MATCH for false. A caller
    // must tell QS_NO_MATCH from the codes that report an error.
    EvalValue verdict;
    Hmi::Result const r = evaluate(node, ctx, verdict);
    if (Hmi::failed(r)) {
        return r;
    }
    auto const* bit = verdict.as<Hmi::BitVar>();
    // Both NULL and a value of another kind end here. A bare boolean column does as well, because
    // normalise has made it a LongVar; written as "flag = TRUE" it gives the BitVar needed.
    if (bit == nullptr) {
        traceError(kMsgNotWellDefined);
        return QS_NOT_WELL_DEFINED;
    }
    return bit->value() ? QS_OK : QS_NO_MATCH;
}

Hmi::Result ExpressionEvaluator::resolveColumn(PlanNode const* p, EvalContext const& ctx,
                                               EvalValue& out, bool raw) const {
    // Looks in a fixed order: the constant, then the row or else the value set, then the provider.
    // A place that is found but holds nothing gives NULL with QS_OK, while a name found nowhere is
    // an error.
    if (p->constant != nullptr) {
        // Reserved names shadow columns and values.
        out.borrow(p->constant);
        return QS_OK;
    }
    // Read from the plan's copies: the tree itself is not touched per row.
    Hmi::Variable const* found = nullptr;
    // A row takes precedence over a value set. A negative columnIndex means the column is not
    // bound to the row; found then stays null and the provider is asked below.
    if (ctx.row != nullptr) {
        if (p->columnIndex >= 0) {
            found = ctx.row->GetColumnValue(static_cast<std::uint32_t>(p->columnIndex));
            // A bound column without a value is NULL. It returns here so that the provider cannot
            // replace a NULL of the row with a value of its own.
            if (found == nullptr) {
                out.reset();
                return QS_OK;
            }
        }
    } else if (ctx.values != nullptr) {
        std::uint32_t const i =
            indexOfColumn(*ctx.values, p->alias().view(), p->name().view(), p->nameHint);
        if (i != Hmi::MappingVar::kNotFound) {
            found = ctx.values->getValueAt(i);
            if (found == nullptr) {
                out.reset();
                return QS_OK;
            }
        }
    } else {
        // Neither row nor values: nothing to read, and the provider is not asked.
        out.reset();
        return QS_OK;
    }

    if (found != nullptr) {
        normalise(found, false, ctx, out, raw);
        return QS_OK;
    }
    Hmi::AnyTypeVar provided;
    if (m_provider != nullptr) {
        Hmi::Result const r = m_provider->GetValue(p->name(), p->alias(), provided);
        // A failure of the provider is passed on with its own code and no trace from here.
        if (Hmi::failed(r)) {
            return r;
        }
    }
    // Reached with no provider as well as with one that succeeds but delivers nothing; both count
    // as a missing value, not as NULL.
    if (provided.isEmpty()) {
        traceError(kMsgValueNotFound);
        return QS_VALUE_NOT_FOUND;
    }
    // The provider's value lives only in this call: it is copied.
    normalise(provided.get(), true, ctx, out, raw);
    return QS_OK;
}

void ExpressionEvaluator::normalise(Hmi::Variable const* found, bool copy, EvalContext const& ctx,
                                    EvalValue& out, bool raw) const {
    // Reduces a found value to the kinds the operators work on. Holders are unwrapped first, so
    // that the switch sees the kind of the content. With copy false, found must outlive out;
    // converted values are owned by out either way.
    found = Hmi::unwrapAny(found);
    if (found == nullptr) {
        out.reset(); // an empty holder
        return;
    }
    auto keep = [&](Hmi::Variable const* v) {
        if (copy) {
            out.assign(*v);
        } else {
            out.borrow(v);
        }
    };
    // A raw caller gets the unwrapped value in its stored kind, with none of the conversions
    // below.
    if (raw) {
        keep(found);
        return;
    }
    switch (found->type()) {
    case Hmi::VT_TEXT:
    case Hmi::VT_LONG:
    case Hmi::VT_FLOAT:
    case Hmi::VT_TIME:
    case Hmi::VT_UUID:
    case Hmi::VT_OSMAR_IDENTIFIER:
        keep(found);
        return;
    case Hmi::VT_BIT:
        // Booleans take part as the integers 0 and 1.
        out.emplace<Hmi::LongVar>(found->as<Hmi::BitVar>()->value() ? 1 : 0);
        return;
    case Hmi::VT_LANG_TEXT: {
        // The text in the language of the context is taken here, so later operators see plain text
        // and need no language.
        Hmi::TextVar text(found->as<Hmi::LangTextVar>()->getTextByGlobalId(ctx.languageId));
        out.emplace<Hmi::TextVar>(std::move(text));
        return;
    }
    case Hmi::VT_CHAR: {
        Hmi::CharString text = found->toString();
        // An empty character value becomes an empty text here and skips the conversion, whose
        // refusal would turn it into NULL. Other characters go on to the conversion to text.
        if (text.empty()) {
            out.emplace<Hmi::TextVar>();
            return;
        }
        break;
    }
    default:
        break;
    }
    // What is left falls into three groups: VT_REAL widens to VT_FLOAT, VT_CHAR becomes VT_TEXT,
    // and the remaining kinds are tried as VT_LONG.
    Hmi::VariableType const target = found->type() == Hmi::VT_REAL   ? Hmi::VT_FLOAT
                                     : found->type() == Hmi::VT_CHAR ? Hmi::VT_TEXT
                                                                     : Hmi::VT_LONG;
    Hmi::AnyTypeVar converted;
    // A refused conversion is not an error: the holder is emptied and the column reads as NULL.
    if (Hmi::failed(found->convert(target, converted))) {
        converted.reset();
    }
    out.take(converted);
}

Hmi::Result ExpressionEvaluator::evaluateOperands(PlanNode const* p, EvalContext const& ctx,
                                                  EvalValue& left, EvalValue& right,
                                                  bool noCoercion) const {
    // Evaluates left before right and stops at the first failure, so the right operand's errors
    // show up only when the left one succeeded. The NULL check in coerceOperands runs even when
    // noCoercion is set.
    Hmi::Result r = evaluate(p->operand, ctx, left);
    if (Hmi::failed(r)) {
        return r;
    }
    r = evaluate(p->operand2, ctx, right);
    if (Hmi::failed(r)) {
        return r;
    }
    return coerceOperands(left, right, noCoercion);
}

Hmi::Result ExpressionEvaluator::coerceOperands(EvalValue& left, EvalValue& right,
                                                bool noCoercion) const {
    // NULL is reported without a trace because the callers treat it differently: arithmetic passes
    // it on as a failure, a comparison turns it into false.
    if (left.isNull() || right.isNull()) {
        return QS_NULL_OPERAND;
    }
    if (noCoercion) {
        return QS_OK;
    }
    Hmi::VariableType const lt = left.type();
    Hmi::VariableType const rt = right.type();
    // An identifier on the left with a text on the right is passed on as a mixed pair. Code after
    // a successful call must therefore not take equal kinds for granted in that one case.
    if (lt == rt || (lt == Hmi::VT_OSMAR_IDENTIFIER && rt == Hmi::VT_TEXT)) {
        return QS_OK;
    }
    // The right operand is brought to the left one's kind whenever possible.
    if (lt == Hmi::VT_LONG && rt == Hmi::VT_BIT) {
        // The common "flag = TRUE": the conversion's own rule (1 and 0),
        // without a round trip through the host's conversion table.
        bool const bit = right.as<Hmi::BitVar>()->value();
        right.emplace<Hmi::LongVar>(bit ? 1 : 0);
        return QS_OK;
    }
    // The left kind has priority: with a LongVar on the left and a FloatVar on the right, the pair
    // becomes integers if the host allows that conversion. Swapping the operands can thus change
    // the result. The left value is converted only after the right one could not be.
    if (right.get()->isConvertPossible(lt)) {
        if (lt == Hmi::VT_TEXT && rt == Hmi::VT_OSMAR_IDENTIFIER) {
            // Identifiers get their text from identifierToText instead of the host's conversion.
            // The text is complete before emplace, which destroys the identifier if the holder
            // owns it.
            Hmi::CharString text = identifierToText(right.as<Hmi::OsmarIdentifierVar>()->value());
            right.emplace<Hmi::TextVar>(std::move(text));
            return QS_OK;
        }
        if (convertInPlace(right, lt)) {
            return QS_OK;
        }
    }
    if (left.get()->isConvertPossible(rt) && convertInPlace(left, rt)) {
        return QS_OK;
    }
    traceError(kMsgTypeMismatch);
    return QS_TYPE_MISMATCH;
}

bool ExpressionEvaluator::startsChain(PlanNode const* p) noexcept {
    // True when the left operand is a link of the same chain, which its chainParent shows by
    // pointing back to p.
    return p->operand != nullptr && p->operand->chainParent == p;
}

Hmi::Result ExpressionEvaluator::evaluateBinary(PlanNode const* top, EvalContext const& ctx,
                                                EvalValue& out) const {
    // The kind of the top node selects the combine method for the whole chain, so chainParent may
    // join only nodes of that one kind.
    bool const logical = top->kind == ExprKind::LogicalOp;
    auto const combine = [this, logical](PlanNode const* link, EvalValue& a, EvalValue& b,
                                         EvalValue& into) {
        return logical ? combineLogical(link->op, a, b, into)
                       : combineArithmetic(link->op, a, b, into);
    };
    // A chain is evaluated from its innermost link outwards, in a loop, in
    // the order the nested form takes: left value, right value, operator.
    // No short cut: both operands are always evaluated.
    PlanNode const* link = top;
    // Walking down instead of recursing keeps the stack flat for long chains. For 10 - 4 - 3 the
    // loop stops at 10 - 4, whose result 6 becomes the left value of the top node, which gives 3.
    while (startsChain(link)) {
        link = link->operand;
    }
    // Each link's value goes to the other holder, so none is moved between them.
    EvalValue values[2];
    std::size_t left = 0;
    Hmi::Result r = evaluate(link->operand, ctx, values[left]);
    if (Hmi::failed(r)) {
        return r;
    }
    for (;;) {
        EvalValue right;
        r = evaluate(link->operand2, ctx, right);
        if (Hmi::failed(r)) {
            return r;
        }
        // The top link writes straight to out and ends the loop; without this test the walk would
        // go on past the node that was asked for.
        if (link == top) {
            return combine(link, values[left], right, out);
        }
        // The target must be a different holder from the left value: emplace releases what its
        // holder owns before it builds the result, and the operands are still being read.
        r = combine(link, values[left], right, values[1 - left]);
        if (Hmi::failed(r)) {
            return r;
        }
        left = 1 - left;
        link = link->chainParent;
    }
}

Hmi::Result ExpressionEvaluator::combineArithmetic(OperatorKind op, EvalValue& a, EvalValue& b,
                                                   EvalValue& out) const {
    // Coercion may replace the content of a and b, so the caller must not count on their former
    // kinds afterwards.
    Hmi::Result const r = coerceOperands(a, b, false);
    if (r == QS_NULL_OPERAND) {
        traceError(kMsgNullOperand, Hmi::TRACE_LEVEL_WARNING);
        return r;
    }
    if (Hmi::failed(r)) {
        return r;
    }
    // Both operands now have the kind of a, so the matching as calls on b give a value. The
    // exception, an identifier with a text, has no case here and ends as not well defined, as do
    // two BitVars.
    switch (a.type()) {
    case Hmi::VT_LONG:
        return integerArithmetic(op, a.as<Hmi::LongVar>()->value(), b.as<Hmi::LongVar>()->value(),
                                 out);
    case Hmi::VT_FLOAT:
        return doubleArithmetic(op, a.as<Hmi::FloatVar>()->value(), b.as<Hmi::FloatVar>()->value(),
                                out);
    case Hmi::VT_TIME: {
        Hmi::KerritTime const x = a.as<Hmi::TimeVar>()->value();
        Hmi::KerritTime const y = b.as<Hmi::TimeVar>()->value();
        if (op == OperatorKind::Minus) {
            out.emplace<Hmi::TimeVar>(x - y);
            return QS_OK;
        }
        if (op == OperatorKind::Plus) {
            out.emplace<Hmi::TimeVar>(x + y);
            return QS_OK;
        }
        break;
    }
    case Hmi::VT_TEXT:
        if (op == OperatorKind::Plus) {
            // The left text is copied and the right one appended, so 'ab' + 'cd' gives 'abcd' and
            // a borrowed operand stays unchanged.
            Hmi::CharString text = a.as<Hmi::TextVar>()->value();
            text.append(b.as<Hmi::TextVar>()->view());
            out.emplace<Hmi::TextVar>(std::move(text));
            return QS_OK;
        }
        break;
    default:
        break;
    }
    traceError(kMsgNotWellDefined);
    return QS_NOT_WELL_DEFINED;
}

Hmi::Result ExpressionEvaluator::integerArithmetic(OperatorKind op, std::int64_t x, std::int64_t y,
                                                   EvalValue& out) const {
    std::int64_t v = 0;
    switch (op) {
    case OperatorKind::Minus:
        v = wrapSub(x, y);
        break;
    case OperatorKind::Plus:
        v = wrapAdd(x, y);
        break;
    case OperatorKind::Multiply:
        v = wrapMul(x, y);
        break;
    case OperatorKind::Divide:
    case OperatorKind::Modulo:
        // Tested ahead of both operators, because integer division and remainder by zero are
        // undefined in C++. Otherwise the quotient is cut towards zero and the remainder has the
        // sign of x: -7 / 2 is -3 and -7 % 2 is -1.
        if (y == 0) {
            traceError(kMsgDivisionByZero);
            return QS_DIVISION_BY_ZERO;
        }
        // The one overflowing division: the quotient wraps to the
        // smallest integer and the remainder is 0, as the two's
        // complement result would be.
        if (x == std::numeric_limits<std::int64_t>::min() && y == -1) {
            v = op == OperatorKind::Divide ? x : 0;
        } else {
            v = op == OperatorKind::Divide ? x / y : x % y;
        }
        break;
    case OperatorKind::BitAnd:
        v = x & y;
        break;
    case OperatorKind::BitXor:
        v = x ^ y;
        break;
    case OperatorKind::BitOr:
        v = x | y;
        break;
    default:
        traceError(kMsgNotWellDefined);
        return QS_NOT_WELL_DEFINED;
    }
    out.emplace<Hmi::LongVar>(v);
    return QS_OK;
}

Hmi::Result ExpressionEvaluator::doubleArithmetic(OperatorKind op, double x, double y,
                                                  EvalValue& out) const {
    double v = 0;
    switch (op) {
    case OperatorKind::Minus:
        v = x - y;
        break;
    case OperatorKind::Plus:
        v = x + y;
        break;
    case OperatorKind::Multiply:
        v = x * y;
        break;
    case OperatorKind::Divide:
        // The test also matches -0.0, so no division here yields infinity from a zero divisor. A
        // NaN divisor passes and gives NaN.
        if (y == 0.0) {
            traceError(kMsgDivisionByZero);
            return QS_DIVISION_BY_ZERO;
        }
        v = x / y;
        break;
    // Modulo and the bit operators are defined for integers only, so a FloatVar operand pair is
    // refused here.
    default:
        traceError(kMsgNotWellDefined);
        return QS_NOT_WELL_DEFINED;
    }
    out.emplace<Hmi::FloatVar>(v);
    return QS_OK;
}

Hmi::Result ExpressionEvaluator::combineLogical(OperatorKind op, EvalValue& a, EvalValue& b,
                                                EvalValue& out) const {
    // NULL makes the result false whatever the operator is, so TRUE OR NULL is false here. This is
    // settled before the kind check, which would refuse an empty holder.
    if (a.isNull() || b.isNull()) {
        out.emplace<Hmi::BitVar>(false);
        return QS_OK;
    }
    auto const usable = [](EvalValue const& v) { return isBit(v) || v.type() == Hmi::VT_LONG; };
    if (!usable(a) || !usable(b)) {
        traceError(kMsgNotWellDefined);
        return QS_NOT_WELL_DEFINED;
    }
    // Relies on the check above: a value that is no BitVar must be a LongVar, or the second branch
    // would read through null. Numbers other than 0 count as true, so 2 AND 1 is true.
    auto const truth = [](EvalValue const& v) {
        auto const* bit = v.as<Hmi::BitVar>();
        return bit != nullptr ? bit->value() : v.as<Hmi::LongVar>()->value() != 0;
    };
    bool const x = truth(a);
    bool const y = truth(b);
    bool v = false;
    switch (op) {
    case OperatorKind::And:
        v = x && y;
        break;
    case OperatorKind::Or:
        v = x || y;
        break;
    case OperatorKind::Xor:
        v = x != y;
        break;
    default:
        traceError(kMsgNotWellDefined);
        return QS_NOT_WELL_DEFINED;
    }
    out.emplace<Hmi::BitVar>(v);
    return QS_OK;
}

Hmi::Result ExpressionEvaluator::evaluateComparison(PlanNode const* p, EvalContext const& ctx,
                                                    EvalValue& out) const {
    OperatorKind const op = p->op;
    bool const like = op == OperatorKind::Like || op == OperatorKind::NotLike;
    EvalValue a;
    EvalValue b;
    // LIKE asks for no coercion because it compares texts: a number on either side is turned into
    // its text below and not into the other operand's kind.
    Hmi::Result const r = evaluateOperands(p, ctx, a, b, like);
    // The code may also come from inside an operand: in a + 1 = 2 with a NULL, the addition fails
    // with QS_NULL_OPERAND and the comparison answers false.
    if (r == QS_NULL_OPERAND) {
        // A NULL operand makes every comparison false, NotEquals included.
        out.emplace<Hmi::BitVar>(false);
        return QS_OK;
    }
    if (Hmi::failed(r)) {
        return r;
    }
    if (like) {
        auto const* at = a.as<Hmi::TextVar>();
        auto const* bt = b.as<Hmi::TextVar>();
        // These strings are named locals because the views passed to wildCompare point into them.
        // An operand that is a text already is viewed in place.
        Hmi::CharString const as = at ? Hmi::CharString() : a.get()->toString();
        Hmi::CharString const bs = bt ? Hmi::CharString() : b.get()->toString();
        int const m =
            Hmi::TextVar::wildCompare(at ? at->view() : as.view(), bt ? bt->view() : bs.view());
        // A result of 1 is a match. Other results count as no match, so they make NOT LIKE true.
        out.emplace<Hmi::BitVar>(op == OperatorKind::Like ? m == 1 : m != 1);
        return QS_OK;
    }
    std::partial_ordering const order = compareSameKind(*a, *b);
    // The kind's own rule matters only where the order gives no answer (NaN, a
    // kind without an order) or the kind has equality only.
    if (order == std::partial_ordering::unordered || hasEqualityOnly(a.type())) {
        bool const isEquality = op == OperatorKind::Equals || op == OperatorKind::NotEquals;
        switch (kindComparison(a.type())) {
        case KindComparison::None:
            if (isEquality) {
                // Kinds without a comparison give no verdict (NULL).
                out.reset();
                return QS_OK;
            }
            traceError(kMsgNotWellDefined);
            return QS_NOT_WELL_DEFINED;
        case KindComparison::EqualityOnly:
            if (!isEquality) {
                traceError(kMsgNotWellDefined);
                return QS_NOT_WELL_DEFINED;
            }
            // Equality on such a kind is a valid question, so the order found above is used; only
            // the ordering operators are refused.
            break;
        case KindComparison::Ordered:
            break;
        }
    }
    out.emplace<Hmi::BitVar>(holds(op, order));
    return QS_OK;
}

Hmi::Result ExpressionEvaluator::evaluateUnary(PlanNode const* p, EvalContext const& ctx,
                                               EvalValue& out) const {
    EvalValue a;
    // A failed operand ends the test before the operator is looked at, so IS NULL does not hide
    // errors: a name found nowhere gives QS_VALUE_NOT_FOUND and not true.
    Hmi::Result const r = evaluate(p->operand, ctx, a);
    if (Hmi::failed(r)) {
        return r;
    }
    switch (p->op) {
    case OperatorKind::Not:
        // Only a BitVar can be negated. A boolean column arrives as a LongVar and is refused,
        // while NOT (flag = TRUE) works on the result of the comparison.
        if (!isBit(a)) {
            traceError(kMsgNotWellDefined);
            return QS_NOT_WELL_DEFINED;
        }
        out.emplace<Hmi::BitVar>(!a.get()->isTrue());
        return QS_OK;
    case OperatorKind::UnaryMinus:
        if (a.isNull()) {
            traceError(kMsgNullOperand);
            return QS_NULL_OPERAND;
        }
        if (auto const* l = a.as<Hmi::LongVar>()) {
            // Subtracting from 0 with wrap-around keeps the smallest integer defined: its negation
            // is itself.
            out.emplace<Hmi::LongVar>(wrapSub(0, l->value()));
            return QS_OK;
        }
        if (auto const* f = a.as<Hmi::FloatVar>()) {
            out.emplace<Hmi::FloatVar>(-f->value());
            return QS_OK;
        }
        traceError(kMsgNotWellDefined);
        return QS_NOT_WELL_DEFINED;
    case OperatorKind::IsNull:
        out.emplace<Hmi::BitVar>(a.isNull());
        return QS_OK;
    case OperatorKind::IsNotNull:
        out.emplace<Hmi::BitVar>(!a.isNull());
        return QS_OK;
    default:
        traceError(kMsgNotWellDefined);
        return QS_NOT_WELL_DEFINED;
    }
}

namespace {

// Order of a value against a BETWEEN bound: only fully ordered kinds take
// part, so a UUID is never between two bounds.
std::partial_ordering listOrder(Hmi::Variable const& v, Hmi::Variable const& e) noexcept {
    // Kinds without an order are unordered already.
    if (hasEqualityOnly(v.type())) {
        return std::partial_ordering::unordered;
    }
    return compareSameKind(v, e);
}

// Whether list element e equals v, for IN and NOT IN: UUIDs by the host's
// UUID equality, as = compares them, though BETWEEN never holds for them
// (see listOrder); the other kinds where their order gives equivalent.
bool isEqualMember(Hmi::Variable const& v, Hmi::Variable const& e) noexcept {
    return compareSameKind(v, e) == 0;
}

} // namespace

Hmi::Result ExpressionEvaluator::evaluateList(PlanNode const* p, EvalContext const& ctx,
                                              EvalValue& out) const {
    EvalValue v;
    Hmi::Result r = evaluate(p->operand, ctx, v);
    if (Hmi::failed(r)) {
        return r;
    }
    // A NULL on the left gives false for the negated operators too, as the return comes before the
    // negation at the end.
    if (v.isNull()) {
        out.emplace<Hmi::BitVar>(false);
        return QS_OK;
    }
    OperatorKind const op = p->op;
    bool const range = op == OperatorKind::Between || op == OperatorKind::NotBetween;
    bool verdict = false;
    bool boundMissing = false;
    std::partial_ordering lowOrder = std::partial_ordering::unordered;
    std::partial_ordering highOrder = std::partial_ordering::unordered;
    std::size_t index = 0;
    // The elements are all evaluated, even after a match, so a failing element fails the whole
    // list wherever it stands. In 5 IN (5, 1 / 0) the division by zero is returned.
    for (PlanNode const* element : p->arguments) {
        EvalValue e;
        r = evaluate(element, ctx, e);
        if (Hmi::failed(r)) {
            return r;
        }
        // The element is brought to the kind of v and not the reverse, so v stays the same for the
        // whole list.
        if (!e.isNull() && e.type() != v.type()) {
            convertInPlace(e, v.type()); // outcome not checked: a refused one never matches
        }
        if (range) {
            // Element 0 is the low bound and element 1 the high one; further elements are
            // evaluated but have no say in the verdict.
            if (index < 2) {
                if (e.isNull()) {
                    boundMissing = true;
                } else {
                    (index == 0 ? lowOrder : highOrder) = listOrder(*v, *e);
                }
            }
        } else if (!e.isNull() && !verdict) {
            verdict = isEqualMember(*v, *e);
        }
        ++index;
    }
    if (range) {
        if (index < 2) {
            boundMissing = true;
        }
        // Both bounds are included: 5 BETWEEN 5 AND 10 has an equivalent low order and a lesser
        // high order, so it holds. An unordered result fails both tests.
        verdict = !boundMissing && lowOrder >= 0 && highOrder <= 0;
    }
    // The negation is applied to the finished verdict, so NOT BETWEEN is true where a bound is
    // NULL or cannot be ordered against v.
    bool const negated = op == OperatorKind::NotBetween || op == OperatorKind::NotIn;
    out.emplace<Hmi::BitVar>(negated ? !verdict : verdict);
    return QS_OK;
}

} // namespace Hmi::QF
