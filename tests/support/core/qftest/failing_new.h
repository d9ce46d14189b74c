// Replaces the global operator new and delete (every form: plain, array,
// aligned, nothrow) with versions that fail one chosen allocation: while armed
// on a thread, the n-th allocation that thread makes throws std::bad_alloc (the
// nothrow forms return null); every other allocation succeeds. sweepFailures
// runs an operation with n = 1, 2, ... until it runs through without an
// injected failure. Only the arming thread counts, so threads of the test
// framework or of the system under test never take the failure meant for the
// operation. Include it in exactly one source file of a test binary: the
// replacements are program-wide definitions.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>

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

// Arms the calling thread: its n-th allocation from now fails.
inline void arm(long n) noexcept {
    detail::t_seen = 0;
    detail::t_injected = false;
    detail::t_failAt = n;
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

// The replacements pair malloc with free, which the compiler cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    if (void* p = qftest::oom::detail::allocate(size, 0)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* p = qftest::oom::detail::allocate(size, static_cast<std::size_t>(alignment))) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return operator new(size, alignment);
}
void* operator new(std::size_t size, std::nothrow_t const&) noexcept {
    return qftest::oom::detail::allocate(size, 0);
}
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept {
    return qftest::oom::detail::allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment, std::nothrow_t const&) noexcept {
    return qftest::oom::detail::allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, std::nothrow_t const&) noexcept {
    return qftest::oom::detail::allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::nothrow_t const&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::nothrow_t const&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, std::nothrow_t const&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, std::nothrow_t const&) noexcept {
    std::free(p);
}
