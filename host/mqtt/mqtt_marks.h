// What the bridge and serve of ours put into an MQTT 5 message beyond the
// convention: the request's id as its correlation data, and the serve's name
// in a user property on the reply.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plexa_mqtt {

// The user property naming the serve that answered; a refusal names it in
// the other one.
inline constexpr char kServeProperty[] = "plexa-serve";
inline constexpr char kRefusedProperty[] = "plexa-refused";

inline constexpr size_t kCorrelationBytes = 8;

inline void PutCorrelation(unsigned char* out, uint64_t id) {
    for (size_t i = 0; i < kCorrelationBytes; ++i)
        out[i] = static_cast<unsigned char>((id >> (8 * i)) & 0xff);
}

// The id in correlation data of ours; false for any other length.
inline bool ReadCorrelation(const void* data, size_t length, uint64_t* id) {
    if (data == nullptr || length != kCorrelationBytes) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    uint64_t value = 0;
    for (size_t i = 0; i < kCorrelationBytes; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    *id = value;
    return true;
}

}  // namespace plexa_mqtt
