// The factory of one component class, run on a test component whose
// QueryInterface and OnCreate answer as each case wants: which result comes
// back, what out holds afterwards, whether the component survives and
// whether the class's creation counter moves.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "assembly/component_factory.h"
#include "host/registry.h"
#include "interfaces/ids.h"
#include "plugin_core/identity.h"

namespace {

namespace QF = Hmi::QF;

// What the next test component does, and what happened to the last one.
struct Script {
    Hmi::Result queryResult = 0; // 0: serve IHmiUnknown
    Hmi::Result onCreateResult = 0;
    bool onCreateThrows = false;
    // Both counters move in the component's constructor and destructor, so made minus destroyed is
    // the number still alive.
    int made = 0;
    int destroyed = 0;
    std::string instanceName;
    std::string creatorName;
    Hmi::IHmiRegistry* registry = nullptr;
};

// Shared by test and component because the factory constructs the component itself: instructions
// go in before the call, and the records can still be read after the component is destroyed.
Script script;

class ScriptedComponent final : public Hmi::ITaviComponent {
public:
    explicit ScriptedComponent(Hmi::TextVar const& instanceName) : ITaviComponent(instanceName) {
        ++script.made;
        script.instanceName = instanceName.c_str();
    }
    ~ScriptedComponent() override { ++script.destroyed; }

    // A scripted refusal applies to whichever id is asked for and clears out, as the Null case
    // expects; otherwise the base class answers, with its own reference counting.
    Hmi::Result QueryInterface(Hmi::UuidVar const& id, void** out) override {
        if (script.queryResult != 0) {
            *out = nullptr;
            return script.queryResult;
        }
        return ITaviComponent::QueryInterface(id, out);
    }
    Hmi::Result OnCreate(Hmi::TextVar const& creatorName, Hmi::IHmiRegistry* registry) override {
        // The arguments are recorded before the throw, so the throwing case can check them as
        // well.
        script.creatorName = creatorName.c_str();
        script.registry = registry;
        if (script.onCreateThrows) {
            throw std::runtime_error("OnCreate");
        }
        return script.onCreateResult;
    }
};

constexpr QF::ComponentClass kClass = QF::ComponentClass::QueryEngineComponent;

Hmi::Result create(Hmi::Uuid const& classId, Hmi::IHmiRegistry* registry, Hmi::IHmiUnknown** out) {
    return QF::createComponent<ScriptedComponent, kClass>(
        classId, Hmi::CharString("Made1"), Hmi::CharString("Creator1"), registry, out);
}

TEST(AssemblyFactoryTest, ResultOutAndCounterForEachWayCreationEnds) {
    enum class Out { Untouched, Null, Component };
    struct Case {
        char const* what;
        bool foreignClass;
        bool nullOut;
        Hmi::Result queryResult;
        Hmi::Result onCreateResult;
        bool onCreateThrows;
        Hmi::Result expected;
        Out out;
        bool counted;
    };
    // Bad arguments are refused before anything is made, and a null out wins over a foreign class
    // id. Of the codes from OnCreate, 0x001C9070 has the top bit clear and is counted as a
    // creation, while 0x8000E010 has it set: the component is still handed out, but the counter
    // stays. A throw is reported as RESULT_FAIL with the same outcome.
    Case const cases[] = {
        {"success", false, false, 0, 0, false, 0, Out::Component, true},
        {"success with a remark", false, false, 0, 0x001C9070u, false, 0x001C9070u, Out::Component,
         true},
        {"OnCreate fails", false, false, 0, 0x8000E010u, false, 0x8000E010u, Out::Component, false},
        {"OnCreate throws", false, false, 0, 0, true, Hmi::RESULT_FAIL, Out::Component, false},
        {"IHmiUnknown refused", false, false, Hmi::RESULT_NO_INTERFACE, 0, false,
         Hmi::RESULT_NO_INTERFACE, Out::Null, false},
        {"foreign class id", true, false, 0, 0, false, Hmi::RESULT_CLASS_NOT_SERVED, Out::Untouched,
         false},
        {"null out", false, true, 0, 0, false, Hmi::RESULT_NULL_POINTER, Out::Untouched, false},
        {"null out and foreign class id", true, true, 0, 0, false, Hmi::RESULT_NULL_POINTER,
         Out::Untouched, false},
    };
    Hmi::CHmiQIPtr<Hmi::HmiRegistry> registry = Hmi::MakeHmiRegistry();
    // Never dereferenced; being neither null nor a real component, it shows whether the factory
    // wrote to out.
    auto* const sentinel = reinterpret_cast<Hmi::IHmiUnknown*>(0x1234);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // The reset comes first because it would wipe the instructions; it also brings made and
        // destroyed back to 0, which the checks below count from.
        script = Script{};
        script.queryResult = c.queryResult;
        script.onCreateResult = c.onCreateResult;
        script.onCreateThrows = c.onCreateThrows;
        // The creation counter runs on across the cases, so the check compares the difference, not
        // the total.
        std::uint32_t const before = QF::createdCount(kClass);
        Hmi::Uuid const classId =
            c.foreignClass ? QF::CLSID_DataCache.value() : QF::CLSID_QueryEngineComponent.value();

        Hmi::IHmiUnknown* out = sentinel;
        // With nullOut the local out is not passed at all, so its check for the sentinel holds by
        // itself and the result and made == 0 carry the case.
        EXPECT_EQ(create(classId, registry.get(), c.nullOut ? nullptr : &out), c.expected);
        EXPECT_EQ(QF::createdCount(kClass), before + (c.counted ? 1u : 0u));
        switch (c.out) {
        case Out::Untouched:
            EXPECT_EQ(out, sentinel);
            EXPECT_EQ(script.made, 0) << "nothing is made for arguments that are refused";
            break;
        case Out::Null:
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(script.made, 1);
            EXPECT_EQ(script.destroyed, 1) << "the refused component is destroyed";
            EXPECT_TRUE(script.creatorName.empty()) << "OnCreate does not run";
            break;
        case Out::Component: {
            ASSERT_NE(out, nullptr);
            auto* const component =
                static_cast<ScriptedComponent*>(static_cast<Hmi::IHmiComponent*>(out));
            EXPECT_EQ(component->RefCount(), 1u) << "out holds exactly the first reference";
            EXPECT_EQ(script.instanceName, "Made1");
            EXPECT_EQ(script.creatorName, "Creator1");
            EXPECT_EQ(script.registry, registry.get());
            EXPECT_EQ(script.destroyed, 0);
            // out is a raw pointer, so the test gives the reference back by hand; component
            // dangles from here on.
            EXPECT_EQ(out->Release(), 0u);
            EXPECT_EQ(script.destroyed, 1);
            break;
        }
        }
    }
}

} // namespace
