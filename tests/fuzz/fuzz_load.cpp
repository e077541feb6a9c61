// Fuzzes Load of the message wire form. A refused buffer must leave the
// message empty; an accepted one must read back without going out of bounds
// and serialise to exactly the bytes it was loaded from.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/esb/esb_message.h"

using plexa_host::CEsbField;
using plexa_host::CEsbMessage;
using plexa_host::EsbValueType;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(INT32_MAX)) return 0;
    // One message for every input, as a host reuses its messages.
    static CEsbMessage message;
    // An exact-size copy, so that a read past the end is caught.
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (size > 0) std::memcpy(buffer, data, size);
    const int32_t result = message.Load(size == 0 ? nullptr : buffer, static_cast<int32_t>(size));
    if (result != 0) {
        if (message.TagCount() != 0 || message.StampCount() != 0 || message.TraceCount() != 0 ||
            message.Kind() != 0 || message.Code() != 0) {
            std::abort();
        }
        std::free(buffer);
        return 0;
    }
    uint32_t sink = 0;
    for (int32_t f = 0; f < message.TagCount(); ++f) {
        CEsbField* field = message.FieldAtPosition(f);
        for (int32_t v = 0; v < field->ValueCount(); ++v) {
            const int32_t index = field->ValueAt(v).index;
            sink += static_cast<uint32_t>(std::strlen(field->TextAt(index)));
            sink += static_cast<uint32_t>(field->IntAt(index));
            int32_t length = 0;
            const uint8_t* bytes = static_cast<const uint8_t*>(field->BytesAt(&length, index));
            if (length > 0) sink += bytes[0] + bytes[length - 1];
        }
    }
    for (int32_t t = 0; t < message.TraceCount(); ++t)
        sink += static_cast<uint32_t>(std::strlen(message.TraceAt(t)));
    int32_t length = 0;
    const void* again = message.Serialize(&length);
    if (again == nullptr || static_cast<size_t>(length) != size || std::memcmp(again, data, size) != 0)
        std::abort();
    // Loading from the message's own buffer gives the same message.
    if (message.Load(again, length) != 0) std::abort();
    std::free(buffer);
    return static_cast<int>(sink & 0);
}
