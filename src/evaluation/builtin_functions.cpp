// The built-in functions and the casts of the evaluator. Functions that
// cannot be applied to their arguments give NULL with success; only POWER,
// MAXVAL and MINVAL, the conversion functions, casts, custom functions
// without a provider and the aggregates fail.
#include <cmath>
#include <compare>
#include <cstdint>
#include <ctime>
#include <limits>
#include <memory>
#include <string_view>

#include "evaluation/constant_table.h"
#include "evaluation/eval_codes.h"
#include "evaluation/expression_evaluator.h"
#include "evaluation/same_kind_order.h"
#include "interfaces/value_provider.h"
#include "plugin_core/trace_channels.h"

namespace Hmi::QF {

namespace {

using squlp::CastTarget;
using squlp::FunctionKind;

// The source of a conversion: the value, or an empty holder for NULL.
Hmi::Variable const& sourceOf(EvalValue const& v) noexcept {
    // Conversions take a host value by reference, so NULL needs an object to stand for it. One
    // shared empty holder serves every call. For a present value the reference returned points
    // into v, so v has to outlive its use.
    static Hmi::AnyTypeVar const nullValue{};
    return v.isNull() ? static_cast<Hmi::Variable const&>(nullValue) : *v;
}

// Argument list of one call; a few arguments stay on the stack.
class ArgumentList {
public:
    // Up to four arguments use the inline array and m_heap stays null. A fifth moves the whole
    // list to the heap, so a list is never split between the two places. The inline array is
    // constructed in either case.
    explicit ArgumentList(std::size_t count)
        : m_count(count), m_heap(count > kInline ? new EvalValue[count] : nullptr) {}
    // Whether m_heap is set decides where the elements live, here and in data(). The index is not
    // checked: callers compare it with size() first, and an argument must not be addressed by a
    // number the call did not supply.
    EvalValue& operator[](std::size_t i) noexcept { return m_heap ? m_heap[i] : m_inline[i]; }
    EvalValue const* data() const noexcept { return m_heap ? m_heap.get() : m_inline; }
    std::size_t size() const noexcept { return m_count; }

private:
    static constexpr std::size_t kInline = 4;
    std::size_t m_count;
    EvalValue m_inline[kInline];
    std::unique_ptr<EvalValue[]> m_heap;
};

// Equality of two values of one kind, without conversion: NaN equals
// nothing, and kinds without a comparison are never equal.
bool sameKindEqual(Hmi::Variable const& a, Hmi::Variable const& b) noexcept {
    // The kinds are compared first because compareSameKind is meant for two values of one kind.
    // Its result is a partial ordering, and an unordered one is not equal to 0, which is how NaN
    // comes out as different from itself.
    return a.type() == b.type() && compareSameKind(a, b) == 0;
}

// The lowered part name of DATEPART and DATEADD.
enum class DatePart { None, Year, Quarter, Month, DayOfYear, Day, Hour, Minute, Second };

// Matching is done on a lowered copy, so the case of the name does not matter and the caller's
// text is left alone. The short forms are close to each other: "m" is the month but "mi" and "n"
// the minute, "y" is the day of the year but "yy" the year. An unknown name gives None.
DatePart datePartOf(Hmi::TextVar const& text) {
    Hmi::CharString name = text.value();
    name.toLower();
    std::string_view const n = name.view();
    if (n == "year" || n == "yy" || n == "yyyy")
        return DatePart::Year;
    if (n == "quarter" || n == "qq" || n == "q")
        return DatePart::Quarter;
    if (n == "month" || n == "mm" || n == "m")
        return DatePart::Month;
    if (n == "dayofyear" || n == "dy" || n == "y")
        return DatePart::DayOfYear;
    if (n == "day" || n == "dd" || n == "d")
        return DatePart::Day;
    if (n == "hour" || n == "hh")
        return DatePart::Hour;
    if (n == "minute" || n == "mi" || n == "n")
        return DatePart::Minute;
    if (n == "second" || n == "ss" || n == "s")
        return DatePart::Second;
    return DatePart::None;
}

// d converted to a time, when it is not NULL and the host can convert it.
bool timeOf(EvalValue const& d, Hmi::KerritTime& out) {
    // Each failure returns false before out is written, so the zero time that datePart and dateAdd
    // start with is never used as a date. They turn false into NULL with success, not into an
    // error.
    if (d.isNull() || !d.get()->isConvertPossible(Hmi::VT_TIME)) {
        return false;
    }
    Hmi::AnyTypeVar converted;
    if (Hmi::failed(d.get()->convert(Hmi::VT_TIME, converted))) {
        return false;
    }
    auto const* t = converted.getAs<Hmi::TimeVar>();
    if (t == nullptr) {
        return false;
    }
    out = t->value();
    return true;
}

// The value is read from two broken-down forms of the same time. The part must be a text and d
// must convert to a time, otherwise out stays NULL as reset here.
void datePart(EvalValue const& part, EvalValue const& d, EvalValue& out) {
    out.reset();
    Hmi::KerritTime time(0, 0);
    auto const* name = part.as<Hmi::TextVar>();
    if (name == nullptr || !timeOf(d, time)) {
        return;
    }
    DatePart const which = datePartOf(*name);
    if (which == DatePart::None) {
        return;
    }
    Hmi::BrokenDownTime const cal = time.toBrokenDownTime(false);
    std::tm const tm = time.toTm(false);
    std::int64_t v = 0;
    switch (which) {
    case DatePart::Year:
        v = cal.tm_year;
        break;
    case DatePart::Quarter:
        // std::tm counts months from 0, so the integer division groups them by three: August is 7,
        // 7 / 3 is 2, and the quarter is 3.
        v = tm.tm_mon / 3 + 1;
        break;
    case DatePart::Month:
        v = cal.tm_mon;
        break;
    case DatePart::DayOfYear:
        v = cal.tm_yday;
        break;
    case DatePart::Day:
        v = cal.tm_mday;
        break;
    case DatePart::Hour:
        v = tm.tm_hour;
        break;
    case DatePart::Minute:
        v = tm.tm_min;
        break;
    case DatePart::Second:
        v = tm.tm_sec;
        break;
    // Not reached, as None has returned above; it is listed so that the switch names every
    // enumerator.
    case DatePart::None:
        return;
    }
    out.emplace<Hmi::LongVar>(v);
}

// The calendar field DATEADD adds to (year, month, day, hour, minute,
// second as 0 to 5), -1 for a part it does not add to.
int dateAddField(DatePart part) noexcept {
    // These numbers index the fields array in dateAdd, so the two orders have to change together.
    switch (part) {
    case DatePart::Year:
        return 0;
    case DatePart::Month:
        return 1;
    case DatePart::Day:
        return 2;
    case DatePart::Hour:
        return 3;
    case DatePart::Minute:
        return 4;
    case DatePart::Second:
        return 5;
    default:
        return -1;
    }
}

// Adds without signed overflow, which would be undefined. The limits are tested by subtracting b
// from them, which cannot overflow itself. With a = 2024 and b the largest integer, max - b is 0,
// 2024 is above it, and the result is the largest integer.
std::int64_t saturatedAdd(std::int64_t a, std::int64_t b) noexcept {
    using Limits = std::numeric_limits<std::int64_t>;
    if (b > 0 && a > Limits::max() - b) {
        return Limits::max();
    }
    if (b < 0 && a < Limits::min() - b) {
        return Limits::min();
    }
    return a + b;
}

// Splits the time into calendar fields, adds the count to one of them and builds a time again. The
// count must be a LongVar: a floating point count gives NULL, as does a part that is not a text or
// a d that is no time.
void dateAdd(EvalValue const& part, EvalValue const& n, EvalValue const& d, EvalValue& out) {
    out.reset();
    Hmi::KerritTime time(0, 0);
    auto const* name = part.as<Hmi::TextVar>();
    auto const* count = n.as<Hmi::LongVar>();
    if (name == nullptr || count == nullptr || !timeOf(d, time)) {
        return;
    }
    std::tm const tm = time.toTm(false);
    // The fields are added to in 64 bits: a count far out of range runs the
    // time to the end of the clamped range instead of wrapping around.
    std::int64_t fields[] = {std::int64_t(tm.tm_year) + 1900,
                             std::int64_t(tm.tm_mon) + 1,
                             tm.tm_mday,
                             tm.tm_hour,
                             tm.tm_min,
                             tm.tm_sec};
    int const field = dateAddField(datePartOf(*name));
    if (field >= 0) {
        // The sum may leave the field's calendar range: three months added to November make month
        // 14. It is passed on to toUNIXTimestamp in that form, with no carry into the year done
        // here.
        fields[field] = saturatedAdd(fields[field], count->value());
    }
    std::int64_t const seconds = Hmi::KerritTime::validateSeconds(Hmi::KerritTime::toUNIXTimestamp(
        fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], -1, false));
    out.emplace<Hmi::TimeVar>(seconds, std::int64_t(0));
}

void substring(EvalValue const& s, EvalValue const& start, EvalValue const& length,
               EvalValue& out) {
    // Positions count from 1 in UTF-16 units, so a character outside the basic plane takes two.
    // The source need not be a text, since toString is applied to whatever value it holds. NULL,
    // or a start or length that is not a LongVar, gives NULL.
    out.reset();
    auto const* from = start.as<Hmi::LongVar>();
    auto const* count = length.as<Hmi::LongVar>();
    if (s.isNull() || from == nullptr || count == nullptr) {
        return;
    }
    std::u16string const chars = s.get()->toString().toStdWString();
    // Both numbers are taken as unsigned: a negative start lies past the
    // end, a negative length takes the rest.
    std::uint64_t const first =
        from->value() == 0 ? 0 : static_cast<std::uint64_t>(from->value()) - 1;
    // For "abcdef" with start 3 and length 2, first is 2, rest is 4 and n is 2, which gives "cd".
    // Starts 0 and 1 both mean the first unit, and a length of 0 takes the rest, just as one
    // beyond the end does.
    std::uint64_t const taken = static_cast<std::uint64_t>(count->value());
    Hmi::CharString text;
    // This test must come before the subtraction below, which would wrap around for a start past
    // the end. Such a start leaves text empty, so the result is an empty text and not NULL.
    if (first < chars.size()) {
        std::uint64_t const rest = chars.size() - first;
        std::uint64_t const n = taken == 0 || taken > rest ? rest : taken;
        text.setWCharStr(std::u16string_view(chars).substr(first, n));
    }
    out.emplace<Hmi::TextVar>(std::move(text));
}

// GETUTCDATE, DATEPART, DATEADD and SUBSTRING: NULL unless given their number of arguments.
void applyTimeOrTextFunction(FunctionKind kind, ArgumentList& args, EvalValue& out) {
    // The result slot arrives already reset by evaluateFunction. A wrong number of arguments
    // therefore needs no action here: leaving out alone is what makes the call NULL.
    std::size_t const count = args.size();
    switch (kind) {
    case FunctionKind::GETUTCDATE:
        if (count == 0) {
            out.emplace<Hmi::TimeVar>();
        }
        break;
    case FunctionKind::DATEPART:
        if (count == 2) {
            datePart(args[0], args[1], out);
        }
        break;
    case FunctionKind::DATEADD:
        if (count == 3) {
            dateAdd(args[0], args[1], args[2], out);
        }
        break;
    case FunctionKind::SUBSTRING:
        if (count == 3) {
            substring(args[0], args[1], args[2], out);
        }
        break;
    default:
        break;
    }
}

// CHOOSE: the argument that the first one numbers; the index argument counts
// as 0, so 1 selects the first value.
void choose(ArgumentList& args, EvalValue& out) {
    std::size_t const count = args.size();
    if (count < 2 || args[0].isNull()) {
        return;
    }
    // The index goes through the host's conversion, so it need not be an integer value already.
    // One that does not convert leaves the result NULL instead of failing the call.
    Hmi::UShortVar index;
    if (Hmi::failed(index.convertFrom(*args[0]))) {
        return;
    }
    // count includes the index argument, so this bound is exact. CHOOSE(2, 'a', 'b', 'c') has
    // count 4 and takes args[2], which is 'b'; an index of 4 lies past the list and gives NULL.
    if (index.value() < count) {
        args[index.value()].transferTo(out);
    }
}

// CHOOSE, COALESCE, IIF, ISNULL and NULLIF hand on one of their arguments, or
// nothing (NULL); they never fail.
void selectArgument(FunctionKind kind, ArgumentList& args, EvalValue& out) {
    // Every argument has been evaluated before this point, so the choice saves no work and hides
    // no failure: an IIF whose unused branch fails has already returned that error.
    std::size_t const count = args.size();
    switch (kind) {
    case FunctionKind::CHOOSE:
        choose(args, out);
        break;
    case FunctionKind::COALESCE:
        for (std::size_t i = 0; i < count; ++i) {
            if (!args[i].isNull()) {
                args[i].transferTo(out);
                break;
            }
        }
        break;
    case FunctionKind::IIF:
        if (count == 3) {
            // A NULL condition counts as false and selects the third argument.
            args[!args[0].isNull() && args[0].get()->isTrue() ? 1 : 2].transferTo(out);
        }
        break;
    case FunctionKind::ISNULL:
        if (count == 2) {
            args[args[0].isNull() ? 1 : 0].transferTo(out);
        }
        break;
    case FunctionKind::NULLIF:
        if (count == 2) {
            // Values of different kinds are never equal here, so NULLIF(1, 1.0) returns 1. Two NaN
            // values also differ, and the first is handed on. With a NULL first argument the
            // transfer below hands on NULL.
            bool const equal =
                !args[0].isNull() && !args[1].isNull() && sameKindEqual(*args[0], *args[1]);
            if (!equal) {
                args[0].transferTo(out);
            }
        }
        break;
    default:
        break;
    }
}

} // namespace

Hmi::Result ExpressionEvaluator::evaluateFunction(PlanNode const* p, EvalContext const& ctx,
                                                  EvalValue& out) const {
    // The arguments are evaluated left to right into a list owned by this call. The first failure
    // ends the call with its own code, before any function is chosen.
    ArgumentList args(p->arguments.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        Hmi::Result const r = evaluate(p->arguments[i], ctx, args[i]);
        if (Hmi::failed(r)) {
            return r;
        }
    }
    std::size_t const count = args.size();
    // Reset after the arguments and before the dispatch: the helpers below return success without
    // writing when they mean NULL, so a value left from earlier use would otherwise show up as the
    // result.
    out.reset();
    FunctionKind const kind = p->node->function;
    switch (kind) {
    case FunctionKind::POWER:
        return evaluatePower(args.data(), count, out);
    case FunctionKind::GETUTCDATE:
    case FunctionKind::DATEPART:
    case FunctionKind::DATEADD:
    case FunctionKind::SUBSTRING:
        applyTimeOrTextFunction(kind, args, out);
        return QS_OK;
    case FunctionKind::CHOOSE:
    case FunctionKind::COALESCE:
    case FunctionKind::IIF:
    case FunctionKind::ISNULL:
    case FunctionKind::NULLIF:
        selectArgument(kind, args, out);
        return QS_OK;
    case FunctionKind::MAXVAL:
    case FunctionKind::MINVAL:
        return evaluateExtremum(args.data(), count, kind == FunctionKind::MAXVAL, out);
    case FunctionKind::TYPE_OF:
    case FunctionKind::TO_DATETIME:
    case FunctionKind::TO_STRING:
    case FunctionKind::TO_LREAL:
    case FunctionKind::TO_ULINT:
    case FunctionKind::TO_LINT:
    case FunctionKind::TO_BOOL:
        // A wrong number of arguments is NULL with success here too. The check also guards
        // evaluateConversion, which reads arguments[0] without looking at the count.
        if (count != 1) {
            return QS_OK;
        }
        return evaluateConversion(p, ctx, out);
    case FunctionKind::COUNT:
    case FunctionKind::COUNTDIST:
    case FunctionKind::AVG:
    case FunctionKind::MAX:
    case FunctionKind::MIN:
    case FunctionKind::SUM:
        // Aggregates are parsed but not computed on a single row.
        return QS_UNKNOWN_ERROR;
    case FunctionKind::CUSTOM:
        return evaluateCustom(p, args.data(), count, out);
    default:
        traceError(kMsgUnknownError);
        return QS_UNKNOWN_ERROR;
    }
}

Hmi::Result ExpressionEvaluator::evaluatePower(EvalValue const* args, std::size_t count,
                                               EvalValue& out) const {
    if (count != 2) {
        return QS_OK;
    }
    // Each argument is tried as an integer and as a floating point value. Two integers give an
    // integer, a mix or two floating point values give a FloatVar, and anything else, NULL
    // included, fails as not well defined.
    auto const* al = args[0].as<Hmi::LongVar>();
    auto const* bl = args[1].as<Hmi::LongVar>();
    auto const* af = args[0].as<Hmi::FloatVar>();
    auto const* bf = args[1].as<Hmi::FloatVar>();
    if (al != nullptr && bl != nullptr) {
        double const v = std::pow(double(al->value()), double(bl->value()));
        // A power that no 64-bit integer holds has no integer result.
        if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) {
            traceError(kMsgNotWellDefined);
            return QS_NOT_WELL_DEFINED;
        }
        // The range test above has to come first, as converting a double outside the 64-bit range
        // is undefined. Its negated form also refuses NaN. The upper bound is exclusive: 2 to the
        // power 63 is refused, 2 to the power 62 fits. A fraction is cut off, so POWER(2, -1)
        // gives 0.
        out.emplace<Hmi::LongVar>(static_cast<std::int64_t>(v));
        return QS_OK;
    }
    if ((al || af) && (bl || bf) && (af || bf)) {
        double const x = af ? af->value() : double(al->value());
        double const y = bf ? bf->value() : double(bl->value());
        out.emplace<Hmi::FloatVar>(std::pow(x, y));
        return QS_OK;
    }
    traceError(kMsgNotWellDefined);
    return QS_NOT_WELL_DEFINED;
}

Hmi::Result ExpressionEvaluator::evaluateExtremum(EvalValue const* args, std::size_t count,
                                                  bool maximum, EvalValue& out) const {
    // Points at the best argument so far; null until one that is not NULL is met. That first value
    // also fixes the kind that counts: MAXVAL(3, 'x', 7) skips the text and gives 7, while
    // MAXVAL('x', 3, 7) gives 'x'.
    EvalValue const* best = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        EvalValue const& a = args[i];
        if (a.isNull()) {
            continue;
        }
        if (best == nullptr) {
            best = &a;
            continue;
        }
        if (a.type() != best->type()) {
            continue; // another kind than the current result is skipped
        }
        // Checked only when a second value of the same kind turns up, so a lone value of a kind
        // without an order is handed on as it is.
        if (kindComparison(a.type()) != KindComparison::Ordered) {
            traceError(kMsgNotWellDefined);
            return QS_NOT_WELL_DEFINED;
        }
        // Unordered (NaN) never replaces and is never replaced.
        std::partial_ordering const c = compareSameKind(*a, **best);
        if ((maximum && c > 0) || (!maximum && c < 0)) {
            best = &a;
        }
    }
    if (best != nullptr) {
        // Removing const is valid because args points into evaluateFunction's own ArgumentList,
        // which is not const. A caller passing truly constant values would break this. With no
        // value found, out stays NULL.
        const_cast<EvalValue*>(best)->transferTo(out);
    }
    return QS_OK;
}

Hmi::Result ExpressionEvaluator::evaluateConversion(PlanNode const* p, EvalContext const& ctx,
                                                    EvalValue& out) const {
    // The column is read again as stored; a failure leaves it NULL.
    EvalValue raw;
    PlanNode const* column = p->arguments[0];
    if (column != nullptr && column->node->kind == squlp::ExprKind::ColumnRef) {
        if (Hmi::failed(resolveColumn(column, ctx, raw, true))) {
            // A failed read may have left something in raw, so it is emptied and the conversion
            // goes on with NULL. The error itself is not passed on.
            raw.reset();
        }
    }
    Hmi::Variable const& source = sourceOf(raw);
    switch (p->node->function) {
    case FunctionKind::TYPE_OF:
        // A NULL has no variable type to translate and reports 0.
        out.emplace<Hmi::LongVar>(
            raw.isNull() ? 0 : std::int64_t(Hmi::DataTypes::fromVariableType(raw.type())));
        return QS_OK;
    case FunctionKind::TO_DATETIME: {
        // This case and the ones below convert into a local value and write out only after
        // success, so a failed conversion leaves the NULL set by evaluateFunction. Unlike
        // evaluateCast, they return QS_BAD_CAST without a trace message.
        Hmi::TimeVar v;
        if (Hmi::failed(v.convertFrom(source))) {
            return QS_BAD_CAST;
        }
        out.emplace<Hmi::TimeVar>(v);
        return QS_OK;
    }
    case FunctionKind::TO_STRING: {
        Hmi::TextVar v;
        if (Hmi::failed(v.convertFrom(source))) {
            return QS_BAD_CAST;
        }
        out.emplace<Hmi::TextVar>(std::move(v));
        return QS_OK;
    }
    case FunctionKind::TO_LREAL: {
        Hmi::FloatVar v(0.0);
        if (Hmi::failed(v.convertFrom(source))) {
            return QS_BAD_CAST;
        }
        out.emplace<Hmi::FloatVar>(v.value());
        return QS_OK;
    }
    case FunctionKind::TO_LINT: {
        Hmi::LongVar v(0);
        if (Hmi::failed(v.convertFrom(source))) {
            return QS_BAD_CAST;
        }
        out.emplace<Hmi::LongVar>(v.value());
        return QS_OK;
    }
    case FunctionKind::TO_ULINT: {
        Hmi::ULongVar v(0);
        if (Hmi::failed(v.convertFrom(source))) {
            return QS_BAD_CAST;
        }
        out.emplace<Hmi::LongVar>(static_cast<std::int64_t>(v.value()));
        return QS_OK;
    }
    case FunctionKind::TO_BOOL: {
        Hmi::BitVar v(false);
        if (Hmi::failed(v.convertFrom(source))) {
            return QS_BAD_CAST;
        }
        // The result is the integer 1 or 0 and not a BitVar, in line with the conditions, where a
        // boolean column also counts as an integer.
        out.emplace<Hmi::LongVar>(v.value() ? 1 : 0);
        return QS_OK;
    }
    default:
        return QS_UNKNOWN_ERROR;
    }
}

Hmi::Result ExpressionEvaluator::evaluateCustom(PlanNode const* p, EvalValue const* args,
                                                std::size_t count, EvalValue& out) const {
    if (m_provider == nullptr) {
        return QS_UNKNOWN_FUNCTION;
    }
    // The provider takes host values, so the arguments are copied into a list of its own kind, in
    // call order. The list is local and ends with the call.
    Hmi::DynVar list;
    list.reserve(static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        Hmi::AnyTypeVar item;
        args[i].copyTo(item);
        list.append(item);
    }
    Hmi::AnyTypeVar result;
    Hmi::Result const r = m_provider->CallFunction(p->functionName(), list, result);
    // The result is taken over only on success; otherwise out stays NULL and the provider's code
    // goes back to the caller unchanged.
    if (!Hmi::failed(r)) {
        out.take(result);
    }
    return r;
}

Hmi::Result ExpressionEvaluator::evaluateCast(PlanNode const* p, EvalContext const& ctx,
                                              EvalValue& out) const {
    EvalValue operand;
    Hmi::Result const r = evaluate(p->operand, ctx, operand);
    if (Hmi::failed(r)) {
        return r;
    }
    // Cleared once the operand is known, so that each exit below that writes nothing leaves NULL.
    out.reset();
    bool ok = false;
    switch (p->node->castTarget) {
    case CastTarget::Cref: {
        // This cast accepts only a text and treats everything else as NULL with success. The other
        // targets pass NULL on as an empty holder and let the host's conversion decide whether it
        // fails. A text that does not parse is still a bad cast.
        auto const* text = operand.as<Hmi::TextVar>();
        if (text == nullptr) {
            return QS_OK; // NULL or not a text: NULL
        }
        // Without the mask: parts the text does not give stay 0.
        Hmi::OsmarIdentifier id;
        ok = id.fromString(text->view(), false);
        if (ok) {
            out.emplace<Hmi::OsmarIdentifierVar>(id);
        }
        break;
    }
    case CastTarget::Text: {
        Hmi::TextVar v;
        ok = !Hmi::failed(v.convertFrom(sourceOf(operand)));
        if (ok)
            out.emplace<Hmi::TextVar>(std::move(v));
        break;
    }
    case CastTarget::Integer: {
        Hmi::LongVar v(0);
        ok = !Hmi::failed(v.convertFrom(sourceOf(operand)));
        if (ok)
            out.emplace<Hmi::LongVar>(v.value());
        break;
    }
    case CastTarget::Double: {
        Hmi::FloatVar v(0.0);
        ok = !Hmi::failed(v.convertFrom(sourceOf(operand)));
        if (ok)
            out.emplace<Hmi::FloatVar>(v.value());
        break;
    }
    case CastTarget::Date: {
        Hmi::TimeVar v;
        ok = !Hmi::failed(v.convertFrom(sourceOf(operand)));
        if (ok)
            out.emplace<Hmi::TimeVar>(v);
        break;
    }
    case CastTarget::Guid: {
        Hmi::UuidVar v;
        ok = !Hmi::failed(v.convertFrom(sourceOf(operand)));
        if (ok)
            out.emplace<Hmi::UuidVar>(v.value());
        break;
    }
    default:
        traceError(kMsgUnknownError);
        return QS_UNKNOWN_ERROR;
    }
    // The common end of all targets. Each one writes out only when ok is set, so a failure is
    // traced once here and returned with out still NULL.
    if (!ok) {
        traceError(kMsgBadCast);
        return QS_BAD_CAST;
    }
    return QS_OK;
}

} // namespace Hmi::QF
