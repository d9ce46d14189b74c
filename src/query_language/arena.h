// Arena: a bump allocator for the objects of one parsed query (tree nodes, token texts, plan
// nodes). Memory comes in a few blocks, handed out in order and given back all at once, so a
// query costs a handful of allocations however many nodes it has. Objects placed in it are
// never freed one by one; an owner runs the destructor of those that hold memory elsewhere.
// One arena per query, never shared between threads, never thread-local (the plug-in must
// unload cleanly).
#pragma once

#include <cstddef>
#include <new>
#include <string_view>

namespace squlp {

class Arena {
public:
    Arena() = default;
    Arena(Arena const&) = delete;
    Arena& operator=(Arena const&) = delete;
    ~Arena() { release(); }

    // Room for size bytes aligned to align (a power of two, at most alignof(max_align_t));
    // throws std::bad_alloc when no block can be had.
    void* allocate(std::size_t size, std::size_t align) {
        std::size_t const start = (m_used + align - 1) & ~(align - 1);
        if (m_block == nullptr || start + size > m_block->size) {
            return allocateInNewBlock(size);
        }
        m_used = start + size;
        return m_block->data() + start;
    }

    // Makes sure that the next size bytes (in pieces of any alignment whose padding size
    // includes) need no new block; throws std::bad_alloc when no block can be had.
    void reserve(std::size_t size) {
        if (m_block == nullptr || m_block->size - m_used < size) {
            addBlock(size);
        }
    }

    // A copy of text in the arena (not NUL-terminated); an empty text needs no room.
    std::string_view copy(std::string_view text);

    // Gives back every block; everything placed in the arena is gone.
    void release() noexcept;

    // Blocks held, for tests of the allocation pattern.
    std::size_t blockCount() const noexcept;

private:
    struct Block {
        Block* previous;
        std::size_t size; // usable bytes after the header
        char* data() noexcept { return reinterpret_cast<char*>(this + 1); }
    };
    static_assert(sizeof(Block) % alignof(std::max_align_t) == 0);

    void* allocateInNewBlock(std::size_t size);
    void addBlock(std::size_t room);

    Block* m_block = nullptr; // the block being filled; earlier ones hang off it
    std::size_t m_used = 0;   // bytes used of m_block
};

} // namespace squlp

// Placement in an arena: new (arena) T(...). The matching delete only runs when T's constructor
// throws; the room stays with the arena.
inline void* operator new(std::size_t size, squlp::Arena& arena) {
    return arena.allocate(size, alignof(std::max_align_t));
}
inline void operator delete(void*, squlp::Arena&) noexcept {}
