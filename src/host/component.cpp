// The component base: one atomic reference count for all views of a
// component, the QueryInterface of the base ids, and the activation state
// around the OnActivate and OnDeactivate hooks. Also the one QueryInterface
// that every object answers with from its list of views.
#include "host/component.h"

#include "host/values.h"

namespace Hmi {

const UuidVar IID_IHmiUnknown{"7C4E2A91-3B5D-4F68-9E17-0A2B6C8D4E01"};
const UuidVar IID_IHmiComponent{"5E1C2B7A-9D34-4F0B-8A61-3C7D2E9F4B10"};
const UuidVar IID_ITraceable{"A3F6D1C8-2B47-4E95-9C0A-7D18E4B6F253"};

ITaviComponent::ITaviComponent(TextVar const& instanceName)
    : m_instanceName(std::make_unique<TextVar>(instanceName)) {}

ITaviComponent::~ITaviComponent() = default;

std::uint32_t ITaviComponent::AddRef() {
    return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::uint32_t ITaviComponent::Release() {
    std::uint32_t const count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
        FinalDelete(this);
    }
    return count;
}

Result queryViews(UuidVar const& id, void** out,
                  std::initializer_list<InterfaceView> views) noexcept {
    if (out == nullptr) {
        return RESULT_NULL_POINTER;
    }
    InterfaceView const* served = nullptr;
    if (id == IID_IHmiUnknown && views.size() != 0) {
        served = views.begin();
    }
    for (auto it = views.begin(); served == nullptr && it != views.end(); ++it) {
        if (it->id() == id) {
            served = it;
        }
    }
    if (served == nullptr) {
        *out = nullptr;
        return RESULT_NO_INTERFACE;
    }
    served->counted()->AddRef();
    *out = served->view();
    return RESULT_OK;
}

Result ITaviComponent::QueryInterface(UuidVar const& id, void** out) {
    return queryViews(id, out, {{IID_IHmiComponent, static_cast<IHmiComponent*>(this)}});
}

Result ITaviComponent::Activate(IHmiUnknown* context) {
    Result const r = OnActivate(context);
    if (!failed(r)) {
        m_activated.store(true, std::memory_order_release);
    }
    return r;
}

Result ITaviComponent::Deactivate() {
    Result const r = OnDeactivate();
    m_activated.store(false, std::memory_order_release);
    return r;
}

Result ITaviComponent::GetInstanceName(TextVar& out) {
    // The copy may run out of memory; no exception leaves an interface.
    try {
        out = *m_instanceName;
    } catch (...) {
        return RESULT_FAIL;
    }
    return RESULT_OK;
}

bool ITaviComponent::IsStatic() {
    return false;
}

Result ITaviComponent::OnCreate(TextVar const& /*creatorName*/, IHmiRegistry* /*registry*/) {
    return RESULT_OK;
}

Result ITaviComponent::OnActivate(IHmiUnknown* /*context*/) {
    return RESULT_OK;
}

Result ITaviComponent::OnDeactivate() {
    return RESULT_OK;
}

void ITaviComponent::FinalDelete(ITaviComponent* component) {
    delete component;
}

} // namespace Hmi
