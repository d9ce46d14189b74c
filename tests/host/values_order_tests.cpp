// Order and equality of values: one strict weak order over all kinds (tag
// first, payload second), NaN placement, and key lookups in maps, whose
// hash index must agree with equality.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/values.h"

using namespace Hmi;

namespace {

// Returns the base type so that values of different kinds can sit in one vector or one table row.
template <class T, class... A> std::unique_ptr<Variable> v(A&&... a) {
    return std::make_unique<T>(std::forward<A>(a)...);
}

DynVar list(std::initializer_list<std::int64_t> items) {
    DynVar d;
    for (auto i : items)
        d.append(LongVar(i));
    return d;
}

} // namespace

TEST(ValuesOrder, AscendingSequenceAcrossKindsIsStrictlyOrdered) {
    double const inf = std::numeric_limits<double>::infinity();
    std::vector<std::unique_ptr<Variable>> seq;
    // In the expected order: kinds by tag, each kind by payload.
    seq.push_back(v<BitVar>(false));
    seq.push_back(v<BitVar>(true));
    // The smallest integer catches a comparison done by subtraction, which would overflow against
    // 3.
    seq.push_back(v<LongVar>(std::numeric_limits<std::int64_t>::min()));
    seq.push_back(v<LongVar>(-1));
    seq.push_back(v<LongVar>(3));
    // A payload of 1 comes after the 3 above because the tag decides before any payload is looked
    // at.
    seq.push_back(v<UShortVar>(1));
    seq.push_back(v<UIntegerVar>(0));
    seq.push_back(v<ULongVar>(1));
    seq.push_back(v<ULongVar>(~0ull)); // unsigned: above 1, not -1
    seq.push_back(v<RealVar>(2.0f));
    seq.push_back(v<FloatVar>(-inf));
    seq.push_back(v<FloatVar>(-1.5));
    seq.push_back(v<FloatVar>(2.0));
    seq.push_back(v<FloatVar>(inf));
    seq.push_back(v<FloatVar>(std::nan(""))); // NaN after every other float
    // Seconds come first and milliseconds only break ties: -1 s plus 999 ms is one millisecond
    // before zero.
    seq.push_back(v<TimeVar>(-1, 999));
    seq.push_back(v<TimeVar>(0, 0));
    seq.push_back(v<TimeVar>(0, 1));
    seq.push_back(v<TextVar>(""));
    seq.push_back(v<TextVar>("Z"));
    seq.push_back(v<TextVar>("a"));
    seq.push_back(v<TextVar>("ab"));
    seq.push_back(v<TextVar>("\xc3\xa9")); // bytes compare unsigned: above ASCII
    seq.push_back(v<CharVar>(U'a'));
    seq.push_back(v<UuidVar>("00000000-0000-0000-0000-000000000001"));
    seq.push_back(v<UuidVar>("ff000000-0000-0000-0000-000000000000"));
    seq.push_back(v<OsmarIdentifierVar>(OsmarIdentifier(1, 2, 3, 4, 5, 6)));
    seq.push_back(v<OsmarIdentifierVar>(OsmarIdentifier(1, 3, 0, 0, 0, 0)));
    // An empty holder comes before filled ones, and filled ones follow the order of what they
    // hold, so the integer precedes the text.
    seq.push_back(v<AnyTypeVar>());
    seq.push_back(v<AnyTypeVar>(LongVar(1)));
    seq.push_back(v<AnyTypeVar>(TextVar("a")));
    // Arrays compare element by element, and a prefix comes before its extension. {1, 3} precedes
    // {2} although it is longer, because the first differing element decides.
    seq.push_back(v<DynVar>(list({1})));
    seq.push_back(v<DynVar>(list({1, 2})));
    seq.push_back(v<DynVar>(list({1, 3})));
    seq.push_back(v<DynVar>(list({2})));

    // Every pair is tried in both directions and each value against itself. Checking neighbours
    // alone would miss an order that is not transitive.
    for (std::size_t i = 0; i < seq.size(); ++i) {
        for (std::size_t j = 0; j < seq.size(); ++j) {
            Variable const& a = *seq[i];
            Variable const& b = *seq[j];
            SCOPED_TRACE(a.toString().toStdString() + " vs " + b.toString().toStdString());
            EXPECT_EQ(a < b, i < j);
            EXPECT_EQ(a > b, i > j);
            // The result must be exactly -1, 0 or 1, not just a number with the right sign.
            EXPECT_EQ(a.compare(b), i < j ? -1 : (i > j ? 1 : 0));
            // The diagonal is left out because NaN is in the sequence and does not equal itself.
            if (i != j) {
                EXPECT_FALSE(a == b);
            }
        }
    }
}

TEST(ValuesOrder, EqualityIsByTagAndPayload) {
    struct Case {
        char const* what;
        std::unique_ptr<Variable> a, b;
        bool equal;
    };
    // Equality never converts between kinds: 1 as LongVar differs from 1 as ULongVar, as FloatVar
    // and inside a holder.
    Case const cases[] = {
        {"same integers", v<LongVar>(7), v<LongVar>(7), true},
        {"integer kinds differ", v<LongVar>(1), v<ULongVar>(1), false},
        {"integer and float", v<LongVar>(1), v<FloatVar>(1.0), false},
        {"signed zeros", v<FloatVar>(0.0), v<FloatVar>(-0.0), true},
        {"NaN never equals", v<FloatVar>(std::nan("")), v<FloatVar>(std::nan("")), false},
        {"texts are case-sensitive", v<TextVar>("abc"), v<TextVar>("ABC"), false},
        {"times differ in milliseconds", v<TimeVar>(5, 1), v<TimeVar>(5, 2), false},
        {"uuid from differently written texts",
         v<UuidVar>("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"),
         v<UuidVar>("6f9619ff-8b86-d011-b42d-00c04fc964ff"), true},
        {"holder and held value", v<AnyTypeVar>(LongVar(1)), v<LongVar>(1), false},
        {"empty holders", v<AnyTypeVar>(), v<AnyTypeVar>(), true},
        {"equal arrays", v<DynVar>(list({1, 2})), v<DynVar>(list({1, 2})), true},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(*c.a == *c.b, c.equal) << c.what;
        // Inequality must be the exact opposite in every row, so two NaNs are unequal here.
        EXPECT_EQ(*c.a != *c.b, !c.equal) << c.what;
    }
    // NaN is equivalent to NaN in the order although not equal.
    FloatVar const nan(std::nan(""));
    // An order that put NaN below itself would not be a strict weak order, and sorting or
    // searching with it would break.
    EXPECT_FALSE(nan < nan);
    EXPECT_EQ(nan.compare(FloatVar(std::nan(""))), 0);
}

TEST(ValuesOrder, MappingFindsKeysByValueEqualityAtAnySize) {
    // Small maps are scanned, large ones hashed; both must find the same.
    for (int size : {3, 40}) {
        SCOPED_TRACE(size);
        MappingVar map;
        for (int i = 0; i < size; ++i)
            map.setAt(TextVar("name" + std::to_string(i)), LongVar(i));
        map.setAt(LongVar(1), TextVar("integer key"));
        map.setAt(FloatVar(0.0), TextVar("zero"));
        // A null value still creates an entry, and setAt returns its index. The names and two
        // other keys come first, so this is 5 in the small map.
        std::uint32_t const noValue = map.setAt(TextVar("empty"), nullptr);

        for (int i = 0; i < size; ++i) {
            std::string const name = "name" + std::to_string(i);
            // Stops here on a missing key, since the next line dereferences the result.
            ASSERT_NE(map.getAt(TextVar(name)), nullptr) << name;
            EXPECT_TRUE(*map.getAt(TextVar(name)) == LongVar(i));
            EXPECT_EQ(map.indexOfName(name), std::uint32_t(i));
            // Pointers are compared, not values: both lookups must hand out the same stored
            // object.
            EXPECT_EQ(map.getByName(name), map.getAt(TextVar(name)));
        }
        EXPECT_EQ(map.getAt(TextVar("NAME0")), nullptr);
        // 0xFFFFFFFF is the index that means not found.
        EXPECT_EQ(map.indexOf(TextVar("absent")), 0xFFFFFFFFu);
        EXPECT_EQ(map.indexOfName("absent"), 0xFFFFFFFFu);
        // Keys of other kinds are other keys.
        EXPECT_TRUE(*map.getAt(LongVar(1)) == TextVar("integer key"));
        // The map uses the same equality as the values, so an unsigned 1 does not find the entry
        // stored under the signed 1.
        EXPECT_EQ(map.getAt(ULongVar(1)), nullptr);
        EXPECT_EQ(map.getAt(FloatVar(1.0)), nullptr);
        // -0.0 equals 0.0, so it must hash alike.
        ASSERT_NE(map.getAt(FloatVar(-0.0)), nullptr);
        // A key without a value is present but gives no value.
        EXPECT_EQ(map.indexOf(TextVar("empty")), noValue);
        EXPECT_EQ(map.getAt(TextVar("empty")), nullptr);

        // Replacing keeps the entry's place; removing keeps lookups right.
        std::uint32_t const count = map.getNumberOfItems();
        // The returned index is that of the existing entry, 1, and the count must not grow.
        EXPECT_EQ(map.setAt(TextVar("name1"), TextVar("new")), 1u);
        EXPECT_EQ(map.getNumberOfItems(), count);
        EXPECT_TRUE(*map.getValueAt(1) == TextVar("new"));
        // Removing entry 0 moves each later entry down by one: "name1" goes from 1 to 0 and
        // "empty" from noValue to noValue - 1. A hash index that kept the old positions would lead
        // to the wrong entries.
        ASSERT_TRUE(map.remove(TextVar("name0")));
        EXPECT_EQ(map.indexOfName("name1"), 0u);
        EXPECT_EQ(map.indexOfName("name0"), 0xFFFFFFFFu);
        EXPECT_EQ(map.indexOf(TextVar("empty")), noValue - 1);
        // Removing a key that is already gone reports false.
        EXPECT_FALSE(map.remove(TextVar("name0")));
    }
}

TEST(ValuesOrder, MappingCopiesAreDeepAndCompareEntryWise) {
    MappingVar a;
    for (int i = 0; i < 20; ++i)
        a.setAt(LongVar(i), TextVar(std::to_string(i)));
    MappingVar b(a);
    EXPECT_TRUE(a == b);
    // Changes only the copy. If the two maps shared values, the original would lose its "3" as
    // well.
    b.setAt(LongVar(3), TextVar("changed"));
    EXPECT_TRUE(*a.getAt(LongVar(3)) == TextVar("3"));
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a < b); // "3" < "changed" at the first differing entry

    MappingVar moved(std::move(b));
    EXPECT_TRUE(*moved.getAt(LongVar(19)) == TextVar("19"));
    // A map that was moved from must be empty and still usable. The lookup would fail if it kept a
    // hash index pointing at entries it no longer has.
    EXPECT_EQ(b.getNumberOfItems(), 0u);
    EXPECT_EQ(b.getAt(LongVar(19)), nullptr);
}
