// TraceableObject: the reference count and QueryInterface shared by the data
// cache's plain objects (row, column header, result set). Each such object
// offers one interface of its own, which is also its IHmiUnknown view, and
// ITraceable for its dump. The count starts at 0: the first reference comes
// from the QueryInterface or holder that hands the object out, and the
// Release that reaches 0 deletes it.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/component.h"
#include "host/values.h"

namespace Hmi::QF {

template <class Interface, Hmi::UuidVar const& InterfaceId>
class TraceableObject : public Interface, public Hmi::ITraceable {
public:
    TraceableObject(TraceableObject const&) = delete;
    TraceableObject& operator=(TraceableObject const&) = delete;

    std::uint32_t AddRef() final { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }

    std::uint32_t Release() final {
        std::uint32_t const count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0) {
            delete this;
        }
        return count;
    }

    Hmi::Result QueryInterface(Hmi::UuidVar const& id, void** out) final {
        return Hmi::queryViews(id, out,
                               {{InterfaceId, static_cast<Interface*>(this)},
                                {Hmi::IID_ITraceable, static_cast<Hmi::ITraceable*>(this)}});
    }

protected:
    TraceableObject() = default;
    ~TraceableObject() override = default;

    // Adds a reference unless the count is 0 (the object is being destroyed).
    bool tryAddRef() noexcept {
        std::uint32_t count = m_refCount.load(std::memory_order_relaxed);
        while (count != 0) {
            if (m_refCount.compare_exchange_weak(count, count + 1, std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
                return true;
            }
        }
        return false;
    }
    std::uint32_t refCount() const noexcept { return m_refCount.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint32_t> m_refCount{0};
};

} // namespace Hmi::QF
