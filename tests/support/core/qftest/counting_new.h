// Replaces the global operator new and delete with versions that count every
// allocation, so a test can show that a code path allocates nothing. Include it
// in exactly one source file of a test binary: the replacements are
// program-wide definitions.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_allocations{0};
}

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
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

namespace {

// The number of allocations made while f runs.
template <class F> long allocationsOf(F&& f) {
    long const before = g_allocations.load();
    f();
    return g_allocations.load() - before;
}

} // namespace
