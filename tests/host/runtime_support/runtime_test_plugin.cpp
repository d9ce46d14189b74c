// A tiny plug-in for the component runtime tests: exports Create, serving one
// class, and CanUnloadAssembly, which allows unloading only while none of its
// components is alive.
#include <atomic>

#include "runtime_sample_component.h"

namespace {

std::atomic<int> g_alive{0};

// Counts the plug-in's live components.
class PluginSample final : public runtime_test::SampleComponent {
public:
    explicit PluginSample(Hmi::TextVar const& name) : SampleComponent(name, nullptr) { ++g_alive; }
    ~PluginSample() override { --g_alive; }
};

} // namespace

extern "C" __attribute__((visibility("default"))) Hmi::Result
Create(Hmi::Uuid const& classId, Hmi::CharString const& instanceName,
       Hmi::CharString const& /*creatorName*/, Hmi::IHmiRegistry* /*registry*/,
       Hmi::IHmiUnknown** out) {
    if (out == nullptr) {
        return Hmi::RESULT_NULL_POINTER;
    }
    if (!(classId == runtime_test::CLSID_PluginSample.value())) {
        return Hmi::RESULT_CLASS_NOT_SERVED;
    }
    auto* component = new PluginSample(Hmi::TextVar(instanceName));
    return component->QueryInterface(Hmi::IID_IHmiUnknown, reinterpret_cast<void**>(out));
}

extern "C" __attribute__((visibility("default"))) std::int32_t CanUnloadAssembly() {
    return g_alive.load() == 0 ? 1 : 0;
}
