// Replaces the global operator new and delete (plain, array and aligned) with
// versions that count every allocation, so a test can show that a code path
// allocates nothing or little: allocationsOf counts those of every thread,
// threadAllocationsOf only those of the calling thread (for work that runs
// beside threads of its own). Include it in exactly one source file of a test
// binary: the replacements are program-wide definitions.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_allocations{0};
thread_local bool t_counting = false;
thread_local long t_allocations = 0;

void countAllocation() {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (t_counting) {
        ++t_allocations;
    }
}
} // namespace

// The replacements pair malloc with free, which the compiler cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    countAllocation();
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    countAllocation();
    std::size_t const align = static_cast<std::size_t>(alignment);
    if (void* p = std::aligned_alloc(align, (size + align - 1) / align * align)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return operator new(size, alignment);
}
#include "qftest/replaced_delete.h"

namespace {

// The number of allocations made by every thread while f runs.
template <class F> long allocationsOf(F&& f) {
    long const before = g_allocations.load();
    f();
    return g_allocations.load() - before;
}

// The number of allocations made by the calling thread while f runs.
template <class F> long threadAllocationsOf(F&& f) {
    t_allocations = 0;
    t_counting = true;
    f();
    t_counting = false;
    return t_allocations;
}

} // namespace
