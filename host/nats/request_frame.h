#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace plexa_nats {

// What the bridge publishes for a request: a mark, the request's id and then
// the request's serialised form; `serve` sends the same head back in front
// of its answer. The id travels in the payload rather than in the reply
// subject: with one reply subject for every request the server finds the
// subscriber of each reply in its subject cache, where a subject per
// request costs it a full match and a cache entry per reply, and that
// bounded the rate of the whole round trip.
inline constexpr size_t kFrameHeadBytes = 12;
inline constexpr char kFrameMark[4] = {'P', 'X', 'Q', '1'};

// Writes the head for `id` into out[0..kFrameHeadBytes).
inline void PutFrameHead(char* out, uint64_t id) {
    std::memcpy(out, kFrameMark, sizeof kFrameMark);
    for (size_t i = 0; i < 8; ++i) out[sizeof kFrameMark + i] = static_cast<char>((id >> (8 * i)) & 0xff);
}

// Whether `data` begins with a head; then its id in *id.
inline bool ReadFrameHead(const void* data, int length, uint64_t* id) {
    if (data == nullptr || length < static_cast<int>(kFrameHeadBytes)) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (std::memcmp(bytes, kFrameMark, sizeof kFrameMark) != 0) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes[sizeof kFrameMark + i]) << (8 * i);
    *id = value;
    return true;
}

}  // namespace plexa_nats
