// Identifiers and type numbers: UUID text reading, object identifiers in
// their plain and masked readings, data type numbers of every kind and the
// names of object types.
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "host/values.h"

using namespace Hmi;

// Each text is read into a value that is not null beforehand, so the test shows both what is read
// and what a refusal leaves behind.
TEST(ValuesIds, UuidTexts) {
    struct Case {
        char const* text;
        char const* expected; // null: refused
    };
    // Upper and lower case digits and a pair of braces are accepted, and the output is always
    // lower case without braces. The refused forms are an opening brace that is never closed, 36
    // characters with a dash missing after the eighth digit, the non-hex digit G, a text one digit
    // short, and the empty text.
    Case const cases[] = {
        {"6F9619FF-8B86-D011-B42D-00C04FC964FF", "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
        {"{6f9619ff-8b86-d011-b42d-00c04fc964ff}", "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
        {"00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
        {"{6F9619FF-8B86-D011-B42D-00C04FC964FF", nullptr},
        {"6F9619FF8B86-D011-B42D-00C04FC964FF0", nullptr},
        {"6F9619FF-8B86-D011-B42D-00C04FC964FG", nullptr},
        {"6F9619FF-8B86-D011-B42D-00C04FC964F", nullptr},
        {"", nullptr},
    };
    for (Case const& c : cases) {
        // A first byte of 1 differs from the null UUID and from each expected result, so a parser
        // that cleared or partly filled its target before refusing would be caught.
        Uuid u(std::array<std::uint8_t, 16>{1});
        bool const ok = u.fromString(c.text);
        EXPECT_EQ(ok, c.expected != nullptr) << c.text;
        if (ok)
            EXPECT_EQ(u.toString().view(), c.expected);
        else
            EXPECT_EQ(u, Uuid(std::array<std::uint8_t, 16>{1})) << "unchanged on refusal";
    }
    // A constructor cannot return false, so a refused text shows as a null value instead.
    EXPECT_TRUE(UuidVar("not a uuid").isNull());
    EXPECT_FALSE(UuidVar("6F9619FF-8B86-D011-B42D-00C04FC964FF").isNull());
    EXPECT_TRUE(Uuid().isNull());
    // The first bytes are 0x0f and 0x10, so the first byte alone decides, even though all later
    // bytes of the lower value are larger.
    Uuid low, high;
    ASSERT_TRUE(Uuid::parse("0fffffff-ffff-ffff-ffff-ffffffffffff", low));
    ASSERT_TRUE(Uuid::parse("10000000-0000-0000-0000-000000000000", high));
    EXPECT_LT(low, high); // byte order is text order
}

TEST(ValuesIds, IdentifierTextsPlainAndMasked) {
    // The row "0.4294967295" ties this marker to the largest 32-bit number: written out in digits,
    // it reads the same as an unset position. One more, 4294967296, no longer fits and is refused.
    constexpr std::uint32_t U = OsmarIdentifier::kUnset;
    struct Case {
        char const* text;
        bool ok;
        OsmarIdentifier plain, masked;
    };
    // Positions that are missing or written as * become 0 in the plain reading and kUnset in the
    // masked one. So "7.*.3" gives 7,0,3,0,0,0 plain and 7,U,3,U,U,U masked.
    Case const cases[] = {
        {"1.2.3.4.5.6", true, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {"1.2", true, {1, 2, 0, 0, 0, 0}, {1, 2, U, U, U, U}},
        {"*", true, {0, 0, 0, 0, 0, 0}, {U, U, U, U, U, U}},
        {"7.*.3", true, {7, 0, 3, 0, 0, 0}, {7, U, 3, U, U, U}},
        {"0.4294967295", true, {0, U, 0, 0, 0, 0}, {0, U, U, U, U, U}},
        {" 1.2 ", true, {1, 2, 0, 0, 0, 0}, {1, 2, U, U, U, U}},
        {"1.2.3.4.5.6.7", false, {}, {}},
        {"4294967296", false, {}, {}},
        {"1..2", false, {}, {}},
        {"1.", false, {}, {}},
        {".1", false, {}, {}},
        {"-1", false, {}, {}},
        {"a", false, {}, {}},
        {"", false, {}, {}},
    };
    // Nine is neither 0 nor kUnset, the two fillers, so a refused text that still wrote some
    // positions would show.
    OsmarIdentifier const start(9, 9, 9, 9, 9, 9);
    for (Case const& c : cases) {
        OsmarIdentifier plain = start, masked = start;
        EXPECT_EQ(plain.fromString(c.text), c.ok) << c.text;
        EXPECT_EQ(masked.fromString(c.text, true), c.ok) << c.text;
        EXPECT_EQ(plain, c.ok ? c.plain : start) << c.text;
        EXPECT_EQ(masked, c.ok ? c.masked : start) << c.text;
    }
    // Writing gives all six positions, with trailing unset ones as stars rather than cut off.
    EXPECT_EQ(OsmarIdentifier(1, 2, 3, U, U, U).toString().view(), "1.2.3.*.*.*");
}

TEST(ValuesIds, DataTypeNumbersOfEveryKind) {
    struct Case {
        VariableType type;
        VariableType fixedTag; // the tag the evaluation relies on; 0: free choice
        std::uint32_t number;
        char const* name;
    };
    // Where a tag is fixed and the number is not 0, the number is the tag divided by 0x10000:
    // 0x1A0000 gives 26. AnyTypeVar has a fixed tag too, but maps to 0.
    Case const cases[] = {
        {BitVar::kType, 0x10000, 1, "BOOL"},
        {UShortVar::kType, 0, 7, "UINT"},
        {UIntegerVar::kType, 0, 8, "UDINT"},
        {LongVar::kType, 0x50000, 5, "LINT"},
        {ULongVar::kType, 0, 9, "ULINT"},
        {RealVar::kType, 0xA0000, 10, "REAL"},
        {FloatVar::kType, 0xB0000, 11, "LREAL"},
        {TimeVar::kType, 0xD0000, 13, "DATETIME"},
        {TextVar::kType, 0xE0000, 14, "STRING"},
        {CharVar::kType, 0xF0000, 15, "CHAR"},
        {LangTextVar::kType, 0x100000, 16, "LSTRING"},
        {UuidVar::kType, 0x160000, 22, "UUID"},
        {OsmarIdentifierVar::kType, 0x1A0000, 26, "REF"},
        {RecVar::kType, 0x1E0000, 30, "STRUCT"},
        {AnyTypeVar::kType, 0x810000, 0, "NONE"},
        {DynVar::kType, 0, 0, "NONE"},
        {MappingVar::kType, 0, 0, "NONE"},
        {0x123u, 0x123u, 0, "NONE"},
    };
    for (Case const& c : cases) {
        if (c.fixedTag != 0) {
            EXPECT_EQ(c.type, c.fixedTag) << std::hex << c.type;
        }
        // Tags of real kinds keep their low 16 bits clear. 0x123 stands for an unknown tag and is
        // left out of this check.
        if (c.type != 0x123u) {
            EXPECT_EQ(c.type % 0x10000u, 0u) << std::hex << c.type;
        }
        EXPECT_EQ(DataTypes::fromVariableType(c.type), c.number) << std::hex << c.type;
        EXPECT_EQ(DataTypes::name(c.number), c.name);
        // Several kinds share number 0, so it cannot be turned back into one tag. Only the other
        // numbers are checked in both directions and through the factory.
        if (c.number != 0) {
            EXPECT_EQ(DataTypes::toVariableType(c.number), c.type);
            // The factory hands over a raw pointer, which the test must own and delete.
            std::unique_ptr<Variable> made(Variable::create(c.type));
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(made->type(), c.type);
        }
    }
    // Every tag is distinct, so that tags alone tell the kinds apart.
    std::set<VariableType> tags;
    for (Case const& c : cases)
        EXPECT_TRUE(tags.insert(c.type).second) << std::hex << c.type;

    EXPECT_EQ(HmiObjectType::toString(11).view(), "LREAL");
    EXPECT_EQ(HmiObjectType::toString(0).view(), "NONE");
    // 25 has a name although no kind in the table above maps to it. 23 has none and comes out as
    // its decimal digits, and 4000000000 checks that those digits are unsigned.
    EXPECT_EQ(HmiObjectType::toString(25).view(), "DPIDENT");
    EXPECT_EQ(HmiObjectType::toString(23).view(), "23");
    EXPECT_EQ(HmiObjectType::toString(4000000000u).view(), "4000000000");
}
