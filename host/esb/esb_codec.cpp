#include "host/esb/esb_codec.h"

#include <cstring>

#include "host/esb/esb_message.h"

namespace plexa_host {

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
inline uint32_t ToLittle32(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t ToLittle64(uint64_t v) { return __builtin_bswap64(v); }
#else
inline uint32_t ToLittle32(uint32_t v) { return v; }
inline uint64_t ToLittle64(uint64_t v) { return v; }
#endif

inline uint8_t* Put32(uint8_t* p, uint32_t v) {
    v = ToLittle32(v);
    std::memcpy(p, &v, 4);
    return p + 4;
}
inline uint8_t* Put64(uint8_t* p, uint64_t v) {
    v = ToLittle64(v);
    std::memcpy(p, &v, 8);
    return p + 8;
}
inline uint32_t Get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return ToLittle32(v);
}
inline uint64_t Get64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return ToLittle64(v);
}

constexpr size_t kTagHeadBytes = 8;      // tag, value count
constexpr size_t kValueMinBytes = 9;     // index, type, integer or length
constexpr size_t kStampBytes = 12;
constexpr size_t kTraceMinBytes = 4;

// Reads forward through a buffer whose end is known; every read is checked
// by the caller with Has() first.
struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    size_t Left() const { return static_cast<size_t>(end - p); }
    bool Has(size_t n) const { return n <= Left(); }
    uint32_t U32() {
        uint32_t v = Get32(p);
        p += 4;
        return v;
    }
};

}  // namespace

const void* CEsbCodec::Serialize(CEsbMessage& m, int32_t* length) {
    size_t size = kEsbHeaderBytes;
    uint32_t tagCount = 0;
    for (int32_t f = 0; f < m.m_fieldCount; ++f) {
        const CEsbField* field = m.FieldAtPosition(f);
        if (field->m_count == 0) continue;
        ++tagCount;
        size += kTagHeadBytes;
        for (int32_t v = 0; v < field->m_count; ++v) {
            const EsbValue& value = field->m_values[v];
            size += kValueMinBytes;
            if (value.type != EsbValueType::kInt) size += static_cast<size_t>(value.length);
        }
    }
    size += kStampBytes * static_cast<size_t>(m.m_stampCount);
    for (int32_t t = 0; t < m.m_traceCount; ++t) size += kTraceMinBytes + static_cast<size_t>(m.m_trace[t].length);

    if (size > static_cast<size_t>(INT32_MAX) || !m.ReserveWire(size)) {
        if (length != nullptr) *length = 0;
        return nullptr;
    }
    uint8_t* p = m.m_wire;
    p = Put32(p, kEsbMagic);
    p = Put32(p, static_cast<uint32_t>(size));
    p = Put32(p, static_cast<uint32_t>(m.m_kind));
    p = Put32(p, static_cast<uint32_t>(m.m_code));
    p = Put32(p, tagCount);
    p = Put32(p, static_cast<uint32_t>(m.m_stampCount));
    p = Put32(p, static_cast<uint32_t>(m.m_traceCount));
    for (int32_t f = 0; f < m.m_fieldCount; ++f) {
        const CEsbField* field = m.FieldAtPosition(f);
        if (field->m_count == 0) continue;
        p = Put32(p, static_cast<uint32_t>(field->m_tag));
        p = Put32(p, static_cast<uint32_t>(field->m_count));
        for (int32_t v = 0; v < field->m_count; ++v) {
            const EsbValue& value = field->m_values[v];
            p = Put32(p, static_cast<uint32_t>(value.index));
            *p++ = static_cast<uint8_t>(value.type);
            if (value.type == EsbValueType::kInt) {
                p = Put32(p, static_cast<uint32_t>(value.number));
            } else {
                p = Put32(p, static_cast<uint32_t>(value.length));
                if (value.length > 0) std::memcpy(p, value.data, static_cast<size_t>(value.length));
                p += value.length;
            }
        }
    }
    for (int32_t s = 0; s < m.m_stampCount; ++s) {
        p = Put32(p, static_cast<uint32_t>(m.m_stamps[s].code));
        p = Put64(p, static_cast<uint64_t>(m.m_stamps[s].ns));
    }
    for (int32_t t = 0; t < m.m_traceCount; ++t) {
        const auto& line = m.m_trace[t];
        p = Put32(p, static_cast<uint32_t>(line.length));
        if (line.length > 0) std::memcpy(p, line.text, static_cast<size_t>(line.length));
        p += line.length;
    }
    if (length != nullptr) *length = static_cast<int32_t>(size);
    return m.m_wire;
}

namespace {

int32_t LoadFields(CEsbMessage& m, Reader& r, uint32_t tagCount);

}  // namespace

int32_t CEsbCodec::Load(CEsbMessage& m, const void* buffer, int32_t length) {
    if (buffer == nullptr || length < static_cast<int32_t>(kEsbHeaderBytes)) {
        m.Clear();
        return kEsbLoadTooShort;
    }
    const uint8_t* source = static_cast<const uint8_t*>(buffer);
    const size_t size = static_cast<size_t>(length);
    // Rebuilding rewinds the arena, so a buffer that lives in it (a block of
    // this very message) is moved out of the way first.
    if (m.m_arena.Contains(source)) {
        if (!m.ReserveWire(size)) {
            m.Clear();
            return kEsbLoadNoMemory;
        }
        std::memmove(m.m_wire, source, size);
        source = m.m_wire;
    }
    Reader r{source, source + size};
    const uint32_t magic = r.U32();
    const uint32_t total = r.U32();
    const int32_t kind = static_cast<int32_t>(r.U32());
    const int32_t code = static_cast<int32_t>(r.U32());
    const uint32_t tagCount = r.U32();
    const uint32_t stampCount = r.U32();
    const uint32_t traceCount = r.U32();
    m.Clear();
    if (magic != kEsbMagic) return kEsbLoadBadMagic;
    if (total != size) return kEsbLoadBadLength;

    int32_t result = LoadFields(m, r, tagCount);
    if (result == kEsbLoadOk) {
        if (stampCount > r.Left() / kStampBytes) {
            result = kEsbLoadTruncated;
        } else {
            for (uint32_t s = 0; s < stampCount && result == kEsbLoadOk; ++s) {
                const int32_t stampCode = static_cast<int32_t>(Get32(r.p));
                const int64_t ns = static_cast<int64_t>(Get64(r.p + 4));
                r.p += kStampBytes;
                if (!m.AddStamp(stampCode, ns)) result = kEsbLoadNoMemory;
            }
        }
    }
    if (result == kEsbLoadOk) {
        if (traceCount > r.Left() / kTraceMinBytes) result = kEsbLoadTruncated;
        for (uint32_t t = 0; t < traceCount && result == kEsbLoadOk; ++t) {
            if (!r.Has(4)) {
                result = kEsbLoadTruncated;
                break;
            }
            const uint32_t lineLength = r.U32();
            if (!r.Has(lineLength)) {
                result = kEsbLoadTruncated;
                break;
            }
            if (!m.AddTrace(reinterpret_cast<const char*>(r.p), lineLength)) result = kEsbLoadNoMemory;
            r.p += lineLength;
        }
    }
    if (result == kEsbLoadOk && r.Left() != 0) result = kEsbLoadTrailing;
    if (result != kEsbLoadOk) {
        m.Clear();
        return result;
    }
    m.m_kind = kind;
    m.m_code = code;
    return kEsbLoadOk;
}

namespace {

int32_t LoadFields(CEsbMessage& m, Reader& r, uint32_t tagCount) {
    if (tagCount > r.Left() / kTagHeadBytes) return kEsbLoadTruncated;
    for (uint32_t t = 0; t < tagCount; ++t) {
        if (!r.Has(kTagHeadBytes)) return kEsbLoadTruncated;
        const int32_t tag = static_cast<int32_t>(r.U32());
        const uint32_t valueCount = r.U32();
        if (valueCount == 0) return kEsbLoadEmptyTag;
        if (valueCount > r.Left() / kValueMinBytes) return kEsbLoadTruncated;
        if (m.FindField(tag) != nullptr) return kEsbLoadDuplicate;
        CEsbField* field = CEsbCodec::NewField(m, tag);
        if (field == nullptr || !CEsbCodec::ReserveValues(*field, static_cast<int32_t>(valueCount))) {
            return kEsbLoadNoMemory;
        }
        for (uint32_t v = 0; v < valueCount; ++v) {
            if (!r.Has(kValueMinBytes)) return kEsbLoadTruncated;
            const int32_t index = static_cast<int32_t>(Get32(r.p));
            const uint8_t type = r.p[4];
            const uint32_t word = Get32(r.p + 5);
            r.p += kValueMinBytes;
            if (field->TypeAt(index) != EsbValueType::kNone) return kEsbLoadDuplicate;
            int32_t stored;
            switch (type) {
                case static_cast<uint8_t>(EsbValueType::kInt):
                    stored = field->PutInt(static_cast<int32_t>(word), index);
                    break;
                case static_cast<uint8_t>(EsbValueType::kText):
                case static_cast<uint8_t>(EsbValueType::kBytes):
                    if (word > static_cast<uint32_t>(INT32_MAX) || !r.Has(word)) return kEsbLoadTruncated;
                    stored = CEsbCodec::PutBlock(*field, index, static_cast<EsbValueType>(type), r.p, word);
                    r.p += word;
                    break;
                default:
                    return kEsbLoadBadType;
            }
            if (stored != 0) return kEsbLoadNoMemory;
        }
    }
    return kEsbLoadOk;
}

}  // namespace

CEsbField* CEsbCodec::NewField(CEsbMessage& m, int32_t tag) { return m.AddField(tag); }

bool CEsbCodec::ReserveValues(CEsbField& field, int32_t count) { return field.Reserve(count); }

int32_t CEsbCodec::PutBlock(CEsbField& field, int32_t index, EsbValueType type, const uint8_t* data,
                            uint32_t length) {
    EsbValue* value = field.Slot(index);
    if (value == nullptr) return 1;
    char* copy = field.m_message->CopyText(reinterpret_cast<const char*>(data), length);
    if (copy == nullptr) return 1;
    value->type = type;
    value->length = static_cast<int32_t>(length);
    value->number = 0;
    value->data = copy;
    return 0;
}

}  // namespace plexa_host
