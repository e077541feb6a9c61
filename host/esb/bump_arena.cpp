/*
 * Holds the slow paths of the arena: taking the first block, chaining overflow blocks when the
 * current one is full, and replacing them by one larger first block at the next rewind. The inline
 * Allocate, CopyString and Rewind come here only when their fast test fails. All of them share
 * m_current, m_size and m_used, which describe the block being filled and must change together.
 */
#include "host/esb/bump_arena.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace plexa_host {

namespace {
// Rounded up to 16, so data after the header keeps malloc's alignment: 8 + 8 bytes stay 16.
constexpr size_t kHeader = (sizeof(void*) + sizeof(size_t) + 15) & ~size_t{15};
// A folded first block is rounded up to this, so that a message whose
// content varies by a few bytes does not fold again on every cycle.
constexpr size_t kFoldGranule = 64;

uint8_t* DataAfterHeader(void* block) { return static_cast<uint8_t*>(block) + kHeader; }
}  // namespace

CBumpArena::CBumpArena(size_t initialBytes) : m_firstSize((initialBytes + 7) & ~size_t{7}) {}

// The size is rounded down to stay inside the caller's block. m_ownedFirst stays null, so the
// destructor never frees that block.
CBumpArena::CBumpArena(void* block, size_t bytes)
    : m_current(static_cast<uint8_t*>(block)),
      m_size(bytes & ~size_t{7}),
      m_first(static_cast<uint8_t*>(block)),
      m_firstSize(bytes & ~size_t{7}) {}

CBumpArena::~CBumpArena() {
    FreeOverflow();
    std::free(m_ownedFirst);
}

void CBumpArena::FreeOverflow() {
    while (m_overflow != nullptr) {
        Block* next = m_overflow->next;
        std::free(m_overflow);
        m_overflow = next;
    }
}

void* CBumpArena::AllocateSlow(size_t rounded) {
    if (m_first == nullptr) {
        const size_t size = rounded > m_firstSize ? rounded : m_firstSize;
        void* memory = std::malloc(size);
        if (memory == nullptr) return nullptr;
        m_ownedFirst = memory;
        m_first = static_cast<uint8_t*>(memory);
        m_firstSize = size;
        m_current = m_first;
        m_size = size;
        m_used = rounded;
        return m_current;
    }
    // Overflow blocks live for one cycle only (Rewind folds them into the
    // first), so doubling keeps their number small without lasting cost.
    size_t size = m_size * 2;
    // After a 512-byte block the next has 1024 bytes, but a request for 3000 gets 3000.
    if (size < rounded) size = rounded;
    void* memory = std::malloc(kHeader + size);
    if (memory == nullptr) return nullptr;
    Block* block = static_cast<Block*>(memory);
    block->next = m_overflow;
    block->size = size;
    m_overflow = block;
    // Must run before m_used is overwritten. With 480 of 512 bytes used and 104 more wanted,
    // UsedBytes becomes 584; the 32-byte tail is not counted.
    m_usedBefore += m_used;
    m_current = DataAfterHeader(block);
    m_size = size;
    m_used = rounded;
    return m_current;
}

char* CBumpArena::CopyStringSlow(const char* text, size_t* length) {
    const size_t measured = std::strlen(text);
    char* copy = static_cast<char*>(Allocate(measured + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, measured + 1);
    *length = measured;
    return copy;
}

void CBumpArena::RewindFolding(size_t expectedBytes) {
    size_t wanted = (expectedBytes + 7) & ~size_t{7};
    if (m_overflow != nullptr) {
        // In one block the same allocations leave no unused tails.
        const size_t used = (UsedBytes() + kFoldGranule - 1) & ~(kFoldGranule - 1);
        // Those 584 bytes round up to 640, which becomes the new first block unless expectedBytes
        // asks for more.
        if (wanted < used) wanted = used;
        FreeOverflow();
    }
    if (wanted > m_firstSize || (m_first == nullptr && wanted > 0)) {
        void* memory = std::malloc(wanted);
        // When malloc fails the old first block stays in use, and a later cycle simply overflows
        // again.
        if (memory != nullptr) {
            std::free(m_ownedFirst);
            m_ownedFirst = memory;
            m_first = static_cast<uint8_t*>(memory);
            m_firstSize = wanted;
        }
    }
    m_current = m_first;
    m_size = m_first != nullptr ? m_firstSize : 0;
    m_used = 0;
    m_usedBefore = 0;
}

bool CBumpArena::Contains(const void* p) const {
    // Tests whole blocks, so a pointer into a block's unfilled tail also counts as contained.
    const uint8_t* byte = static_cast<const uint8_t*>(p);
    if (m_first != nullptr && byte >= m_first && byte < m_first + m_firstSize) return true;
    for (Block* block = m_overflow; block != nullptr; block = block->next) {
        const uint8_t* data = DataAfterHeader(block);
        if (byte >= data && byte < data + block->size) return true;
    }
    return false;
}

}  // namespace plexa_host
