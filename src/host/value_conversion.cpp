// Conversions between value kinds: convertFrom, convert and
// isConvertPossible share one table of rules, run against a sink that either
// stores the converted payload or only notes that it could.
//
// Rules: integer kinds wrap between themselves (two's complement); floats
// go to integers by truncation, refusing NaN, infinities and values out of
// range; booleans are 1 and 0, and a number is true iff not 0; texts must be
// a number (or boolean, time, UUID, identifier) as a whole after trimming
// blanks; times go to LongVar as whole seconds and to FloatVar with
// fraction. Everything else is refused.
#include <cerrno>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>
#include <type_traits>

#include "host/values.h"

namespace Hmi {

namespace {

bool isBlank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view t) noexcept {
    while (!t.empty() && isBlank(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && isBlank(t.back()))
        t.remove_suffix(1);
    return t;
}

// A decimal integer with optional sign, as a whole. negative tells the sign,
// magnitude the absolute value (up to 2^64 - 1).
bool parseDecimal(std::string_view t, bool& negative, std::uint64_t& magnitude) noexcept {
    t = trim(t);
    negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty())
        return false;
    std::uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9')
            return false;
        std::uint64_t const d = std::uint64_t(c - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            return false;
        v = v * 10 + d;
    }
    magnitude = v;
    return true;
}

template <class T> bool parseInteger(std::string_view t, T& out) noexcept {
    bool negative;
    std::uint64_t m;
    if (!parseDecimal(t, negative, m))
        return false;
    if constexpr (std::is_signed_v<T>) {
        std::uint64_t const limit = negative ? std::uint64_t(std::numeric_limits<T>::max()) + 1
                                             : std::uint64_t(std::numeric_limits<T>::max());
        if (m > limit)
            return false;
        out = negative ? T(0 - m) : T(m); // 0 - m wraps to the two's complement
    } else {
        if (negative && m != 0)
            return false;
        if (m > std::numeric_limits<T>::max())
            return false;
        out = T(m);
    }
    return true;
}

locale_t cLocale() noexcept {
    static locale_t const loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}

// What strtod accepts (in the C locale), as a whole; overflow is refused.
// F is double (strtod) or float (strtof, the same syntax, rounded once).
template <class F> bool parseFloating(std::string_view t, F& out) {
    t = trim(t);
    if (t.empty())
        return false;
    char small[64];
    std::string large;
    char const* s;
    if (t.size() < sizeof small) {
        t.copy(small, t.size());
        small[t.size()] = '\0';
        s = small;
    } else {
        large.assign(t);
        s = large.c_str();
    }
    char* end = nullptr;
    errno = 0;
    F v;
    if constexpr (std::is_same_v<F, float>)
        v = strtof_l(s, &end, cLocale());
    else
        v = strtod_l(s, &end, cLocale());
    if (end != s + t.size())
        return false;
    if (errno == ERANGE && std::isinf(v))
        return false;
    out = v;
    return true;
}

bool parseDouble(std::string_view t, double& out) {
    return parseFloating(t, out);
}

bool parseSingle(std::string_view t, float& out) {
    return parseFloating(t, out);
}

bool equalsIgnoringCase(std::string_view a, std::string_view lowerB) noexcept {
    if (a.size() != lowerB.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != lowerB[i])
            return false;
    }
    return true;
}

bool parseBool(std::string_view t, bool& out) noexcept {
    t = trim(t);
    if (equalsIgnoringCase(t, "true") || t == "1") {
        out = true;
        return true;
    }
    if (equalsIgnoringCase(t, "false") || t == "0") {
        out = false;
        return true;
    }
    return false;
}

bool isTextKind(VariableType t) noexcept {
    return t == VT_TEXT || t == VT_CHAR;
}

// The text of a text kind (TextVar or CharVar).
CharString textOf(Variable const& v) {
    if (auto const* t = v.as<TextVar>())
        return t->value();
    return v.toString();
}

bool isIntegerKind(VariableType t) noexcept {
    return t == VT_USHORT || t == VT_UINTEGER || t == VT_LONG || t == VT_ULONG;
}

// The bits of an integer kind, sign-extended for LongVar.
std::uint64_t integerBits(Variable const& v) noexcept {
    switch (v.type()) {
    case VT_USHORT:
        return static_cast<UShortVar const&>(v).value();
    case VT_UINTEGER:
        return static_cast<UIntegerVar const&>(v).value();
    case VT_LONG:
        return std::uint64_t(static_cast<LongVar const&>(v).value());
    default:
        return static_cast<ULongVar const&>(v).value();
    }
}

double floatOf(Variable const& v) noexcept {
    if (auto const* r = v.as<RealVar>())
        return r->value();
    return static_cast<FloatVar const&>(v).value();
}

template <class T> bool toInteger(Variable const& src, T& out) {
    VariableType const st = src.type();
    if (st == VT_BIT) {
        out = static_cast<BitVar const&>(src).value() ? 1 : 0;
        return true;
    }
    if (isIntegerKind(st)) {
        // Signed sources sign-extend; the cast then wraps as C does.
        out = static_cast<T>(integerBits(src));
        return true;
    }
    if (st == VT_REAL || st == VT_FLOAT) {
        double const d = floatOf(src);
        if (!std::isfinite(d))
            return false;
        double const t = std::trunc(d);
        // max + 1.0 is a power of two, exact in a double.
        double const lo = double(std::numeric_limits<T>::min());
        double const hiExclusive = double(std::numeric_limits<T>::max()) + 1.0;
        if (!(t >= lo && t < hiExclusive))
            return false;
        out = static_cast<T>(t);
        return true;
    }
    if (isTextKind(st))
        return parseInteger<T>(textOf(src).view(), out);
    if (st == VT_TIME && std::is_same_v<T, std::int64_t>) {
        out = static_cast<T>(static_cast<TimeVar const&>(src).seconds());
        return true;
    }
    return false;
}

bool toDouble(Variable const& src, double& out, bool allowTime) {
    VariableType const st = src.type();
    switch (st) {
    case VT_BIT:
        out = static_cast<BitVar const&>(src).value() ? 1.0 : 0.0;
        return true;
    case VT_USHORT:
    case VT_UINTEGER:
    case VT_ULONG:
        out = double(integerBits(src));
        return true;
    case VT_LONG:
        out = double(static_cast<LongVar const&>(src).value());
        return true;
    case VT_REAL:
    case VT_FLOAT:
        out = floatOf(src);
        return true;
    case VT_TEXT:
    case VT_CHAR:
        return parseDouble(textOf(src).view(), out);
    case VT_TIME:
        if (!allowTime)
            return false;
        out = static_cast<TimeVar const&>(src).value().toDouble();
        return true;
    default:
        return false;
    }
}

bool toBool(Variable const& src, bool& out) {
    VariableType const st = src.type();
    if (st == VT_BIT) {
        out = static_cast<BitVar const&>(src).value();
        return true;
    }
    if (isIntegerKind(st)) {
        out = integerBits(src) != 0;
        return true;
    }
    if (st == VT_REAL || st == VT_FLOAT) {
        out = floatOf(src) != 0.0;
        return true;
    }
    if (isTextKind(st))
        return parseBool(textOf(src).view(), out);
    return false;
}

bool toText(Variable const& src, CharString& out) {
    switch (src.type()) {
    case VT_BIT:
    case VT_USHORT:
    case VT_UINTEGER:
    case VT_LONG:
    case VT_ULONG:
    case VT_REAL:
    case VT_FLOAT:
    case VT_CHAR:
    case VT_TIME:
    case VT_UUID:
    case VT_OSMAR_IDENTIFIER:
        out = src.toString();
        return true;
    case VT_TEXT:
        out = static_cast<TextVar const&>(src).value();
        return true;
    default:
        return false;
    }
}

// A text of at most one character: its code point, 0 for the empty text, or
// 0xDC00 + byte for a single byte that is not valid UTF-8.
bool singleCharacter(CharString const& text, char32_t& out) {
    if (text.empty()) {
        out = 0;
        return true;
    }
    if (text.characterCount() != 1)
        return false;
    std::u16string const w = text.toStdWString();
    if (w.size() == 2)
        out = 0x10000 + ((char32_t(w[0]) - 0xD800) << 10) + (char32_t(w[1]) - 0xDC00);
    else
        out = w[0];
    return true;
}

// Sinks: where a converted payload goes.
struct DrySink {
    template <class T, class V> void put(V&&) noexcept {}
    void copy(Variable const&) noexcept {}
};

struct AssignSink {
    Variable& target;
    template <class T, class V> void put(V&& v) {
        static_cast<T&>(target).setValue(std::forward<V>(v));
    }
    void copy(Variable const& source);
};

struct EmplaceSink {
    AnyTypeVar& out;
    template <class T, class V> void put(V&& v) { out.emplace<T>(std::forward<V>(v)); }
    void copy(Variable const& source) { out.assign(source); }
};

template <class T> void copyAs(Variable& target, Variable const& source) {
    static_cast<T&>(target) = static_cast<T const&>(source);
}

void AssignSink::copy(Variable const& source) {
    switch (source.type()) {
    case VT_BIT:
        return copyAs<BitVar>(target, source);
    case VT_LONG:
        return copyAs<LongVar>(target, source);
    case VT_USHORT:
        return copyAs<UShortVar>(target, source);
    case VT_UINTEGER:
        return copyAs<UIntegerVar>(target, source);
    case VT_ULONG:
        return copyAs<ULongVar>(target, source);
    case VT_REAL:
        return copyAs<RealVar>(target, source);
    case VT_FLOAT:
        return copyAs<FloatVar>(target, source);
    case VT_TIME:
        return copyAs<TimeVar>(target, source);
    case VT_TEXT:
        return copyAs<TextVar>(target, source);
    case VT_CHAR:
        return copyAs<CharVar>(target, source);
    case VT_LANG_TEXT:
        return copyAs<LangTextVar>(target, source);
    case VT_UUID:
        return copyAs<UuidVar>(target, source);
    case VT_OSMAR_IDENTIFIER:
        return copyAs<OsmarIdentifierVar>(target, source);
    case VT_REC:
        return copyAs<RecVar>(target, source);
    case VT_ANY_TYPE:
        return copyAs<AnyTypeVar>(target, source);
    case VT_DYN:
        return copyAs<DynVar>(target, source);
    case VT_MAPPING:
        return copyAs<MappingVar>(target, source);
    default:
        return;
    }
}

template <class V, class Sink> bool integerTo(Variable const& src, Sink& sink) {
    typename V::ValueType v;
    if (!toInteger(src, v))
        return false;
    sink.template put<V>(v);
    return true;
}

template <class Sink> bool realTo(Variable const& src, Sink& sink) {
    // Integers and texts round once, straight to the nearest float: going
    // through a double first can round twice and miss it.
    float f;
    if (isIntegerKind(src.type())) {
        std::uint64_t const bits = integerBits(src);
        f = src.type() == VT_LONG ? static_cast<float>(std::int64_t(bits))
                                  : static_cast<float>(bits);
    } else if (isTextKind(src.type())) {
        if (!parseSingle(textOf(src).view(), f))
            return false;
    } else {
        double v;
        if (!toDouble(src, v, false))
            return false;
        if (std::isfinite(v) && std::fabs(v) > double(FLT_MAX))
            return false; // out of the single-precision range
        f = static_cast<float>(v);
    }
    sink.template put<RealVar>(f);
    return true;
}

// src is not an AnyTypeVar. True iff the conversion to target is made.
template <class Sink> bool convertCore(Variable const& src, VariableType target, Sink& sink) {
    if (src.type() == target) {
        sink.copy(src);
        return true;
    }
    switch (target) {
    case VT_BIT: {
        bool v;
        if (!toBool(src, v))
            return false;
        sink.template put<BitVar>(v);
        return true;
    }
    case VT_USHORT:
        return integerTo<UShortVar>(src, sink);
    case VT_UINTEGER:
        return integerTo<UIntegerVar>(src, sink);
    case VT_LONG:
        return integerTo<LongVar>(src, sink);
    case VT_ULONG:
        return integerTo<ULongVar>(src, sink);
    case VT_FLOAT: {
        double v;
        if (!toDouble(src, v, true))
            return false;
        sink.template put<FloatVar>(v);
        return true;
    }
    case VT_REAL:
        return realTo(src, sink);
    case VT_TEXT: {
        CharString v;
        if (!toText(src, v))
            return false;
        sink.template put<TextVar>(std::move(v));
        return true;
    }
    case VT_CHAR: {
        CharString text;
        char32_t c;
        if (!toText(src, text) || !singleCharacter(text, c))
            return false;
        sink.template put<CharVar>(c);
        return true;
    }
    case VT_TIME: {
        KerritTime t(0, 0);
        if (!isTextKind(src.type()) || !KerritTime::fromString(textOf(src).view(), t))
            return false;
        sink.template put<TimeVar>(t);
        return true;
    }
    case VT_UUID: {
        Uuid u;
        if (!isTextKind(src.type()) || !u.fromString(trim(textOf(src).view())))
            return false;
        sink.template put<UuidVar>(u);
        return true;
    }
    case VT_OSMAR_IDENTIFIER: {
        // Unset parts ("*" or not given) become 0xFFFFFFFF, so that an
        // identifier survives the round trip through its text.
        OsmarIdentifier id;
        if (!isTextKind(src.type()) || !id.fromString(textOf(src).view(), true))
            return false;
        sink.template put<OsmarIdentifierVar>(id);
        return true;
    }
    default:
        return false;
    }
}

} // namespace

Result Variable::convertFrom(Variable const& source) {
    if (&source == this)
        return RESULT_OK;
    // A holder converts from a holder by copy; any other kind from the value
    // that a holder holds.
    Variable const* src =
        m_type == VT_ANY_TYPE && source.type() == VT_ANY_TYPE ? &source : unwrapAny(&source);
    if (!src)
        return RESULT_CONVERSION_REFUSED;
    if (src == this)
        return RESULT_OK;
    // Every rule computes the payload completely before it stores it, so a
    // refusal leaves this value unchanged.
    AssignSink sink{*this};
    if (!convertCore(*src, m_type, sink))
        return RESULT_CONVERSION_REFUSED;
    return RESULT_OK;
}

Result Variable::convert(VariableType target, AnyTypeVar& out) const {
    Variable const* src = target == VT_ANY_TYPE && m_type == VT_ANY_TYPE ? this : unwrapAny(this);
    if (!src)
        return RESULT_CONVERSION_REFUSED;
    AnyTypeVar made; // out may hold this value: build aside first
    EmplaceSink sink{made};
    if (!convertCore(*src, target, sink))
        return RESULT_CONVERSION_REFUSED;
    out = std::move(made);
    return RESULT_OK;
}

bool Variable::isConvertPossible(VariableType target) const {
    Variable const* src = target == VT_ANY_TYPE && m_type == VT_ANY_TYPE ? this : unwrapAny(this);
    if (!src)
        return false;
    DrySink sink;
    return convertCore(*src, target, sink);
}

bool TextVar::isTrue() const {
    bool b;
    if (parseBool(m_value.view(), b))
        return b;
    double d;
    return parseDouble(m_value.view(), d) && d != 0.0;
}

bool CharVar::isTrue() const {
    CharString const text = toString();
    bool b;
    if (parseBool(text.view(), b))
        return b;
    double d;
    return parseDouble(text.view(), d) && d != 0.0;
}

} // namespace Hmi
