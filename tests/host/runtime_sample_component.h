// A small component for the host runtime tests: the component base plus two
// further views (ISample and ITraceable) on one reference count, hooks whose
// results the test chooses, and a record of what happened to it.
#pragma once

#include <atomic>
#include <string>

#include "host/component.h"
#include "host/registry.h"
#include "host/trace.h"
#include "host/values.h"

namespace runtime_test {

class ISample : public Hmi::IHmiUnknown {
public:
    virtual int Value() = 0;
};

inline const Hmi::UuidVar IID_ISample{"0B6F3E52-7C1D-4A98-B2E4-5D6A7F8091C3"};
inline const Hmi::UuidVar CLSID_Sample{"9E2D4C61-3F7A-4B85-A1C9-6E0B2D4F7A18"};
inline const Hmi::UuidVar CLSID_PluginSample{"2A7C9E14-6B3D-4F51-8E02-C4D6A8B0E279"};

// What a test wants the hooks to answer and what they saw.
struct SampleRecord {
    Hmi::Result onCreateResult = 0;
    Hmi::Result onActivateResult = 0;
    Hmi::Result onDeactivateResult = 0;
    std::string creatorName;
    Hmi::IHmiRegistry* registry = nullptr;
    Hmi::IHmiUnknown* activationContext = nullptr;
    bool activatedDuringOnActivate = false;
    bool activatedDuringOnDeactivate = false;
    int destroyed = 0;
};

class SampleComponent : public Hmi::ITaviComponent, public ISample, public Hmi::ITraceable {
public:
    SampleComponent(Hmi::TextVar const& instanceName, SampleRecord* record)
        : Hmi::ITaviComponent(instanceName), m_record(record) {}
    ~SampleComponent() override {
        if (m_record != nullptr) {
            ++m_record->destroyed;
        }
    }

    std::uint32_t AddRef() override { return Hmi::ITaviComponent::AddRef(); }
    std::uint32_t Release() override { return Hmi::ITaviComponent::Release(); }
    Hmi::Result QueryInterface(Hmi::UuidVar const& id, void** out) override {
        return Hmi::queryViews(id, out,
                               {{Hmi::IID_IHmiComponent, static_cast<Hmi::IHmiComponent*>(this)},
                                {IID_ISample, static_cast<ISample*>(this)},
                                {Hmi::IID_ITraceable, static_cast<Hmi::ITraceable*>(this)}});
    }

    int Value() override { return 42; }
    void TraceOut(Hmi::TraceParameterStream& stream) override {
        stream.Item("name", InstanceName().c_str());
        stream.Item("value", Value());
    }

    Hmi::Result OnCreate(Hmi::TextVar const& creatorName, Hmi::IHmiRegistry* registry) override {
        if (m_record == nullptr) {
            return 0;
        }
        m_record->creatorName = creatorName.c_str();
        m_record->registry = registry;
        return m_record->onCreateResult;
    }
    Hmi::Result OnActivate(Hmi::IHmiUnknown* context) override {
        if (m_record == nullptr) {
            return 0;
        }
        m_record->activationContext = context;
        m_record->activatedDuringOnActivate = IsActivated();
        return m_record->onActivateResult;
    }
    Hmi::Result OnDeactivate() override {
        if (m_record == nullptr) {
            return 0;
        }
        m_record->activatedDuringOnDeactivate = IsActivated();
        return m_record->onDeactivateResult;
    }

private:
    SampleRecord* m_record;
};

// The class factory steps of a component: a null out gives 0x80000006, a
// foreign class id 0x8020800f; otherwise the first reference comes from
// QueryInterface and the result is OnCreate's.
inline Hmi::Result createSample(Hmi::UuidVar const& served, Hmi::Uuid const& classId,
                                Hmi::CharString const& instanceName,
                                Hmi::CharString const& creatorName, Hmi::IHmiRegistry* registry,
                                Hmi::IHmiUnknown** out, SampleRecord* record) {
    if (out == nullptr) {
        return Hmi::RESULT_NULL_POINTER;
    }
    if (!(classId == served.value())) {
        return Hmi::RESULT_CLASS_NOT_SERVED;
    }
    auto* component = new SampleComponent(Hmi::TextVar(instanceName), record);
    Hmi::Result const r =
        component->QueryInterface(Hmi::IID_IHmiUnknown, reinterpret_cast<void**>(out));
    if (Hmi::failed(r)) {
        component->FinalDelete(component);
        *out = nullptr;
        return r;
    }
    return component->OnCreate(Hmi::TextVar(creatorName), registry);
}

} // namespace runtime_test
