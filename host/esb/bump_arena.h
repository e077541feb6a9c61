#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace plexa_host {

// The first and the last `W` of `n` bytes (W <= n <= 2W), moved as words;
// every load comes first, so the two may overlap. The words are types that
// may alias anything at any alignment: plain moves in every build, where a
// memcpy is a call (unoptimised) or a checked range (instrumented).
using CopyWord4 = uint32_t __attribute__((aligned(1), may_alias));
using CopyWord8 = uint64_t __attribute__((aligned(1), may_alias));
template <size_t W>
inline void CopyHeadAndTail(uint8_t* d, const uint8_t* s, size_t n) {
    if constexpr (W == 4) {
        const uint32_t head = *reinterpret_cast<const CopyWord4*>(s);
        const uint32_t tail = *reinterpret_cast<const CopyWord4*>(s + n - 4);
        *reinterpret_cast<CopyWord4*>(d) = head;
        *reinterpret_cast<CopyWord4*>(d + n - 4) = tail;
    } else {
        constexpr size_t kWords = W / 8;
        uint64_t head[kWords], tail[kWords];
        for (size_t i = 0; i < kWords; ++i) head[i] = reinterpret_cast<const CopyWord8*>(s)[i];
        for (size_t i = 0; i < kWords; ++i) tail[i] = reinterpret_cast<const CopyWord8*>(s + n - W)[i];
        for (size_t i = 0; i < kWords; ++i) reinterpret_cast<CopyWord8*>(d)[i] = head[i];
        for (size_t i = 0; i < kWords; ++i) reinterpret_cast<CopyWord8*>(d + n - W)[i] = tail[i];
    }
}

// The longest copy CopyShort makes without a call.
constexpr size_t kInlineCopyBytes = 64;

// Copies `n` bytes between blocks that do not overlap. The texts of a
// message are a few to a few dozen bytes: up to 64 they are moved in at most
// four loads and stores, each within the two blocks, instead of a call.
inline void CopyShort(void* to, const void* from, size_t n) {
    auto* d = static_cast<uint8_t*>(to);
    const auto* s = static_cast<const uint8_t*>(from);
    if (n > kInlineCopyBytes) {
        std::memcpy(d, s, n);
    } else if (n >= 32) {
        // The first and the last 32 bytes, each as a head and tail of 16:
        // four words in registers, none on the stack.
        CopyHeadAndTail<16>(d, s, 32);
        CopyHeadAndTail<16>(d + n - 32, s + n - 32, 32);
    } else if (n >= 16) {
        CopyHeadAndTail<16>(d, s, n);
    } else if (n >= 8) {
        CopyHeadAndTail<8>(d, s, n);
    } else if (n >= 4) {
        CopyHeadAndTail<4>(d, s, n);
    } else {
        for (size_t i = 0; i < n; ++i) d[i] = s[i];
    }
}

// A bump allocator owned by one message. Allocations live until the next
// Rewind; Rewind keeps the memory, so a message that is rebuilt the same way
// again and again stops allocating after its first cycles. Not thread-safe:
// a message is used by one thread at a time.
class CBumpArena {
public:
    // The first block, of `initialBytes`, is taken on the first allocation.
    explicit CBumpArena(size_t initialBytes = 512);
    // The first block is the caller's `block` (8-byte aligned, `bytes` long),
    // which must outlive the arena.
    CBumpArena(void* block, size_t bytes);
    ~CBumpArena();

    // 8-byte aligned storage for `bytes`; null only when memory runs out.
    void* Allocate(size_t bytes) {
        const size_t rounded = (bytes + 7) & ~size_t{7};
        if (rounded <= m_size - m_used) {
            void* p = m_current + m_used;
            m_used += rounded;
            return p;
        }
        return AllocateSlow(rounded);
    }

    // Allocate when the current block has room; null (and nothing taken) otherwise.
    void* AllocateInBlock(size_t bytes) {
        const size_t rounded = (bytes + 7) & ~size_t{7};
        if (rounded > m_size - m_used) return nullptr;
        void* p = m_current + m_used;
        m_used += rounded;
        return p;
    }

    // A copy of the NUL-terminated `text`, its length (without the NUL) in
    // *length; null only when memory runs out. A text that fits the block is
    // measured no further than the room left, then copied as one block.
    char* CopyString(const char* text, size_t* length) {
        char* out = reinterpret_cast<char*>(m_current + m_used);
        const size_t room = m_size - m_used;  // a multiple of 8, as every size here
        const size_t measured = strnlen(text, room);
        if (measured < room) {
            std::memcpy(out, text, measured + 1);
            m_used += (measured + 1 + 7) & ~size_t{7};
            *length = measured;
            return out;
        }
        return CopyStringSlow(text, length);
    }

    // Forgets every allocation. When allocations since the last rewind did
    // not fit in the first block, it is replaced by one that holds them all
    // (the bytes handed out, not the blocks taken); it also grows to at
    // least `expectedBytes`. It never shrinks.
    void Rewind(size_t expectedBytes = 0) {
        // The common case: the last cycle fitted in the first block.
        if (m_overflow == nullptr && expectedBytes <= m_firstSize) {
            m_current = m_first;
            m_size = m_first != nullptr ? m_firstSize : 0;
            m_used = 0;
            return;
        }
        RewindFolding(expectedBytes);
    }

    // Whether `p` points into memory this arena handed out.
    bool Contains(const void* p) const;
    // Bytes handed out since the last rewind (each rounded up to 8).
    size_t UsedBytes() const { return m_usedBefore + m_used; }
    // Size of the block every cycle starts in.
    size_t FirstBlockBytes() const { return m_firstSize; }

    CBumpArena(const CBumpArena&) = delete;
    CBumpArena& operator=(const CBumpArena&) = delete;

private:
    struct Block {
        Block* next;
        size_t size;
    };
    void* AllocateSlow(size_t rounded);
    char* CopyStringSlow(const char* text, size_t* length);
    void FreeOverflow();
    // Rewind when blocks are to be folded into one or the first must grow.
    void RewindFolding(size_t expectedBytes);

    // Allocate and a Rewind with nothing to fold read only the first six.
    uint8_t* m_current = nullptr;  // block being filled
    size_t m_size = 0;             // its size
    size_t m_used = 0;             // bytes of it handed out
    Block* m_overflow = nullptr;   // blocks added since the last rewind, newest first
    uint8_t* m_first = nullptr;    // kept across rewinds; null until taken
    size_t m_firstSize;            // its size, or the size to take
    size_t m_usedBefore = 0;       // bytes handed out in blocks filled before m_current
    void* m_ownedFirst = nullptr;  // m_first when it was taken here
};

}  // namespace plexa_host
