// Replacement of the global allocation functions: straight to malloc, with
// no header of its own, so that the blocks of this library lie in the heap
// exactly as they would without the counter (the memory case compares heap
// in use with SQLite's, which allocates with malloc too).
#include "alloc_counter.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {

thread_local std::uint64_t t_allocations = 0;

void* allocate(std::size_t size, bool nothrow) {
    ++t_allocations;
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr && !nothrow) {
        throw std::bad_alloc();
    }
    return p;
}

void release(void* p) noexcept {
    std::free(p);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment, bool nothrow) {
    ++t_allocations;
    std::size_t const align =
        std::size_t(alignment) < sizeof(void*) ? sizeof(void*) : std::size_t(alignment);
    void* p = nullptr;
    if (posix_memalign(&p, align, size == 0 ? 1 : size) != 0) {
        p = nullptr;
    }
    if (p == nullptr && !nothrow) {
        throw std::bad_alloc();
    }
    return p;
}

void releaseAligned(void* p) noexcept {
    std::free(p);
}

} // namespace

namespace bench {

std::uint64_t threadAllocations() noexcept {
    return t_allocations;
}

std::int64_t heapInUse() noexcept {
    struct mallinfo2 const info = mallinfo2();
    // Small blocks in the arenas plus the large ones malloc maps on its own.
    return std::int64_t(info.uordblks + info.hblkhd);
}

} // namespace bench

void* operator new(std::size_t size) {
    return allocate(size, false);
}
void* operator new[](std::size_t size) {
    return allocate(size, false);
}
void* operator new(std::size_t size, std::nothrow_t const&) noexcept {
    return allocate(size, true);
}
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept {
    return allocate(size, true);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, std::nothrow_t const&) noexcept {
    release(p);
}
void operator delete[](void* p, std::nothrow_t const&) noexcept {
    release(p);
}

void* operator new(std::size_t size, std::align_val_t a) {
    return allocateAligned(size, a, false);
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return allocateAligned(size, a, false);
}
void* operator new(std::size_t size, std::align_val_t a, std::nothrow_t const&) noexcept {
    return allocateAligned(size, a, true);
}
void* operator new[](std::size_t size, std::align_val_t a, std::nothrow_t const&) noexcept {
    return allocateAligned(size, a, true);
}
void operator delete(void* p, std::align_val_t) noexcept {
    releaseAligned(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    releaseAligned(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    releaseAligned(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    releaseAligned(p);
}
void operator delete(void* p, std::align_val_t, std::nothrow_t const&) noexcept {
    releaseAligned(p);
}
void operator delete[](void* p, std::align_val_t, std::nothrow_t const&) noexcept {
    releaseAligned(p);
}
