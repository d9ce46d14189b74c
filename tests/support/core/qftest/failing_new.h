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
#include <new>

#include "qftest/oom_control.h"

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
#include "qftest/replaced_delete.h"
void operator delete(void* p, std::align_val_t, std::nothrow_t const&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, std::nothrow_t const&) noexcept {
    std::free(p);
}
