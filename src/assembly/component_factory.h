// The class factory of one component class: checks the arguments, makes the
// component, hands out its first reference through QueryInterface and runs
// its OnCreate hook; a success raises the class's creation counter.
#pragma once

#include "host/component.h"
#include "host/registry.h"
#include "host/result.h"
#include "host/values.h"
#include "plugin_core/identity.h"

namespace Hmi::QF {

// 0x80000006 for a null out and 0x8020800f for a foreign class id, out
// untouched in both. A component that refuses IHmiUnknown is destroyed and out
// set to null. Otherwise out holds the component with one reference and the
// result is OnCreate's, also when it is a failure.
template <class Component, ComponentClass Class>
Hmi::Result createComponent(Hmi::Uuid const& classId, Hmi::CharString const& instanceName,
                            Hmi::CharString const& creatorName, Hmi::IHmiRegistry* registry,
                            Hmi::IHmiUnknown** out) noexcept {
    if (out == nullptr) {
        return Hmi::RESULT_NULL_POINTER;
    }
    if (!(classIdOf(Class).value() == classId)) {
        return Hmi::RESULT_CLASS_NOT_SERVED;
    }
    Component* component = nullptr;
    try {
        component = new Component(Hmi::TextVar(instanceName));
    } catch (...) {
        // Out of memory or a failing constructor: nothing was made.
        return Hmi::RESULT_FAIL;
    }
    void* first = nullptr;
    Hmi::Result qi = Hmi::RESULT_FAIL;
    try {
        qi = component->QueryInterface(Hmi::IID_IHmiUnknown, &first);
    } catch (...) {
        qi = Hmi::RESULT_FAIL;
    }
    if (Hmi::failed(qi)) {
        // No reference was handed out, so no Release will destroy it.
        delete component;
        *out = nullptr;
        return qi;
    }
    *out = static_cast<Hmi::IHmiUnknown*>(first);
    Hmi::Result result = Hmi::RESULT_FAIL;
    try {
        result = component->OnCreate(Hmi::TextVar(creatorName), registry);
    } catch (...) {
        // Reported like any failing OnCreate: out keeps the component.
        result = Hmi::RESULT_FAIL;
    }
    if (!Hmi::failed(result)) {
        countCreated(Class);
    }
    return result;
}

} // namespace Hmi::QF
