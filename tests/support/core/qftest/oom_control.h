// The switch of the failing allocator (failing_new.h): which allocation of
// the calling thread is to fail, whether it did, and a pause for test code
// that must not take the failure meant for the system under test (a client's
// sink storing what it gets). Without failing_new.h in the program the switch
// is there but nothing reads it.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <functional>

namespace qftest::oom {

namespace detail {
inline thread_local long t_failAt = 0; // 0: disarmed
inline thread_local long t_seen = 0;
inline thread_local bool t_injected = false;

// Whether the allocation now being made must fail.
inline bool failNow() noexcept {
    if (t_failAt == 0) {
        return false;
    }
    if (++t_seen != t_failAt) {
        return false;
    }
    t_injected = true;
    return true;
}

inline void* allocate(std::size_t size, std::size_t align) noexcept {
    if (failNow()) {
        return nullptr;
    }
    if (align <= alignof(std::max_align_t)) {
        return std::malloc(size ? size : 1);
    }
    return std::aligned_alloc(align, (size + align - 1) / align * align);
}
} // namespace detail

// Allocations of the calling thread do not count while one lives.
class Pause {
public:
    Pause() noexcept : m_failAt(detail::t_failAt), m_seen(detail::t_seen) { detail::t_failAt = 0; }
    ~Pause() {
        detail::t_failAt = m_failAt;
        detail::t_seen = m_seen;
    }
    Pause(Pause const&) = delete;
    Pause& operator=(Pause const&) = delete;

private:
    long const m_failAt;
    long const m_seen;
};

// Arms the calling thread: its n-th allocation from now fails.
inline void arm(long n) noexcept {
    detail::t_seen = 0;
    detail::t_injected = false;
    detail::t_failAt = n;
}
// The allocation the calling thread is armed to fail (0: disarmed).
inline long armedAt() noexcept {
    return detail::t_failAt;
}
// Disarms the calling thread; true when the armed failure happened.
inline bool disarm() noexcept {
    detail::t_failAt = 0;
    return detail::t_injected;
}

// Runs setup (disarmed), then operation with the n-th allocation failing,
// then check (disarmed) with whether a failure was injected, for n = 1, 2, ...
// until an operation runs without one. Returns the number of allocation points
// failed; stops at limit (and returns -1) so that a runaway operation ends.
inline long sweepFailures(std::function<void()> const& setup,
                          std::function<void()> const& operation,
                          std::function<void(long n, bool injected)> const& check,
                          long limit = 100000) {
    for (long n = 1; n <= limit; ++n) {
        setup();
        arm(n);
        operation();
        bool const injected = disarm();
        check(n, injected);
        if (!injected) {
            return n - 1;
        }
    }
    return -1;
}

} // namespace qftest::oom
