// Conversions between value kinds: one table drives convert, isConvertPossible
// and convertFrom, so the three can never disagree; plus truth values and
// text forms.
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "host/values.h"

using namespace Hmi;

namespace {

// Move-only, because the row owns its source through a unique_ptr. A vector of rows therefore
// can't be filled from a braced list, which would have to copy them.
struct ConversionCase {
    char const* what;
    std::unique_ptr<Variable> source;
    VariableType target;
    // An empty string here is still a success: '' to CHAR expects "", while nullopt expects the
    // conversion to fail.
    std::optional<std::string> expected; // text of the result; nullopt: refused
};

// Returns the base pointer whatever T is, so values of different kinds fit the same table column
// or case array.
template <class T, class... A> std::unique_ptr<Variable> v(A&&... a) {
    return std::make_unique<T>(std::forward<A>(a)...);
}

std::optional<std::string> none() {
    return std::nullopt;
}

std::vector<ConversionCase> conversionCases() {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    std::vector<ConversionCase> c;
    // Takes the source by value and moves it on, since a unique_ptr can't be copied. Rows keep the
    // order of the calls below.
    auto add = [&c](char const* what, std::unique_ptr<Variable> s, VariableType t,
                    std::optional<std::string> e) {
        c.push_back({what, std::move(s), t, std::move(e)});
    };
    // Integer kinds wrap as C does.
    add("-1 to ULONG wraps", v<LongVar>(-1), VT_ULONG, "18446744073709551615");
    // -1 modulo 65536 is 65535. The next row works the same way: 70000 - 65536 = 4464.
    add("-1 to USHORT wraps", v<LongVar>(-1), VT_USHORT, "65535");
    add("70000 to USHORT wraps", v<LongVar>(70000), VT_USHORT, "4464");
    add("ULONG max to LONG", v<ULongVar>(~0ull), VT_LONG, "-1");
    // 4000000000 is above the signed 32-bit maximum of 2147483647, so a detour through a 32-bit
    // signed integer would turn it negative.
    add("UINTEGER to LONG", v<UIntegerVar>(4000000000u), VT_LONG, "4000000000");
    // Floats to integers truncate toward zero and refuse what does not fit.
    add("2.9 to LONG", v<FloatVar>(2.9), VT_LONG, "2");
    add("-2.9 to LONG", v<FloatVar>(-2.9), VT_LONG, "-2");
    add("NaN to LONG", v<FloatVar>(nan), VT_LONG, none());
    add("inf to LONG", v<FloatVar>(inf), VT_LONG, none());
    // The largest LONG is 2^63 - 1, which a double can't hold; it rounds to 2^63. A range check
    // written as "d <= max" would let this value through, so the upper bound has to be exclusive.
    // The lower bound, -2^63, is exact and is accepted in the next row.
    add("2^63 to LONG", v<FloatVar>(9223372036854775808.0), VT_LONG, none());
    add("-2^63 to LONG", v<FloatVar>(-9223372036854775808.0), VT_LONG, "-9223372036854775808");
    add("1e19 to LONG", v<FloatVar>(1e19), VT_LONG, none());
    // Above 2^63 (about 9.22e18) but below 2^64 (about 1.84e19), so the same number that LONG
    // refuses fits here. A conversion that went through a signed 64-bit integer would fail this
    // row.
    add("1e19 to ULONG", v<FloatVar>(1e19), VT_ULONG, "10000000000000000000");
    add("-1.0 to ULONG", v<FloatVar>(-1.0), VT_ULONG, none());
    // Truncation comes before the range matters: -0.5 becomes 0 and fits, while -1.0 above stays
    // negative and is refused. Likewise 65535.9 fits a USHORT and 65536.0 does not.
    add("-0.5 to UINTEGER", v<FloatVar>(-0.5), VT_UINTEGER, "0");
    add("65535.9 to USHORT", v<FloatVar>(65535.9), VT_USHORT, "65535");
    add("65536.0 to USHORT", v<FloatVar>(65536.0), VT_USHORT, none());
    add("REAL NaN to ULONG", v<RealVar>(std::nanf("")), VT_ULONG, none());
    // Texts to integers: the whole text, trimmed, decimal, in range.
    add("' 42 ' to LONG", v<TextVar>(" 42 "), VT_LONG, "42");
    add("'+7' to LONG", v<TextVar>("+7"), VT_LONG, "7");
    add("'-9223372036854775808' to LONG", v<TextVar>("-9223372036854775808"), VT_LONG,
        "-9223372036854775808");
    // One past the largest LONG. The same digits with a minus sign are accepted above, so the
    // limit depends on the sign.
    add("'9223372036854775808' to LONG", v<TextVar>("9223372036854775808"), VT_LONG, none());
    add("'4 2' to LONG", v<TextVar>("4 2"), VT_LONG, none());
    add("'12abc' to LONG", v<TextVar>("12abc"), VT_LONG, none());
    add("'abc' to LONG", v<TextVar>("abc"), VT_LONG, none());
    add("'' to LONG", v<TextVar>(""), VT_LONG, none());
    add("'-' to LONG", v<TextVar>("-"), VT_LONG, none());
    add("'0x1F' to LONG", v<TextVar>("0x1F"), VT_LONG, none());
    add("'2.5' to LONG", v<TextVar>("2.5"), VT_LONG, none());
    // Unlike LongVar(-1), which wraps, a negative text is refused. "-0" passes in the next row
    // because its value is zero.
    add("'-1' to ULONG", v<TextVar>("-1"), VT_ULONG, none());
    add("'-0' to ULONG", v<TextVar>("-0"), VT_ULONG, "0");
    add("'18446744073709551616' to ULONG", v<TextVar>("18446744073709551616"), VT_ULONG, none());
    add("'65536' to USHORT", v<TextVar>("65536"), VT_USHORT, none());
    // Texts to floats: what strtod reads, as a whole.
    add("'2.5' to FLOAT", v<TextVar>("2.5"), VT_FLOAT, "2.5");
    add("' -1e-3 ' to FLOAT", v<TextVar>(" -1e-3 "), VT_FLOAT, "-0.001");
    // Hexadecimal is accepted for floats, giving 16, although '0x1F' to LONG is refused above.
    add("'0x10' to FLOAT", v<TextVar>("0x10"), VT_FLOAT, "16");
    add("'inf' to FLOAT", v<TextVar>("inf"), VT_FLOAT, "inf");
    // Overflow is refused even though the text "inf" is accepted, so an infinite result alone
    // can't serve as the sign of failure.
    add("'1e999' to FLOAT", v<TextVar>("1e999"), VT_FLOAT, none());
    add("'1,5' to FLOAT", v<TextVar>("1,5"), VT_FLOAT, none());
    add("'abc' to FLOAT", v<TextVar>("abc"), VT_FLOAT, none());
    add("'1e999' to REAL", v<TextVar>("1e999"), VT_REAL, none());
    add("'0.1' to REAL", v<TextVar>("0.1"), VT_REAL, "0.1");
    // Numbers between float kinds and to text.
    add("2^53+1 to FLOAT is the nearest double", v<LongVar>(9007199254740993LL), VT_FLOAT,
        "9007199254740992");
    // Integers and texts to REAL round once, straight to the nearest float.
    add("2^60+2^36+1 to REAL is the nearest float", v<LongVar>((1LL << 60) + (1LL << 36) + 1),
        VT_REAL, "1.1529216e+18");
    // Floats near 2^63 are 2^40 apart, so 2^63+2^39 is a midpoint and the extra 1 forces rounding
    // up. Going through double would first drop that 1, and the tie would then round to even, down
    // to 2^63, which prints as 9.223372e+18.
    add("2^63+2^39+1 to REAL is the nearest float", v<ULongVar>((1ULL << 63) + (1ULL << 39) + 1),
        VT_REAL, "9.223373e+18");
    // The midpoint is 1 + 2^-24. A double would lose the trailing digits and land exactly on it,
    // and the second rounding would then give 1 instead of 1.0000001.
    add("text just above a float midpoint to REAL", v<TextVar>("1.00000005960464477539062500001"),
        VT_REAL, "1.0000001");
    // Widening is exact, so the result shows the float's true value, not the double nearest to
    // 0.1.
    add("REAL 0.1 to FLOAT", v<RealVar>(0.1f), VT_FLOAT, "0.10000000149011612");
    add("1e300 to REAL", v<FloatVar>(1e300), VT_REAL, none());
    add("1e30 to TEXT", v<FloatVar>(1e30), VT_TEXT, "1e+30");
    add("0.1 to TEXT", v<FloatVar>(0.1), VT_TEXT, "0.1");
    add("3.0 to TEXT", v<FloatVar>(3.0), VT_TEXT, "3");
    add("-0.0 to TEXT", v<FloatVar>(-0.0), VT_TEXT, "-0");
    add("ULONG max to TEXT", v<ULongVar>(~0ull), VT_TEXT, "18446744073709551615");
    // Booleans.
    add("true to LONG", v<BitVar>(true), VT_LONG, "1");
    add("false to FLOAT", v<BitVar>(false), VT_FLOAT, "0");
    add("true to TEXT", v<BitVar>(true), VT_TEXT, "true");
    add("-5 to BIT", v<LongVar>(-5), VT_BIT, "true");
    add("0 to BIT", v<UShortVar>(0), VT_BIT, "false");
    add("0.0 to BIT", v<FloatVar>(0.0), VT_BIT, "false");
    add("0.3 to BIT", v<FloatVar>(0.3), VT_BIT, "true");
    add("'TRUE' to BIT", v<TextVar>("TRUE"), VT_BIT, "true");
    add("' False ' to BIT", v<TextVar>(" False "), VT_BIT, "false");
    add("'1' to BIT", v<TextVar>("1"), VT_BIT, "true");
    // Numbers other than zero convert to true, as -5 does above, but a text must be true, false, 0
    // or 1. isTrue() is looser: there the text '2.5' counts as true and 'abc' as false.
    add("'2' to BIT", v<TextVar>("2"), VT_BIT, none());
    add("'yes' to BIT", v<TextVar>("yes"), VT_BIT, none());
    // Times.
    add("time to LONG", v<TimeVar>(1577836800, 250), VT_LONG, "1577836800");
    // The second argument is milliseconds: 250 becomes .25 here and is dropped for LONG above.
    add("time to FLOAT", v<TimeVar>(1577836800, 250), VT_FLOAT, "1577836800.25");
    add("time to TEXT", v<TimeVar>(1577836800, 250), VT_TEXT, "2020-01-01T00:00:00.250Z");
    // One second would fit a ULONG, so the refusal depends on the kind, not on the number.
    add("time to ULONG", v<TimeVar>(1, 0), VT_ULONG, none());
    add("time to BIT", v<TimeVar>(1, 0), VT_BIT, none());
    add("LONG to TIME", v<LongVar>(5), VT_TIME, none());
    add("ISO text to TIME", v<TextVar>("2020-01-01T00:00:00.250Z"), VT_TIME,
        "2020-01-01T00:00:00.250Z");
    // The result is in UTC: 10:00 at +01:30 is 08:30Z.
    add("zoned text to TIME", v<TextVar>("2020-01-01T10:00:00+01:30"), VT_TIME,
        "2020-01-01T08:30:00.000Z");
    add("date text to TIME", v<TextVar>("2020/01.02"), VT_TIME, "2020-01-02T00:00:00.000Z");
    // Month 13 of 2020 becomes January 2021 in a plain date, whereas the full ISO form in the next
    // row is refused.
    add("date text month 13 carries", v<TextVar>("2020-13-01"), VT_TIME,
        "2021-01-01T00:00:00.000Z");
    add("ISO text month 13", v<TextVar>("2020-13-01T00:00:00Z"), VT_TIME, none());
    add("'garbage' to TIME", v<TextVar>("garbage"), VT_TIME, none());
    // Identifiers.
    add("braced upper text to UUID", v<TextVar>("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"), VT_UUID,
        "6f9619ff-8b86-d011-b42d-00c04fc964ff");
    add("short text to UUID", v<TextVar>("6F9619FF-8B86-D011-B42D"), VT_UUID, none());
    add("UUID to LONG", v<UuidVar>("6F9619FF-8B86-D011-B42D-00C04FC964FF"), VT_LONG, none());
    add("text to identifier marks unset parts", v<TextVar>("1.2.*"), VT_OSMAR_IDENTIFIER,
        "1.2.*.*.*.*");
    add("seven parts to identifier", v<TextVar>("1.2.3.4.5.6.7"), VT_OSMAR_IDENTIFIER, none());
    add("identifier to TEXT", v<OsmarIdentifierVar>(OsmarIdentifier(1, 2, 3, 4, 5, 6)), VT_TEXT,
        "1.2.3.4.5.6");
    // Characters are read as texts of one character.
    add("'é' to CHAR", v<TextVar>("\xc3\xa9"), VT_CHAR, "\xc3\xa9");
    add("'ab' to CHAR", v<TextVar>("ab"), VT_CHAR, none());
    add("'' to CHAR", v<TextVar>(""), VT_CHAR, "");
    add("CHAR '7' to LONG", v<CharVar>(U'7'), VT_LONG, "7");
    add("5 to CHAR", v<LongVar>(5), VT_CHAR, "5");
    // The number is turned into text first: 5 gives one character and fits, 12 gives two and does
    // not.
    add("12 to CHAR", v<LongVar>(12), VT_CHAR, none());
    // Holders and other kinds.
    add("held value converts", v<AnyTypeVar>(LongVar(5)), VT_TEXT, "5");
    add("empty holder", v<AnyTypeVar>(), VT_TEXT, none());
    add("array to TEXT", v<DynVar>(), VT_TEXT, none());
    add("multilingual text to TEXT", v<LangTextVar>(), VT_TEXT, none());
    add("text to unknown tag", v<TextVar>("1"), 0x123u, none());
    return c;
}

} // namespace

TEST(ValuesConversion, TableOfConversionsAndRefusals) {
    // The returned vector is a temporary that the range-for keeps alive until the loop ends, so
    // the references into its rows stay valid.
    for (ConversionCase const& c : conversionCases()) {
        SCOPED_TRACE(c.what);
        Variable const& src = *c.source;

        AnyTypeVar out;
        Result const r = src.convert(c.target, out);
        EXPECT_EQ(src.isConvertPossible(c.target), c.expected.has_value());
        if (!c.expected) {
            EXPECT_TRUE(failed(r));
        } else {
            // ASSERT rather than EXPECT, because out is dereferenced below. A failure here leaves
            // the whole test, so later rows don't run.
            ASSERT_EQ(r, RESULT_OK);
            ASSERT_NE(out.get(), nullptr);
            // Text alone can't tell kinds apart: LONG 5 and CHAR '5' both print as "5".
            EXPECT_EQ(out->type(), c.target);
            EXPECT_EQ(out->toString().toStdString(), *c.expected);
        }

        // convertFrom into a value of the target kind agrees, and a refusal
        // leaves the target as it was.
        std::unique_ptr<Variable> target(Variable::create(c.target));
        // Without a value of the target kind there is nothing to call convertFrom on; the checks
        // of convert above have already run for this row.
        if (!target)
            continue;
        // Cloned before the call, so that a refused conversion that had partly written to the
        // target would show as a difference.
        std::unique_ptr<Variable> before(target->clone());
        Result const r2 = target->convertFrom(src);
        if (!c.expected) {
            EXPECT_TRUE(failed(r2));
            EXPECT_TRUE(*target == *before) << target->toString().toStdString();
        } else {
            EXPECT_EQ(r2, RESULT_OK);
            EXPECT_EQ(target->toString().toStdString(), *c.expected);
        }
    }
}

// Source and output share one holder, so convert must finish reading the source before it stores
// the result; storing destroys the source.
TEST(ValuesConversion, ConvertMayReplaceTheHolderOfItsOwnSource) {
    // The evaluator converts a held operand into its own holder.
    AnyTypeVar held(TextVar("a long text that does not fit inline 12345"));
    ASSERT_EQ(held->convert(VT_CHAR, held), RESULT_CONVERSION_REFUSED);
    EXPECT_EQ(held.heldType(), VT_TEXT);

    AnyTypeVar number(TextVar("  123456  "));
    ASSERT_EQ(number->convert(VT_LONG, number), RESULT_OK);
    ASSERT_NE(number.getAs<LongVar>(), nullptr);
    EXPECT_EQ(number.getAs<LongVar>()->value(), 123456);
}

TEST(ValuesConversion, SameKindCopiesAndHoldersUnwrap) {
    DynVar list;
    list.append(LongVar(1));
    list.append(TextVar("x"));
    DynVar copy;
    ASSERT_EQ(copy.convertFrom(AnyTypeVar(list)), RESULT_OK);
    EXPECT_TRUE(copy == list);

    MappingVar map;
    EXPECT_TRUE(failed(map.convertFrom(list)));

    AnyTypeVar holder;
    // Both sides are holders here. The target must end up equal to a holder of 3.
    ASSERT_EQ(holder.convertFrom(AnyTypeVar(LongVar(3))), RESULT_OK);
    EXPECT_TRUE(holder == AnyTypeVar(LongVar(3)));
}

TEST(ValuesConversion, TruthOfValues) {
    struct Case {
        char const* what;
        std::unique_ptr<Variable> value;
        bool expected;
    };
    // A plain array can be initialized in place from these move-only cases, with no copies needed.
    Case const cases[] = {
        {"true", v<BitVar>(true), true},
        {"false", v<BitVar>(false), false},
        {"0", v<LongVar>(0), false},
        {"-2", v<LongVar>(-2), true},
        {"ULONG 1", v<ULongVar>(1), true},
        {"0.0", v<FloatVar>(0.0), false},
        {"0.25", v<FloatVar>(0.25), true},
        {"'true'", v<TextVar>("true"), true},
        {"' TRUE '", v<TextVar>(" TRUE "), true},
        {"'false'", v<TextVar>("false"), false},
        {"'0'", v<TextVar>("0"), false},
        {"'2.5'", v<TextVar>("2.5"), true},
        {"'0.0'", v<TextVar>("0.0"), false},
        {"'abc'", v<TextVar>("abc"), false},
        {"''", v<TextVar>(""), false},
        {"CHAR '1'", v<CharVar>(U'1'), true},
        {"time", v<TimeVar>(5, 0), false},
        {"uuid", v<UuidVar>("6F9619FF-8B86-D011-B42D-00C04FC964FF"), false},
        {"held true", v<AnyTypeVar>(BitVar(true)), true},
        {"empty holder", v<AnyTypeVar>(), false},
    };
    for (Case const& c : cases)
        EXPECT_EQ(c.value->isTrue(), c.expected) << c.what;
}

TEST(ValuesConversion, TextFormsOfEveryKind) {
    LangText lang;
    lang.setText(1033, "Hello");
    lang.setText(1031, "Hallo");
    DynVar list;
    list.append(LongVar(1));
    list.append(TextVar("a"));
    MappingVar map;
    map.setAt(TextVar("k"), LongVar(1));
    // A null value keeps its key and prints as NULL. The languages above are set as 1033, then
    // 1031, but print in ascending order.
    map.setAt(TextVar("n"), nullptr);

    struct Case {
        std::unique_ptr<Variable> value;
        char const* expected;
    };
    // A NaN prints without its sign while infinity keeps it. TimeVar(-1, 5) is one second before
    // the epoch plus 5 ms, hence 23:59:59.005.
    Case const cases[] = {
        {v<LongVar>(-5), "-5"},
        {v<BitVar>(false), "false"},
        {v<RealVar>(0.1f), "0.1"},
        {v<FloatVar>(1e-7), "1e-07"},
        {v<FloatVar>(-std::numeric_limits<double>::quiet_NaN()), "nan"},
        {v<FloatVar>(-std::numeric_limits<double>::infinity()), "-inf"},
        {v<TimeVar>(-1, 5), "1969-12-31T23:59:59.005Z"},
        {v<UuidVar>("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"),
         "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
        {v<OsmarIdentifierVar>(
             OsmarIdentifier(7, 0, OsmarIdentifier::kUnset, 1, OsmarIdentifier::kUnset, 2)),
         "7.0.*.1.*.2"},
        {v<CharVar>(U'\u20ac'), "\xe2\x82\xac"},
        {v<CharVar>(0), ""},
        {v<LangTextVar>(lang), "1031:Hallo; 1033:Hello"},
        {v<DynVar>(list), "[1, a]"},
        {v<MappingVar>(map), "{k: 1, n: NULL}"},
        {v<AnyTypeVar>(), "NULL"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(c.value->toString().toStdString(), c.expected);

    // The trace form is appended to what the item holds already.
    std::string item = "value=";
    TextVar("abc").traceParameterOut(item);
    LongVar(5).traceParameterOut(item);
    EXPECT_EQ(item, "value=abc5");
}

TEST(ValuesConversion, ShortestFloatFormReadsBack) {
    // Includes the extremes of double: 5e-324 is the smallest positive value and
    // 1.7976931348623157e308 the largest finite one.
    double const samples[] = {0.1,           1.0 / 3.0, 2.5e-300,
                              123456789.125, 5e-324,    1.7976931348623157e308};
    for (double d : samples) {
        AnyTypeVar back;
        ASSERT_EQ(TextVar(FloatVar(d).toString()).convert(VT_FLOAT, back), RESULT_OK);
        // Exact comparison is intended: the printed digits must identify the very same double, so
        // a tolerance would hide a lost digit.
        EXPECT_EQ(back.getAs<FloatVar>()->value(), d) << FloatVar(d).toString().c_str();
    }
}
