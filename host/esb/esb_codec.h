#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace plexa_host {

class CEsbMessage;

// The serialised form of a message, version 2. A message keeps itself in
// this form as it is built, every put appending one entry, so that Serialize
// hands out what is there and Load checks a buffer and indexes it in place.
// Every number is little-endian; there is no padding and no alignment.
//
//   header, 16 bytes
//     u32  magic 0x324D5850 (the bytes "PXM2")
//     u32  total length in bytes, header included
//     i32  kind
//     i32  code
//   entries up to the end, in the order they were put, each a type byte and
//   what that type holds; a value whose tag is 0..65535, index 0..255 and
//   length 0..65535 may take the short form:
//     0x01 integer   u16 tag, u8 index, i32 value                     8 bytes
//     0x02 text      u16 tag, u8 index, u16 length L, L bytes, 0 byte  7 + L
//     0x03 bytes     u16 tag, u8 index, u16 length L, L bytes          6 + L
//     0x05 trace     u16 length L, L bytes, 0 byte                     4 + L
//     0x11 integer   i32 tag, i32 index, i32 value                    13 bytes
//     0x12 text      i32 tag, i32 index, u32 length L, L bytes, 0 byte 14 + L
//     0x13 bytes     i32 tag, i32 index, u32 length L, L bytes         13 + L
//     0x15 trace     u32 length L, L bytes, 0 byte                     6 + L
//     0x04 stamp     i32 code, i64 clock reading in nanoseconds       13 bytes
//
// A tag and an index together name one value: no two values name the same.
// Stamps and trace lines keep their order among themselves. The 0 byte after
// a text lets a reader use it in place. Lengths are at most INT32_MAX, and
// so is the total. A buffer is well formed when it follows this layout
// exactly and its last entry ends at its end; every well-formed buffer is
// exactly what Serialize writes for the message Load makes of it.
//
// Version 1 (magic "PXM1") grouped the values by tag behind a count of each,
// with the stamps and then the trace lines after them; Load names such a
// buffer (kEsbLoadOtherVersion) instead of reading it.
enum EsbLoadResult : int32_t {
    kEsbLoadOk = 0,
    kEsbLoadTooShort = 1,  // null buffer or shorter than the header
    kEsbLoadBadMagic = 2,
    kEsbLoadBadLength = 3,  // total length differs from the buffer's
    kEsbLoadTruncated = 4,  // an entry runs past the end
    kEsbLoadBadType = 5,
    kEsbLoadDuplicate = 6,  // two values of the same tag and index
    kEsbLoadNoMemory = 8,
    kEsbLoadUnterminated = 10,  // a text or trace line not followed by its 0 byte
    kEsbLoadOtherVersion = 11,  // a buffer of another version of this layout
};

constexpr uint32_t kEsbMagic = 0x324D5850u;
constexpr uint32_t kEsbMagicVersion1 = 0x314D5850u;
constexpr uint32_t kEsbHeaderBytes = 16;

// Entry types and their sizes.
namespace esb_entry {
constexpr uint8_t kInt = 0x01;
constexpr uint8_t kText = 0x02;
constexpr uint8_t kBytes = 0x03;
constexpr uint8_t kStamp = 0x04;
constexpr uint8_t kTrace = 0x05;
constexpr uint8_t kLong = 0x10;  // or'ed into a value's or trace's type: the long form
// Only in a message's own record, never on the wire: a value put over by a
// value of another size, skipped by every reader and left out by Serialize.
constexpr uint8_t kDead = 0x80;

constexpr uint32_t kShortIntBytes = 8;
constexpr uint32_t kShortHeadBytes = 6;  // text and bytes: before the bytes
constexpr uint32_t kShortTraceHeadBytes = 3;
constexpr uint32_t kLongIntBytes = 13;
constexpr uint32_t kLongHeadBytes = 13;
constexpr uint32_t kLongTraceHeadBytes = 5;
constexpr uint32_t kStampBytes = 13;

constexpr bool FitsShort(int32_t tag, int32_t index) {
    return static_cast<uint32_t>(tag) <= 0xFFFFu && static_cast<uint32_t>(index) <= 0xFFu;
}
}  // namespace esb_entry

// Little-endian loads and stores at any address. The test of the machine's
// order folds to a constant, so on a little-endian machine these are plain
// moves; they go through packed structs, which both compilers (and their
// sanitizers) take as unaligned, not through memcpy, which an unoptimised or
// instrumented build calls.
template <typename T>
struct __attribute__((packed, may_alias)) EsbUnaligned {
    T value;
};
inline bool EsbLittleEndianMachine() { return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__; }
inline uint16_t EsbGet16(const uint8_t* p) {
    const uint16_t v = reinterpret_cast<const EsbUnaligned<uint16_t>*>(p)->value;
    return EsbLittleEndianMachine() ? v : static_cast<uint16_t>((v >> 8) | (v << 8));
}
inline uint32_t EsbGet32(const uint8_t* p) {
    const uint32_t v = reinterpret_cast<const EsbUnaligned<uint32_t>*>(p)->value;
    return EsbLittleEndianMachine() ? v : __builtin_bswap32(v);
}
inline uint64_t EsbGet64(const uint8_t* p) {
    const uint64_t v = reinterpret_cast<const EsbUnaligned<uint64_t>*>(p)->value;
    return EsbLittleEndianMachine() ? v : __builtin_bswap64(v);
}
inline void EsbPut16(uint8_t* p, uint16_t v) {
    reinterpret_cast<EsbUnaligned<uint16_t>*>(p)->value =
        EsbLittleEndianMachine() ? v : static_cast<uint16_t>((v >> 8) | (v << 8));
}
inline void EsbPut32(uint8_t* p, uint32_t v) {
    reinterpret_cast<EsbUnaligned<uint32_t>*>(p)->value = EsbLittleEndianMachine() ? v : __builtin_bswap32(v);
}
inline void EsbPut64(uint8_t* p, uint64_t v) {
    reinterpret_cast<EsbUnaligned<uint64_t>*>(p)->value = EsbLittleEndianMachine() ? v : __builtin_bswap64(v);
}

// One entry of a record, read from its first byte. Only for records whose
// entries are known whole: a message's own, or a buffer Load has checked.
struct EsbEntry {
    uint8_t type;  // without kLong and kDead
    bool dead;
    int32_t tag;          // values
    int32_t index;        // values
    int32_t number;       // an integer's value, a stamp's code
    uint32_t length;      // the bytes of a text, block or trace line
    const uint8_t* data;  // those bytes
    int64_t ns;           // a stamp's clock reading
    uint32_t size;        // the whole entry
};
EsbEntry EsbReadEntry(const uint8_t* p);
uint32_t EsbLongEntrySize(const uint8_t* p);
// The size of the entry at `p`, whole.
inline uint32_t EsbEntrySize(const uint8_t* p) {
    switch (*p & ~esb_entry::kDead) {
        case esb_entry::kInt:
            return esb_entry::kShortIntBytes;
        case esb_entry::kText:
            return esb_entry::kShortHeadBytes + EsbGet16(p + 4) + 1;
        case esb_entry::kBytes:
            return esb_entry::kShortHeadBytes + EsbGet16(p + 4);
        case esb_entry::kStamp:
            return esb_entry::kStampBytes;
        default:
            return EsbLongEntrySize(p);
    }
}

class CEsbCodec {
public:
    // The message's record, without its dead entries when it has any.
    static const void* Serialize(CEsbMessage& message, int32_t* length);
    // Checks the record that the message now holds in its own memory (the
    // header checked already) and indexes its values; a result of
    // EsbLoadResult.
    static int32_t IndexLoaded(CEsbMessage& message);
};

}  // namespace plexa_host
