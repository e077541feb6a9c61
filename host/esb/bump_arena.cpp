#include "host/esb/bump_arena.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace plexa_host {

namespace {
constexpr size_t kHeader = (sizeof(void*) + sizeof(size_t) + 15) & ~size_t{15};

void* NewBlockMemory(size_t dataBytes) { return std::malloc(kHeader + dataBytes); }
}  // namespace

CBumpArena::CBumpArena(size_t initialBytes) : m_initialBytes((initialBytes + 7) & ~size_t{7}) {}

CBumpArena::~CBumpArena() {
    Rewind();
    std::free(m_first);
}

void* CBumpArena::AllocateSlow(size_t rounded) {
    if (m_first == nullptr) {
        const size_t size = rounded > m_initialBytes ? rounded : m_initialBytes;
        void* memory = NewBlockMemory(size);
        if (memory == nullptr) return nullptr;
        m_first = static_cast<Block*>(memory);
        m_first->next = nullptr;
        m_first->size = size;
        m_current = DataOf(m_first);
        m_size = size;
        m_used = rounded;
        return m_current;
    }
    size_t size = m_size * 2;
    if (size < rounded) size = rounded;
    if (size < 1024) size = 1024;
    void* memory = NewBlockMemory(size);
    if (memory == nullptr) return nullptr;
    Block* block = static_cast<Block*>(memory);
    block->next = m_overflow;
    block->size = size;
    m_overflow = block;
    m_overflowBytes += size;
    m_current = DataOf(block);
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

void CBumpArena::Rewind(size_t expectedBytes) {
    if (m_overflow == nullptr && m_first != nullptr && expectedBytes <= m_first->size) {
        m_current = DataOf(m_first);
        m_size = m_first->size;
        m_used = 0;
        return;
    }
    size_t wanted = m_first != nullptr ? m_first->size : 0;
    if (m_overflow != nullptr) {
        wanted += m_overflowBytes;
        while (m_overflow != nullptr) {
            Block* next = m_overflow->next;
            std::free(m_overflow);
            m_overflow = next;
        }
        m_overflowBytes = 0;
    }
    expectedBytes = (expectedBytes + 7) & ~size_t{7};
    if (wanted < expectedBytes) wanted = expectedBytes;
    if (wanted > 0 && (m_first == nullptr || m_first->size < wanted)) {
        void* memory = NewBlockMemory(wanted);
        if (memory != nullptr) {
            std::free(m_first);
            m_first = static_cast<Block*>(memory);
            m_first->next = nullptr;
            m_first->size = wanted;
        }
    }
    m_current = m_first != nullptr ? DataOf(m_first) : nullptr;
    m_size = m_first != nullptr ? m_first->size : 0;
    m_used = 0;
}

bool CBumpArena::Contains(const void* p) const {
    const uint8_t* byte = static_cast<const uint8_t*>(p);
    auto inside = [byte](Block* block) {
        uint8_t* data = DataOf(block);
        return byte >= data && byte < data + block->size;
    };
    if (m_first != nullptr && inside(m_first)) return true;
    for (Block* block = m_overflow; block != nullptr; block = block->next) {
        if (inside(block)) return true;
    }
    return false;
}

}  // namespace plexa_host
