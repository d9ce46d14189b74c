// The in-memory registry: references per instance in configuration order,
// snapshot lists and the interface rules.
#include <gtest/gtest.h>

#include "host/registry.h"
#include "host/values.h"

namespace {

using Hmi::CHmiQIPtr;
using Hmi::IHmiReferenceList;
using Hmi::TextVar;
using Hmi::UuidVar;

// Drives the in-memory registry through its interface: references are added under an instance name
// and come back as a counted list. The helper read copies such a list into plain rows of strings,
// which stay usable after the list is released. With it the tests check the order and the
// separation by instance, that a list already handed out does not follow later changes, and the
// codes returned for null outputs and interfaces that are not offered.
struct Row {
    std::string classId, interfaceId, name;
};

// Walks the list from Begin to End and checks that GetCount agrees with the number of steps.
// Without a list it returns no rows, so the caller's size check fails instead of a null pointer
// being used.
std::vector<Row> read(Hmi::IHmiRegistry& registry, char const* instance) {
    CHmiQIPtr<IHmiReferenceList> list;
    EXPECT_EQ(registry.GetReferences(TextVar(instance), &list), 0u);
    std::vector<Row> rows;
    if (!list) {
        return rows;
    }
    auto const end = list->End();
    for (auto it = list->Begin(); !it.IsEqual(end); it.Next()) {
        Hmi::IHmiReference const* ref = it.Current();
        rows.push_back({ref->GetClassId().toString().c_str(),
                        ref->GetInterfaceId().toString().c_str(), ref->GetComponentName().c_str()});
    }
    EXPECT_EQ(list->GetCount(), rows.size());
    return rows;
}

UuidVar const kClassA{"11111111-2222-3333-4444-555555555555"};
// Written in upper case here, while toString gives lower case, as the first test checks.
UuidVar const kClassB{"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"};
UuidVar const kIface{"3F56F614-6A34-4AB7-B4A3-91621037C394"};

TEST(RegistryTest, ReferencesComeBackInConfigurationOrderPerInstance) {
    auto registry = Hmi::MakeHmiRegistry();
    registry->AddReference(TextVar("Cache"), kClassB, kIface, TextVar("Second"));
    registry->AddReference(TextVar("Other"), kClassA, kIface, TextVar("Elsewhere"));
    registry->AddReference(TextVar("Cache"), kClassA, kIface, TextVar("Third"));

    // The entry for Other was added between the two for Cache, so this shows the filtering as well
    // as the order. Second carries the greater class id, so a list sorted by class would come back
    // the other way round.
    auto const rows = read(*registry, "Cache");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "Second");
    EXPECT_EQ(rows[0].classId, "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
    EXPECT_EQ(rows[0].interfaceId, "3f56f614-6a34-4ab7-b4a3-91621037c394");
    EXPECT_EQ(rows[1].name, "Third");
    EXPECT_EQ(rows[1].classId, "11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(read(*registry, "Other").size(), 1u);

    // Names are told apart exactly; an unknown instance has an empty list.
    EXPECT_TRUE(read(*registry, "cache").empty());
    EXPECT_TRUE(read(*registry, "").empty());
}

TEST(RegistryTest, HandedOutListsAreSnapshots) {
    auto registry = Hmi::MakeHmiRegistry();
    registry->AddReference(TextVar("Cache"), kClassA, kIface, TextVar("First"));
    CHmiQIPtr<IHmiReferenceList> before;
    ASSERT_EQ(registry->GetReferences(TextVar("Cache"), &before), 0u);
    registry->AddReference(TextVar("Cache"), kClassB, kIface, TextVar("Later"));
    // Cache now has two references, but the list fetched earlier still counts one, and clearing
    // the instance does not empty it either.
    EXPECT_EQ(before->GetCount(), 1u);
    EXPECT_EQ(read(*registry, "Cache").size(), 2u);
    registry->ClearReferences(TextVar("Cache"));
    EXPECT_TRUE(read(*registry, "Cache").empty());
    EXPECT_EQ(before->GetCount(), 1u);

    // An iterator keeps its list alive after the last reference is gone.
    auto it = before->Begin();
    before.Reset();
    EXPECT_STREQ(it.Current()->GetComponentName().c_str(), "First");
}

TEST(RegistryTest, InterfaceRules) {
    auto registry = Hmi::MakeHmiRegistry();
    EXPECT_EQ(registry->GetReferences(TextVar("Cache"), nullptr), 0x80000006u);
    EXPECT_EQ(registry->QueryInterface(Hmi::IID_IHmiRegistry, nullptr), 0x80000006u);
    CHmiQIPtr<Hmi::IHmiRegistry> asRegistry(registry, Hmi::IID_IHmiRegistry);
    CHmiQIPtr<Hmi::IHmiUnknown> asUnknown(registry, Hmi::IID_IHmiUnknown);
    EXPECT_EQ(asRegistry.get(), registry.get());
    EXPECT_EQ(asUnknown.get(), static_cast<Hmi::IHmiUnknown*>(registry.get()));
    // Starts as a non-null pointer, so the null below proves that a refused query clears the
    // output.
    void* out = &out;
    EXPECT_EQ(registry->QueryInterface(Hmi::IID_ITraceable, &out), 0x80000009u);
    EXPECT_EQ(out, nullptr);
}

} // namespace
