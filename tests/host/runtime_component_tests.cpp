// The component base and CHmiQIPtr: one count for all views, QueryInterface
// rules, activation around the hooks, and the reference holder's ownership.
#include <gtest/gtest.h>

#include "runtime_sample_component.h"

namespace {

using Hmi::CHmiQIPtr;
using Hmi::IHmiComponent;
using Hmi::IHmiUnknown;
using Hmi::ITraceable;
using runtime_test::ISample;
using runtime_test::SampleComponent;
using runtime_test::SampleRecord;

// Checks reference counts, interface lookup, activation and tracing on small components, mostly
// ones that makeSample creates. A SampleRecord given to a component notes destructions and what
// the hooks saw, and supplies the codes the hooks return. Each test declares its record first, so
// it outlives the holders whose release may still write to it. Many checks compare absolute
// counts, so an additional holder or query in a test shifts the numbers expected after it.
inline const Hmi::UuidVar IID_Foreign{"6C1E9A37-D2B4-4F08-9A65-13E7C5B9D024"};

// A new component held by its first reference, as a class factory hands it
// out.
CHmiQIPtr<IHmiUnknown> makeSample(SampleRecord* record, char const* name = "Sample1") {
    auto* component = new SampleComponent(Hmi::TextVar(name), record);
    EXPECT_EQ(component->RefCount(), 0u) << "a new object starts at count 0";
    CHmiQIPtr<IHmiUnknown> first;
    // This query takes the count from 0 to 1, and the holder owns that reference. Without it
    // nothing would own the new object.
    EXPECT_EQ(component->QueryInterface(Hmi::IID_IHmiUnknown, first.PutVoid()), 0u);
    return first;
}

TEST(ComponentTest, AllViewsShareOneCountAndTheLastReleaseDestroys) {
    SampleRecord record;
    // Detach takes the reference out of the temporary holder, which would otherwise release it at
    // the end of this statement and destroy the component. From here on the test balances the
    // references by hand.
    IHmiUnknown* unknown = makeSample(&record).Detach();
    ASSERT_NE(unknown, nullptr);

    void* raw = nullptr;
    ASSERT_EQ(unknown->QueryInterface(runtime_test::IID_ISample, &raw), 0u);
    auto* sample = static_cast<ISample*>(raw);
    ASSERT_EQ(unknown->QueryInterface(Hmi::IID_ITraceable, &raw), 0u);
    auto* traceable = static_cast<ITraceable*>(raw);
    EXPECT_EQ(sample->Value(), 42);

    // Three references, whichever view counts them.
    EXPECT_EQ(sample->AddRef(), 4u);
    EXPECT_EQ(traceable->Release(), 3u);
    EXPECT_EQ(unknown->Release(), 2u);
    EXPECT_EQ(traceable->Release(), 1u);
    EXPECT_EQ(record.destroyed, 0);
    EXPECT_EQ(sample->Release(), 0u);
    EXPECT_EQ(record.destroyed, 1);
}

TEST(ComponentTest, QueryInterfaceRules) {
    SampleRecord record;
    CHmiQIPtr<IHmiUnknown> unknown = makeSample(&record);
    auto* component = static_cast<IHmiComponent*>(unknown.get());

    EXPECT_EQ(unknown->QueryInterface(runtime_test::IID_ISample, nullptr), 0x80000006u);

    // A non-null start value makes it visible that the refused query overwrites the pointer.
    void* raw = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(unknown->QueryInterface(IID_Foreign, &raw), 0x80000009u);
    EXPECT_EQ(raw, nullptr) << "an unserved id stores null";
    // The holder accounts for one reference and this call for the second. A reference leaked by
    // the refused query would make it 3. The Release that follows restores the count.
    EXPECT_EQ(component->AddRef(), 2u) << "a refused QueryInterface adds no reference";
    component->Release();

    // IHmiUnknown asked of any view gives the same pointer; IHmiComponent
    // gives the component itself.
    CHmiQIPtr<ISample> sample(unknown, runtime_test::IID_ISample);
    CHmiQIPtr<ITraceable> traceable(sample, Hmi::IID_ITraceable);
    ASSERT_TRUE(sample && traceable);
    CHmiQIPtr<IHmiUnknown> fromSample(sample, Hmi::IID_IHmiUnknown);
    CHmiQIPtr<IHmiUnknown> fromTraceable(traceable, Hmi::IID_IHmiUnknown);
    CHmiQIPtr<IHmiComponent> asComponent(traceable, Hmi::IID_IHmiComponent);
    EXPECT_EQ(fromSample.get(), unknown.get());
    EXPECT_EQ(fromTraceable.get(), unknown.get());
    EXPECT_EQ(asComponent.get(), component);
    // Compared as plain addresses, two views of one object differ. Identity can therefore only be
    // tested by asking both for IHmiUnknown, as done above.
    EXPECT_NE(static_cast<void*>(sample.get()), static_cast<void*>(unknown.get()));

    // The base alone serves only IHmiUnknown and IHmiComponent.
    auto* base = new Hmi::ITaviComponent(Hmi::TextVar("Base"));
    CHmiQIPtr<IHmiUnknown> held(static_cast<IHmiUnknown*>(base));
    // This constructor has no way to return a code, so a refused query shows only as a null
    // holder.
    CHmiQIPtr<ITraceable> none(held, Hmi::IID_ITraceable);
    EXPECT_EQ(none.get(), nullptr);
    CHmiQIPtr<IHmiComponent> self(held, Hmi::IID_IHmiComponent);
    EXPECT_EQ(self.get(), static_cast<IHmiComponent*>(base));
}

TEST(ComponentTest, ActivateAndDeactivateRunTheHooks) {
    SampleRecord record;
    CHmiQIPtr<IHmiComponent> component(makeSample(&record), Hmi::IID_IHmiComponent);
    // This pointer is borrowed and adds no reference. It is valid only as long as the holder above
    // keeps the component alive.
    auto* base = static_cast<SampleComponent*>(component.get());
    CHmiQIPtr<IHmiUnknown> context = makeSample(nullptr, "Context");

    EXPECT_FALSE(base->IsActivated());
    EXPECT_EQ(component->Activate(context), 0u);
    EXPECT_EQ(record.activationContext, context.get());
    // The state changes only after OnActivate has returned, so the hook still sees the component
    // as not activated. Deactivate mirrors this: its hook still sees an activated component, and
    // the state is cleared afterwards, even when the hook returns a failure code.
    EXPECT_FALSE(record.activatedDuringOnActivate);
    EXPECT_TRUE(base->IsActivated());

    record.onDeactivateResult = 0x8000E006;
    EXPECT_EQ(component->Deactivate(), 0x8000E006u) << "Deactivate returns OnDeactivate's code";
    EXPECT_TRUE(record.activatedDuringOnDeactivate);
    EXPECT_FALSE(base->IsActivated());

    // A failed OnActivate leaves the component not activated; a positive
    // remark code still activates it.
    record.onActivateResult = 0x8000E010;
    EXPECT_EQ(component->Activate(nullptr), 0x8000E010u);
    EXPECT_FALSE(base->IsActivated());
    // Read as a signed 32-bit number, 0x8000E010 is negative and 0x1C9070 is positive. Both reach
    // the caller unchanged, but only the second lets the activation take effect.
    record.onActivateResult = 0x1C9070;
    EXPECT_EQ(component->Activate(nullptr), 0x1C9070u);
    EXPECT_TRUE(base->IsActivated());

    Hmi::TextVar name;
    EXPECT_EQ(component->GetInstanceName(name), 0u);
    EXPECT_STREQ(name.c_str(), "Sample1");
    EXPECT_FALSE(component->IsStatic());
}

TEST(ComponentTest, FinalDeletionDestroysTheGivenComponentAndIgnoresNull) {
    SampleRecord record;
    auto* component = new SampleComponent(Hmi::TextVar("X"), &record);
    component->FinalDelete(nullptr);
    EXPECT_EQ(record.destroyed, 0);
    // No reference was ever taken, so the count is still 0 and FinalDelete destroys the object
    // directly. The pointer is dangling afterwards.
    component->FinalDelete(component);
    EXPECT_EQ(record.destroyed, 1);
}

TEST(ComponentTest, HolderOwnership) {
    SampleRecord record;
    CHmiQIPtr<ISample> sample(makeSample(&record), runtime_test::IID_ISample);
    ASSERT_TRUE(sample);
    auto* base = static_cast<SampleComponent*>(sample.get());
    // The temporary holder from makeSample has already released its reference, which leaves only
    // the one owned by sample.
    EXPECT_EQ(base->RefCount(), 1u);

    {
        // The copy raises the count to 2, the move hands that reference on without changing it,
        // and the converted holder adds a third. Leaving the block releases two, because the
        // moved-from holder is empty.
        CHmiQIPtr<ISample> copy = sample;
        CHmiQIPtr<ISample> moved = std::move(copy);
        EXPECT_EQ(copy.get(), nullptr);
        EXPECT_EQ(base->RefCount(), 2u);
        CHmiQIPtr<IHmiUnknown> widened = moved; // the ISample view as IHmiUnknown
        EXPECT_EQ(base->RefCount(), 3u);
    }
    EXPECT_EQ(base->RefCount(), 1u);

    // Detach hands the reference out; Attach takes one over without AddRef.
    ISample* raw = sample.Detach();
    EXPECT_EQ(sample.get(), nullptr);
    EXPECT_EQ(base->RefCount(), 1u);
    CHmiQIPtr<ISample> attached;
    attached.Attach(raw);
    EXPECT_EQ(base->RefCount(), 1u);

    // Address-of for an out-parameter drops what the holder had; the holder
    // then owns what the callee stores.
    CHmiQIPtr<IHmiUnknown> slot = makeSample(&record, "Other");
    // The address operator is overloaded and has a side effect: using it on a holder in use gives
    // up its object. The result points at the holder's own pointer, so the query below stores
    // straight into slot.
    IHmiUnknown** out = &slot;
    EXPECT_EQ(record.destroyed, 1) << "operator& released the component named Other";
    EXPECT_EQ(*out, nullptr);
    EXPECT_EQ(attached->QueryInterface(Hmi::IID_IHmiUnknown, reinterpret_cast<void**>(out)), 0u);
    EXPECT_EQ(base->RefCount(), 2u);

    // Querying through a holder for an unserved id leaves it null.
    CHmiQIPtr<ITraceable> traceable;
    EXPECT_EQ(traceable.QueryFrom(slot, IID_Foreign), 0x80000009u);
    EXPECT_EQ(traceable.get(), nullptr);
    // A null source is reported with the same code as the null out pointer in QueryInterfaceRules.
    EXPECT_EQ(traceable.QueryFrom(nullptr, Hmi::IID_ITraceable), 0x80000006u);

    attached = nullptr;
    EXPECT_EQ(base->RefCount(), 1u);
    // After attached was cleared, slot holds the last reference. Resetting it destroys Sample1,
    // the second destruction after Other, and leaves base dangling.
    slot.Reset();
    EXPECT_EQ(record.destroyed, 2);
}

TEST(ComponentTest, ObjectsWriteThemselvesIntoAParameterStream) {
    SampleRecord record;
    CHmiQIPtr<IHmiUnknown> component = makeSample(&record, "Dumped");
    Hmi::TraceParameterStream stream(2);
    EXPECT_EQ(stream.getVerbosity(), 2u);
    stream.BeginItem();
    // Texts streamed between BeginItem and EndItem join into one item. The separating comma
    // appears only between items, and a named item is preceded by its name and an equals sign.
    stream << "Call to "
           << "Hmi::QF::Sample::Run";
    stream.EndItem();
    stream.BeginItem("object").writeObject(component).EndItem();
    stream.Item("value", Hmi::LongVar(7));
    stream.BeginItem("none").writeObject(nullptr).EndItem();
    EXPECT_EQ(stream.getMessage(),
              "Call to Hmi::QF::Sample::Run, object = {name = Dumped, value = 42}, value = 7, "
              "none = NULL");

    // Host texts are message parameters as they are.
    Hmi::TraceEngine engine;
    ASSERT_EQ(engine.create("Comp", "ComponentText"), 0u);
    // The name must be the one given to create above, and level 4 lets the message written at
    // level 4 through. The placeholders %1 and %2 take the parameters in list order.
    Hmi::TraceControl::configure("ComponentText", 4);
    Hmi::TraceCollector collector;
    Hmi::TextVar const instance("Cache1");
    engine.write(4, "Called OnCreate for instance %1 (%2)", {instance, Hmi::CharString("creator")});
    EXPECT_EQ(collector.texts(),
              std::vector<std::string>{"Called OnCreate for instance Cache1 (creator)"});
    // Later tests would otherwise inherit the level set for ComponentText.
    Hmi::TraceControl::resetConfiguration();

    // An object without ITraceable is written as its pointer value.
    auto* plain = new Hmi::ITaviComponent(Hmi::TextVar("Plain"));
    CHmiQIPtr<IHmiUnknown> held(static_cast<IHmiUnknown*>(plain));
    Hmi::TraceParameterStream pointerStream;
    pointerStream.writeObject(held);
    char expected[32];
    // The text that %p produces depends on the platform's C library, so the expected value is
    // formatted at run time instead of being written out.
    std::snprintf(expected, sizeof expected, "%p", static_cast<void*>(held.get()));
    EXPECT_EQ(pointerStream.getMessage(), expected);
}

} // namespace
