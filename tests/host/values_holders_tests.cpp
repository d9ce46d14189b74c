// Holders and containers: AnyTypeVar ownership (inline and on the heap),
// DynVar and RecVar copies and lookups, and the promise that scalars and
// short texts are held, copied and converted without touching the heap.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "host/values.h"
#include "qftest/counting_new.h"

using namespace Hmi;

TEST(ValuesHolders, ScalarsAndShortTextsNeedNoHeap) {
    long const n = allocationsOf([] {
        AnyTypeVar a;
        a.emplace<LongVar>(5);
        AnyTypeVar b(a);
        AnyTypeVar c(std::move(b));
        c = a;
        AnyTypeVar text(TextVar("short text"));
        AnyTypeVar textCopy(text);
        AnyTypeVar converted;
        EXPECT_EQ(a->convert(VT_FLOAT, converted), RESULT_OK);
        EXPECT_EQ(a->convert(VT_TEXT, converted), RESULT_OK);
        EXPECT_EQ(text->convert(VT_TEXT, converted), RESULT_OK);
        AnyTypeVar time;
        time.emplace<TimeVar>(1, 2);
        AnyTypeVar id(UuidVar("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
        AnyTypeVar cref(OsmarIdentifierVar(OsmarIdentifier(1, 2, 3, 4, 5, 6)));
        CharString s("twenty-three characters");
        // The copy is under test.
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
        CharString sCopy(s);
        EXPECT_EQ(sCopy.size(), 23u);
        EXPECT_TRUE(c == a);
        EXPECT_EQ(TextVar("abc").wildCompare("a*"), 1);
    });
    EXPECT_EQ(n, 0);

    // The counter does see heap use: a long text allocates.
    EXPECT_GT(allocationsOf([] { AnyTypeVar t(TextVar(std::string(100, 'x'))); }), 0);
}

TEST(ValuesHolders, AnyTypeVarOwnsExactlyOneValue) {
    // Inline (small) and heap (large) values behave alike.
    MappingVar large;
    large.setAt(TextVar("k"), LongVar(1));
    for (Variable const* value :
         {static_cast<Variable const*>(nullptr), static_cast<Variable const*>(&large)}) {
        AnyTypeVar a(value ? *value : static_cast<Variable const&>(LongVar(42)));
        Variable const& expected = value ? *value : static_cast<Variable const&>(LongVar(42));
        ASSERT_FALSE(a.isEmpty());
        EXPECT_TRUE(*a == expected);

        AnyTypeVar copy(a);
        EXPECT_TRUE(*copy == expected);
        EXPECT_NE(copy.get(), a.get()); // a copy of its own

        AnyTypeVar moved(std::move(copy));
        EXPECT_TRUE(copy.isEmpty());
        EXPECT_TRUE(*moved == expected);

        a = a; // self-assignment keeps the value
        EXPECT_TRUE(*a == expected);

        Variable* released = moved.release();
        EXPECT_TRUE(moved.isEmpty());
        ASSERT_NE(released, nullptr);
        EXPECT_TRUE(*released == expected);
        AnyTypeVar adopted(released); // takes ownership back
        EXPECT_EQ(adopted.get(), released);
    }

    AnyTypeVar empty;
    EXPECT_TRUE(empty.isNull());
    EXPECT_EQ(empty.heldType(), 0u);
    EXPECT_EQ(empty.getAs<LongVar>(), nullptr);
    AnyTypeVar full(LongVar(1));
    EXPECT_TRUE(empty < full);
    empty = full;
    EXPECT_TRUE(empty == full);
    full.reset();
    EXPECT_TRUE(full.isEmpty());
    EXPECT_FALSE(empty.isEmpty());
}

TEST(ValuesHolders, AssigningAPartOfTheHeldValue) {
    // The value to copy lives inside the value that the copy replaces.
    DynVar list;
    list.append(TextVar("first element, long enough to sit on the heap"));
    AnyTypeVar holder(list);
    holder.assign(*holder.getAs<DynVar>()->getAt(0));
    ASSERT_NE(holder.getAs<TextVar>(), nullptr);
    EXPECT_EQ(holder.getAs<TextVar>()->view(), "first element, long enough to sit on the heap");

    AnyTypeVar nested;
    nested.emplace<AnyTypeVar>(LongVar(3)); // a holder that holds a holder
    nested.assign(*nested.getAs<AnyTypeVar>()->get());
    ASSERT_NE(nested.getAs<LongVar>(), nullptr);
    EXPECT_EQ(nested.getAs<LongVar>()->value(), 3);
}

TEST(ValuesHolders, DynVarCopiesItsElements) {
    DynVar d;
    LongVar one(1);
    d.append(one);
    one.setValue(99); // the array holds its own copy
    d.append(TextVar("b"));
    d.insertAt(0, FloatVar(0.5));
    d.insertAt(100, BitVar(true)); // past the end: appended
    ASSERT_EQ(d.getArrayLength(), 4u);
    EXPECT_EQ(d.getNumberOfItems(), 4u);
    EXPECT_TRUE(*d.getAt(0) == FloatVar(0.5));
    EXPECT_TRUE(*d.getAt(1) == LongVar(1));
    EXPECT_TRUE(*d.getAt(3) == BitVar(true));
    EXPECT_EQ(d.getAt(4), nullptr);

    EXPECT_TRUE(d.isIn(TextVar("b")));
    EXPECT_TRUE(d.isIn(LongVar(1)));
    EXPECT_FALSE(d.isIn(FloatVar(1.0))); // equal number, other kind
    EXPECT_FALSE(d.isIn(LongVar(99)));

    DynVar copy(d);
    ASSERT_TRUE(copy.setAt(1, LongVar(2)));
    EXPECT_TRUE(*d.getAt(1) == LongVar(1));
    EXPECT_FALSE(copy.setAt(9, LongVar(2)));
    ASSERT_TRUE(copy.removeAt(0));
    EXPECT_TRUE(*copy.getAt(0) == LongVar(2));

    std::string joined;
    for (Variable const& item : d)
        joined += item.toString().toStdString() + ";";
    EXPECT_EQ(joined, "0.5;1;b;true;");

    d.appendOwned(new UIntegerVar(7));
    EXPECT_TRUE(*d.getAt(4) == UIntegerVar(7));
}

TEST(ValuesHolders, RecVarFields) {
    RecVar r;
    r.appendField(TextVar("name"));
    r.appendField(LongVar(3));
    EXPECT_EQ(r.getRecLength(), 2u);
    EXPECT_TRUE(*r.getAt(1) == LongVar(3));
    EXPECT_EQ(r.getAt(2), nullptr);
    RecVar copy(r);
    copy.setAt(0, TextVar("other"));
    EXPECT_TRUE(*r.getAt(0) == TextVar("name"));
    EXPECT_TRUE(r < copy);
    EXPECT_EQ(r.toString().view(), "(name, 3)");
}

TEST(ValuesHolders, LangTextPerLanguage) {
    LangTextVar v;
    v.value().setText(1033, "Hello");
    v.value().setText(1031, "Hallo");
    v.value().setText(1033, "Hi");
    EXPECT_EQ(v.getTextByGlobalId(1033).view(), "Hi");
    EXPECT_EQ(v.getTextByGlobalId(1031).view(), "Hallo");
    EXPECT_TRUE(v.getTextByGlobalId(1036).empty());
    LangTextVar other(v);
    EXPECT_TRUE(other == v);
    other.value().removeText(1031);
    EXPECT_FALSE(other == v);
    EXPECT_EQ(other.value().size(), 1u);
}

namespace {

// A value whose copy fails on request, to see what a failed copy leaves.
class FailingCopy final : public VariableOf<FailingCopy, 0x7F0000u> {
public:
    explicit FailingCopy(bool fail) noexcept : m_fail(fail) {}
    FailingCopy(FailingCopy const& o) : VariableOf(o), m_fail(o.m_fail) {
        if (m_fail)
            throw std::bad_alloc();
    }
    FailingCopy(FailingCopy&& o) noexcept : VariableOf(o), m_fail(o.m_fail) {}
    CharString toString() const override { return CharString("failing"); }
    std::size_t hash() const noexcept override { return 0; }

protected:
    bool equalsSameType(Variable const&) const override { return true; }
    int compareSameType(Variable const&) const override { return 0; }

private:
    bool m_fail;
};

} // namespace

TEST(ValuesHolders, FailedCopyLeavesTheHolderAsItWas) {
    // A map is too large for the holder's own buffer: it is held on the heap.
    MappingVar map;
    map.setAt(TextVar("k"), LongVar(1));
    AnyTypeVar holder(map);
    ASSERT_GT(sizeof(MappingVar), AnyTypeVar::kInlineSize);
    EXPECT_THROW(holder.assign(FailingCopy(true)), std::bad_alloc);
    ASSERT_EQ(holder.heldType(), VT_MAPPING);
    EXPECT_TRUE(*holder == map);

    AnyTypeVar inlineHolder(LongVar(4));
    EXPECT_THROW(inlineHolder.assign(FailingCopy(true)), std::bad_alloc);
    ASSERT_EQ(inlineHolder.heldType(), VT_LONG);
    EXPECT_EQ(inlineHolder.getAs<LongVar>()->value(), 4);
}
