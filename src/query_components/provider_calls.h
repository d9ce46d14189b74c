// ProviderCalls and GuardedProvider: how the query engine tells a call that a
// value provider makes back into the same engine on the same thread. Such a
// call would wait for the engine's lock, which the outer call holds while it
// evaluates: it is refused instead of hanging.
//
// Every filter of the engine reaches its client's provider through a
// GuardedProvider, which marks the calling thread for the length of each
// provider call. An engine operation asks first whether its own thread is
// marked. While no provider call runs anywhere, that question costs one
// atomic load; marks take a free slot of a small lock-free table, and only
// when every slot is taken a mutex-guarded overflow list, whose lock is taken
// only while the list holds marks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "host/component.h"
#include "interfaces/value_provider.h"

namespace Hmi::QF {

class ProviderCalls {
public:
    // True when the calling thread is inside a provider call of this engine.
    // Inline for the usual case, no provider call running anywhere.
    bool currentThreadInside() const noexcept {
        return m_active.load(std::memory_order_acquire) != 0 && markedThreadIsSelf();
    }

    // Marks the calling thread for its lifetime.
    class Scope {
    public:
        explicit Scope(ProviderCalls& calls) noexcept;
        ~Scope();
        Scope(Scope const&) = delete;
        Scope& operator=(Scope const&) = delete;

    private:
        ProviderCalls& m_calls;
        std::int32_t m_slot; // -1: in the overflow list (or not marked at all)
        bool m_marked = true;
    };

private:
    static constexpr std::size_t kSlots = 32;

    // Whether one of the marks taken is the calling thread's.
    bool markedThreadIsSelf() const noexcept;

    std::atomic<std::uint32_t> m_active{0}; // marks taken, slots and overflow
    std::array<std::atomic<std::thread::id>, kSlots> m_slots{};
    mutable std::mutex m_overflowLock;
    std::vector<std::thread::id> m_overflow;       // guarded by m_overflowLock
    std::atomic<std::uint32_t> m_overflowCount{0}; // its length, read without the lock
};

// Forwards every call to the client's provider, marking the calling thread.
// One per filter, so that each filter holds its own reference on the
// provider it was made with.
class GuardedProvider final : public IValueProvider {
public:
    GuardedProvider(IValueProvider* target, ProviderCalls& calls) noexcept;
    ~GuardedProvider() override = default;

    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    Hmi::Result QueryInterface(Hmi::UuidVar const& id, void** out) override;

    Hmi::Result GetValue(Hmi::TextVar const& name, Hmi::TextVar const& alias,
                         Hmi::AnyTypeVar& value) override;
    Hmi::Result CallFunction(Hmi::TextVar const& functionName, Hmi::DynVar const& arguments,
                             Hmi::AnyTypeVar& result) override;
    Hmi::Result GetNextValues(Hmi::Variable const* request, Hmi::MappingVar& values,
                              Hmi::BitVar& more) override;

private:
    std::atomic<std::uint32_t> m_refCount{0};
    Hmi::CHmiQIPtr<IValueProvider> m_target;
    ProviderCalls& m_calls;
};

} // namespace Hmi::QF
