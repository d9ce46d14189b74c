// Reference counting for test doubles. A double the test hands out and forgets
// derives from Counted<its interfaces...>, which starts at 0 and deletes the
// double on the Release that reaches 0; a double the test owns (on its stack or
// as a member) derives from Pinned<...>, which only counts, so that a test can
// see who still holds it. Both answer QueryInterface themselves, usually
// through serveOnly.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/component.h"
#include "host/values.h"

namespace qftest {

template <bool DeletesItself, class... Interfaces> class RefCounted : public Interfaces... {
public:
    RefCounted() = default;
    RefCounted(RefCounted const&) = delete;
    RefCounted& operator=(RefCounted const&) = delete;

    std::uint32_t AddRef() override { return ++m_refCount; }
    std::uint32_t Release() override {
        std::uint32_t const count = --m_refCount;
        if constexpr (DeletesItself) {
            if (count == 0) {
                delete this;
            }
        }
        return count;
    }
    std::uint32_t RefCount() const { return m_refCount.load(); }

private:
    std::atomic<std::uint32_t> m_refCount{0};
};

template <class... Interfaces> using Counted = RefCounted<true, Interfaces...>;
template <class... Interfaces> using Pinned = RefCounted<false, Interfaces...>;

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

} // namespace qftest
