// The marks of threads inside provider calls, and the provider that sets them.
#include "query_components/provider_calls.h"

#include <algorithm>

#include "host/values.h"

namespace Hmi::QF {

// Reached only while some mark is taken, through currentThreadInside. Free slots hold a default
// id, which never equals a running thread's id, so they need no separate test.
bool ProviderCalls::markedThreadIsSelf() const noexcept {
    std::thread::id const self = std::this_thread::get_id();
    for (auto const& slot : m_slots) {
        if (slot.load(std::memory_order_acquire) == self) {
            return true;
        }
    }
    // A thread sees its own marks in program order: no overflow counted
    // means this thread has none there, whatever other threads do, so while
    // other threads are inside provider calls the list's lock stays untaken.
    if (m_overflowCount.load(std::memory_order_relaxed) == 0) {
        return false;
    }
    std::lock_guard const lock(m_overflowLock);
    return std::find(m_overflow.begin(), m_overflow.end(), self) != m_overflow.end();
}

ProviderCalls::Scope::Scope(ProviderCalls& calls) noexcept : m_calls(calls), m_slot(-1) {
    std::thread::id const self = std::this_thread::get_id();
    // Counted before the mark is placed, and taken back only after it is removed, so a thread that
    // holds a mark never reads zero in currentThreadInside and skips the search.
    m_calls.m_active.fetch_add(1, std::memory_order_acq_rel);
    for (std::size_t i = 0; i < kSlots; ++i) {
        // Set afresh on each turn, because a failed exchange overwrites it with the id found in
        // the slot. Nested scopes of one thread take a slot each: with slot 0 held by the outer
        // call, the inner one takes slot 1.
        std::thread::id free{};
        if (m_calls.m_slots[i].compare_exchange_strong(free, self, std::memory_order_acq_rel)) {
            m_slot = static_cast<std::int32_t>(i);
            return;
        }
    }
    // Locking and growing the list can both throw, and an exception leaving this noexcept
    // constructor would end the process.
    try {
        std::lock_guard const lock(m_calls.m_overflowLock);
        m_calls.m_overflow.push_back(self);
        m_calls.m_overflowCount.fetch_add(1, std::memory_order_relaxed);
    } catch (...) {
        // Out of memory: this call goes unmarked, as before the guard existed.
        m_marked = false;
        // The destructor returns early for an unmarked scope, so the count is given back here.
        m_calls.m_active.fetch_sub(1, std::memory_order_acq_rel);
    }
}

ProviderCalls::Scope::~Scope() {
    if (!m_marked) {
        return;
    }
    if (m_slot >= 0) {
        m_calls.m_slots[static_cast<std::size_t>(m_slot)].store(std::thread::id{},
                                                                std::memory_order_release);
    } else {
        std::lock_guard const lock(m_calls.m_overflowLock);
        // One thread may have several equal entries here from nested calls; each scope removes
        // just one, whichever comes first.
        auto const it = std::find(m_calls.m_overflow.begin(), m_calls.m_overflow.end(),
                                  std::this_thread::get_id());
        if (it != m_calls.m_overflow.end()) {
            m_calls.m_overflow.erase(it);
            m_calls.m_overflowCount.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    m_calls.m_active.fetch_sub(1, std::memory_order_acq_rel);
}

// The reference count starts at zero, so the creator must take the first reference. calls is kept
// by reference and must outlive this object.
GuardedProvider::GuardedProvider(IValueProvider* target, ProviderCalls& calls) noexcept
    : m_target(target), m_calls(calls) {}

std::uint32_t GuardedProvider::AddRef() {
    return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::uint32_t GuardedProvider::Release() {
    // fetch_sub gives the old count: 1 becomes left 0 and deletes. Acquire-release ordering makes
    // other threads' earlier work on the object visible before its destruction.
    std::uint32_t const left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        delete this;
    }
    return left;
}

Hmi::Result GuardedProvider::QueryInterface(Hmi::UuidVar const& id, void** out) {
    if (out == nullptr) {
        return Hmi::RESULT_NULL_POINTER;
    }
    if (id == Hmi::IID_IHmiUnknown) {
        *out = static_cast<IValueProvider*>(this);
        AddRef();
        return Hmi::RESULT_OK;
    }
    return m_target->QueryInterface(id, out); // what else the client's provider serves
}

Hmi::Result GuardedProvider::GetValue(Hmi::TextVar const& name, Hmi::TextVar const& alias,
                                      Hmi::AnyTypeVar& value) {
    // Must be a named object: a temporary would drop the mark before the forwarded call starts.
    ProviderCalls::Scope const marked(m_calls);
    return m_target->GetValue(name, alias, value);
}

Hmi::Result GuardedProvider::CallFunction(Hmi::TextVar const& functionName,
                                          Hmi::DynVar const& arguments, Hmi::AnyTypeVar& result) {
    ProviderCalls::Scope const marked(m_calls);
    return m_target->CallFunction(functionName, arguments, result);
}

Hmi::Result GuardedProvider::GetNextValues(Hmi::Variable const* request, Hmi::MappingVar& values,
                                           Hmi::BitVar& more) {
    ProviderCalls::Scope const marked(m_calls);
    return m_target->GetNextValues(request, values, more);
}

} // namespace Hmi::QF
