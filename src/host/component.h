// The host's component model: reference-counted interfaces identified by
// UUIDs (IHmiUnknown, IHmiComponent, ITraceable), the component base class
// ITaviComponent with its create/activate/deactivate hooks, and CHmiQIPtr,
// the RAII holder of one interface reference.
//
// A component implements each further interface as a base class of the same
// object (a view). All views share the one atomic count of ITaviComponent: a
// component class overrides AddRef, Release and QueryInterface once, and the
// single final overrider serves every view, for example
//   std::uint32_t AddRef() override { return ITaviComponent::AddRef(); }
// and answers QueryInterface with queryViews and the list of its views.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>

#include "host/result.h"

namespace Hmi {

class UuidVar;
class TextVar;
class IHmiRegistry;
class TraceParameterStream;

// Root of every interface. AddRef and Release return the new count; the
// Release that reaches 0 deletes the object.
class IHmiUnknown {
public:
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;
    // A null out gives 0x80000006; a served id stores the view with one added
    // reference and gives 0; any other id stores null and gives 0x80000009.
    virtual Result QueryInterface(UuidVar const& id, void** out) = 0;
    virtual ~IHmiUnknown() = default;
};

// What the host drives on a component after creating it.
class IHmiComponent : public IHmiUnknown {
public:
    virtual Result Activate(IHmiUnknown* context) = 0;
    virtual Result Deactivate() = 0;
    virtual Result GetInstanceName(TextVar& out) = 0;
    virtual bool IsStatic() = 0;
};

// An object that can write a dump of itself into a trace message.
class ITraceable : public IHmiUnknown {
public:
    virtual void TraceOut(TraceParameterStream& stream) = 0;
};

// Interface ids of the host interfaces (defined in the host library).
extern const UuidVar IID_IHmiUnknown;
extern const UuidVar IID_IHmiComponent;
extern const UuidVar IID_ITraceable;

// Base of every component. Starts at count 0: the first reference comes from
// the QueryInterface that hands the component out.
class ITaviComponent : public IHmiComponent {
public:
    explicit ITaviComponent(TextVar const& instanceName);
    ITaviComponent(ITaviComponent const&) = delete;
    ITaviComponent& operator=(ITaviComponent const&) = delete;

    std::uint32_t AddRef() override;
    // The Release that reaches 0 destroys the component through FinalDelete.
    std::uint32_t Release() override;
    // Serves IHmiUnknown and IHmiComponent with the component itself.
    Result QueryInterface(UuidVar const& id, void** out) override;
    ~ITaviComponent() override;

    // Runs OnActivate with the context and returns its result; the component
    // counts as activated from then on unless OnActivate failed.
    Result Activate(IHmiUnknown* context) override;
    // Runs OnDeactivate and returns its result; the component is no longer
    // activated afterwards.
    Result Deactivate() override;
    Result GetInstanceName(TextVar& out) override;
    bool IsStatic() override;

    // Hooks for the derived component; each default does nothing and gives 0.
    virtual Result OnCreate(TextVar const& creatorName, IHmiRegistry* registry);
    virtual Result OnActivate(IHmiUnknown* context);
    virtual Result OnDeactivate();
    // Destroys the given component through its virtual destructor; null does
    // nothing.
    virtual void FinalDelete(ITaviComponent* component);

    // True between a successful Activate and the next Deactivate.
    bool IsActivated() const { return m_activated.load(std::memory_order_acquire); }
    // The instance name given at construction.
    TextVar const& InstanceName() const { return *m_instanceName; }
    // The current reference count (for diagnostics and tests).
    std::uint32_t RefCount() const { return m_refCount.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint32_t> m_refCount{0};
    std::atomic<bool> m_activated{false};
    std::unique_ptr<TextVar> m_instanceName;
};

// One interface that an object serves: its id and the object seen as that
// interface (the view QueryInterface stores).
class InterfaceView {
public:
    template <class Interface>
    InterfaceView(UuidVar const& id, Interface* view) noexcept
        : m_id(&id), m_view(view), m_counted(view) {}

    UuidVar const& id() const noexcept { return *m_id; }
    void* view() const noexcept { return m_view; }
    // The same view as the root interface, through which the reference is
    // added.
    IHmiUnknown* counted() const noexcept { return m_counted; }

private:
    UuidVar const* m_id;
    void* m_view;
    IHmiUnknown* m_counted;
};

// The QueryInterface of an object that serves the listed views: a null out
// gives 0x80000006; a served id stores its view with one added reference and
// gives 0; any other id stores null and gives 0x80000009. The first view is
// the object itself: it also answers IHmiUnknown, so that every view asked
// for IHmiUnknown gives the same pointer.
Result queryViews(UuidVar const& id, void** out,
                  std::initializer_list<InterfaceView> views) noexcept;

// Asks source for the interface id; the one place where the void** of
// QueryInterface is turned into a typed pointer.
template <class T> Result queryInterface(IHmiUnknown* source, UuidVar const& id, T** out) {
    if (out == nullptr) {
        return RESULT_NULL_POINTER;
    }
    *out = nullptr;
    if (source == nullptr) {
        return RESULT_NULL_POINTER;
    }
    void* raw = nullptr;
    Result const r = source->QueryInterface(id, &raw);
    *out = static_cast<T*>(raw);
    return r;
}

// Holds one reference to an interface and releases it when it goes away.
template <class T> class CHmiQIPtr {
public:
    CHmiQIPtr() noexcept = default;
    CHmiQIPtr(std::nullptr_t) noexcept {}
    // Takes its own reference to p.
    CHmiQIPtr(T* p) noexcept : m_p(p) {
        if (m_p != nullptr) {
            m_p->AddRef();
        }
    }
    CHmiQIPtr(CHmiQIPtr const& other) noexcept : CHmiQIPtr(other.m_p) {}
    CHmiQIPtr(CHmiQIPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    template <class U>
    requires std::is_convertible_v<U*, T*> CHmiQIPtr(CHmiQIPtr<U> const& other)
    noexcept : CHmiQIPtr(static_cast<T*>(other.get())) {}
    // Asks the object held by other for the interface id; stays null when the
    // object does not serve it (use QueryFrom to learn the code).
    template <class U> CHmiQIPtr(CHmiQIPtr<U> const& other, UuidVar const& id) noexcept {
        QueryFrom(other.get(), id);
    }
    CHmiQIPtr(IHmiUnknown* source, UuidVar const& id) noexcept { QueryFrom(source, id); }
    ~CHmiQIPtr() { Reset(); }

    CHmiQIPtr& operator=(CHmiQIPtr const& other) noexcept {
        CHmiQIPtr copy(other);
        Swap(copy);
        return *this;
    }
    CHmiQIPtr& operator=(CHmiQIPtr&& other) noexcept {
        CHmiQIPtr moved(std::move(other));
        Swap(moved);
        return *this;
    }
    CHmiQIPtr& operator=(T* p) noexcept {
        CHmiQIPtr copy(p);
        Swap(copy);
        return *this;
    }
    CHmiQIPtr& operator=(std::nullptr_t) noexcept {
        Reset();
        return *this;
    }

    // Replaces the held reference by the source's answer for id; returns the
    // QueryInterface code (0x80000006 for a null source).
    Result QueryFrom(IHmiUnknown* source, UuidVar const& id) noexcept {
        Reset();
        if (source == nullptr) {
            return RESULT_NULL_POINTER;
        }
        void* raw = nullptr;
        Result const r = source->QueryInterface(id, &raw);
        m_p = failed(r) ? nullptr : static_cast<T*>(raw);
        return r;
    }

    // Takes over a reference that the caller owns (no AddRef).
    void Attach(T* p) noexcept {
        Reset();
        m_p = p;
    }
    // Hands the held reference to the caller (no Release).
    T* Detach() noexcept { return std::exchange(m_p, nullptr); }
    void Reset() noexcept {
        if (T* p = std::exchange(m_p, nullptr)) {
            p->Release();
        }
    }
    void Swap(CHmiQIPtr& other) noexcept { std::swap(m_p, other.m_p); }

    // For out-parameters: drops the held reference and gives the slot, which
    // the callee fills with a reference that this holder then owns.
    T** operator&() noexcept {
        Reset();
        return &m_p;
    }
    // The same as a void** for QueryInterface.
    void** PutVoid() noexcept {
        Reset();
        return reinterpret_cast<void**>(&m_p);
    }

    T* get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    operator T*() const noexcept { return m_p; }

private:
    T* m_p = nullptr;
};

} // namespace Hmi
