#pragma once

#include <cstddef>
#include <cstdint>

namespace plexa_host {

class CEsbMessage;
class CEsbField;
enum class EsbValueType : uint8_t;

// The serialised form of a message. Every number is little-endian; there is
// no padding and no alignment.
//
//   header, 28 bytes
//     u32  magic 0x314D5850 (the bytes "PXM1")
//     u32  total length in bytes, header included
//     i32  kind
//     i32  code
//     u32  tag count T
//     u32  stamp count S
//     u32  trace line count R
//   T tags
//     i32  tag
//     u32  value count V, then V values:
//       i32  index
//       u8   type: 1 integer, 2 text, 3 bytes
//       type 1:       i32 value
//       type 2 text:  u32 length L, then L bytes and a 0 byte
//       type 3 bytes: u32 length L, then L bytes
//   S stamps
//     i32  code
//     i64  clock reading, nanoseconds
//   R trace lines
//     u32  length L, then L bytes and a 0 byte
//
// Tags are unique within a message and indexes within a tag; a tag without
// values is not written (and not accepted), so every well-formed buffer is
// exactly what Serialize writes for the message Load makes of it. The 0 byte
// after a text lets Load keep one copy of the buffer and read texts in place. Lengths are at most INT32_MAX.
// A buffer is well formed when it follows this layout exactly and ends with its last record.
enum EsbLoadResult : int32_t {
    kEsbLoadOk = 0,
    kEsbLoadTooShort = 1,  // null buffer or shorter than the header
    kEsbLoadBadMagic = 2,
    kEsbLoadBadLength = 3,  // total length differs from the buffer's
    kEsbLoadTruncated = 4,  // a count or length runs past the end
    kEsbLoadBadType = 5,
    kEsbLoadDuplicate = 6,  // a tag or an index given twice
    kEsbLoadTrailing = 7,   // bytes left after the last record
    kEsbLoadNoMemory = 8,
    kEsbLoadEmptyTag = 9,       // a tag with no values
    kEsbLoadUnterminated = 10,  // a text or trace line not followed by its 0 byte
};

constexpr uint32_t kEsbMagic = 0x314D5850u;
constexpr uint32_t kEsbHeaderBytes = 28;

class CEsbCodec {
public:
    static const void* Serialize(CEsbMessage& message, int32_t* length);
    static int32_t Load(CEsbMessage& message, const void* buffer, int32_t length);

private:
    static int32_t LoadRecords(CEsbMessage& message, const uint8_t* data, size_t size);
};

}  // namespace plexa_host
