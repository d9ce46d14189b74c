// Replacement of the global allocation functions. Each block carries a small
// header with its size, so that a delete knows what it returns; aligned
// blocks also keep the start of the underlying block.
#include "alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<std::int64_t> g_live{0};
thread_local std::uint64_t t_allocations = 0;

constexpr std::size_t kHeader = 16; // keeps the default new alignment

void* allocate(std::size_t size, bool nothrow) {
    ++t_allocations;
    void* raw = std::malloc(size + kHeader);
    if (raw == nullptr) {
        if (nothrow) {
            return nullptr;
        }
        throw std::bad_alloc();
    }
    *static_cast<std::size_t*>(raw) = size;
    if (g_counting.load(std::memory_order_relaxed)) {
        g_live.fetch_add(std::int64_t(size), std::memory_order_relaxed);
    }
    return static_cast<char*>(raw) + kHeader;
}

void release(void* p) noexcept {
    if (p == nullptr) {
        return;
    }
    void* raw = static_cast<char*>(p) - kHeader;
    if (g_counting.load(std::memory_order_relaxed)) {
        g_live.fetch_sub(std::int64_t(*static_cast<std::size_t*>(raw)), std::memory_order_relaxed);
    }
    std::free(raw);
}

// Aligned blocks: [raw ... | size | raw pointer | user block], the user block
// aligned as asked.
void* allocateAligned(std::size_t size, std::align_val_t alignment, bool nothrow) {
    ++t_allocations;
    std::size_t const align = std::size_t(alignment) < kHeader ? kHeader : std::size_t(alignment);
    void* raw = std::malloc(size + align + kHeader);
    if (raw == nullptr) {
        if (nothrow) {
            return nullptr;
        }
        throw std::bad_alloc();
    }
    std::uintptr_t const start = reinterpret_cast<std::uintptr_t>(raw) + kHeader;
    std::uintptr_t const user = (start + align - 1) / align * align;
    auto* slots = reinterpret_cast<std::uintptr_t*>(user - kHeader);
    slots[0] = size;
    slots[1] = reinterpret_cast<std::uintptr_t>(raw);
    if (g_counting.load(std::memory_order_relaxed)) {
        g_live.fetch_add(std::int64_t(size), std::memory_order_relaxed);
    }
    return reinterpret_cast<void*>(user);
}

void releaseAligned(void* p) noexcept {
    if (p == nullptr) {
        return;
    }
    auto* slots = reinterpret_cast<std::uintptr_t*>(static_cast<char*>(p) - kHeader);
    if (g_counting.load(std::memory_order_relaxed)) {
        g_live.fetch_sub(std::int64_t(slots[0]), std::memory_order_relaxed);
    }
    std::free(reinterpret_cast<void*>(slots[1]));
}

} // namespace

namespace bench {

void setByteCounting(bool on) noexcept {
    g_counting.store(on, std::memory_order_relaxed);
}
std::int64_t liveBytes() noexcept {
    return g_live.load(std::memory_order_relaxed);
}
std::uint64_t threadAllocations() noexcept {
    return t_allocations;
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
