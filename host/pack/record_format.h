// The packed record: the bytes a RecordPacker writes and a RecordUnpacker
// reads. Little-endian throughout, no padding, no alignment.
//
//   header (16 bytes)
//     u32  magic        "PXRC" (0x43525850)
//     u16  version      1
//     u16  field count  F
//     u32  row count    R = ceil(V / F), 0 when F is 0
//     u32  value count  V
//   F field declarations, in declaration order
//     u8   type         the declared type character, as given ('S', 'I', ...)
//     i32  width
//     i32  scale
//     u16  name length  N
//     N    name bytes   (no terminating NUL)
//   V values, row after row, one per field in declaration order
//     u8   tag          'I' i32 | 'F' f64 (IEEE 754) | 'C' u8 | 'S' u32 length L, L bytes
//
// Every value carries its own tag because a declaration does not bind the
// value's type: fields declared 'S' hold integers put with PutInt, and a
// field of a type that has no value operation ('X') gets no value at all, so
// the last row may be short. Value k sits at row k / F, position k % F.
//
// A reader accepts a record only when every count and length lies inside
// the bytes and nothing follows the last value; so no cut of a valid record
// is itself valid.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plexa_host {
namespace record_format {

inline constexpr uint32_t kMagic = 0x43525850;  // "PXRC" as bytes
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kHeaderSize = 16;
inline constexpr size_t kFieldFixedSize = 1 + 4 + 4 + 2;
inline constexpr size_t kMaxFields = 0xFFFF;
inline constexpr size_t kMaxNameLength = 0xFFFF;
// Size() reports a signed 32-bit length; a record stays well below it.
inline constexpr size_t kMaxRecordSize = size_t{1} << 30;

inline constexpr char kTagInt = 'I';
inline constexpr char kTagDouble = 'F';
inline constexpr char kTagChar = 'C';
inline constexpr char kTagText = 'S';

// Smallest encoded value (a tag and a char), to bound a value count before
// anything is reserved for it.
inline constexpr size_t kMinValueSize = 2;

}  // namespace record_format
}  // namespace plexa_host
