// Reference counting for the test doubles of the data cache and query
// processor tests: a double derives from Counted<its interfaces...>, which
// starts at 0 and deletes the double on the Release that reaches 0, and
// answers QueryInterface itself, usually through serveOnly.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/component.h"
#include "host/values.h"

namespace cachetest {

template <class... Interfaces> class Counted : public Interfaces... {
public:
    Counted() = default;
    Counted(Counted const&) = delete;
    Counted& operator=(Counted const&) = delete;

    std::uint32_t AddRef() override { return ++m_refCount; }
    std::uint32_t Release() override {
        std::uint32_t const count = --m_refCount;
        if (count == 0) {
            delete this;
        }
        return count;
    }
    std::uint32_t RefCount() const { return m_refCount.load(); }

private:
    std::atomic<std::uint32_t> m_refCount{0};
};

// The QueryInterface of a double that serves IHmiUnknown and one interface
// id, both through view, and nothing else.
template <class View>
Hmi::Result serveOnly(View* view, Hmi::UuidVar const& served, Hmi::UuidVar const& id, void** out) {
    if (out == nullptr) {
        return Hmi::RESULT_NULL_POINTER;
    }
    if (id == Hmi::IID_IHmiUnknown || id == served) {
        *out = view;
        view->AddRef();
        return Hmi::RESULT_OK;
    }
    *out = nullptr;
    return Hmi::RESULT_NO_INTERFACE;
}

} // namespace cachetest
