// Arena blocks: each new block is at least twice the last, so a large query still takes only a
// few, and the first is sized for a typical filter.
#include "query_language/arena.h"

#include <algorithm>
#include <cstring>

namespace squlp {

namespace {
// Room of the first block: a filter of a dozen comparisons fits in it.
constexpr std::size_t kFirstBlock = 8192 - 64;
} // namespace

void Arena::addBlock(std::size_t room) {
    std::size_t const last = m_block != nullptr ? m_block->size : 0;
    std::size_t const size = std::max({room, kFirstBlock, 2 * last});
    void* memory = ::operator new(sizeof(Block) + size);
    m_block = new (memory) Block{m_block, size};
    m_used = 0;
}

void* Arena::allocateInNewBlock(std::size_t size) {
    addBlock(size);
    m_used = size;
    return m_block->data();
}

std::string_view Arena::copy(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    char* room = static_cast<char*>(allocate(text.size(), 1));
    std::memcpy(room, text.data(), text.size());
    return {room, text.size()};
}

void Arena::release() noexcept {
    while (m_block != nullptr) {
        Block* const previous = m_block->previous;
        ::operator delete(m_block);
        m_block = previous;
    }
    m_used = 0;
}

std::size_t Arena::blockCount() const noexcept {
    std::size_t count = 0;
    for (Block const* b = m_block; b != nullptr; b = b->previous) {
        ++count;
    }
    return count;
}

} // namespace squlp
