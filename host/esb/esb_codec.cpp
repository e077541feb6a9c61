#include "host/esb/esb_codec.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "host/esb/esb_message.h"

namespace plexa_host {

namespace {

// The layout is little-endian whatever the machine. The test of the machine's
// order folds to a constant, so on a little-endian machine these are plain
// loads and stores.
inline bool MachineIsLittleEndian() {
    const uint8_t bytes[4] = {1, 0, 0, 0};
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word == 1;
}
inline uint32_t ToLittle32(uint32_t v) { return MachineIsLittleEndian() ? v : __builtin_bswap32(v); }
inline uint64_t ToLittle64(uint64_t v) { return MachineIsLittleEndian() ? v : __builtin_bswap64(v); }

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

constexpr size_t kTagHeadBytes = 8;   // tag, value count
constexpr size_t kValueMinBytes = 9;  // index, type, integer or length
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

namespace {

// An upper bound of the serialised size without a pass over the records:
// everything a message holds is in its arena, and each record takes at least
// its wire bytes there. A value's table entry (24 bytes) holds its index,
// type and number or length (9) and its tag's head (8) too, a text or block
// is copied with a spare byte, a stamp's entry (16) holds its 12, a trace
// line's entry (16) its length word (4) and the line its bytes and 0 byte;
// a loaded message holds its whole buffer besides.
size_t WireBound(const CEsbMessage& m) { return kEsbHeaderBytes + m.ArenaBytes(); }

// The serialised size, record by record; needed only when the bound says the
// buffer must grow (it counts overwritten values and spare table room too).
size_t ExactSize(const CEsbMessage& m) {
    size_t size = kEsbHeaderBytes;
    for (int32_t f = 0; f < m.TagCount(); ++f) {
        const CEsbField* field = m.FieldAtPosition(f);
        size_t tagBytes = 0;
        for (int32_t v = 0; v < field->ValueCount(); ++v) {
            const EsbValue& value = field->ValueAt(v);
            if (value.type == EsbValueType::kNone) continue;
            tagBytes += kValueMinBytes;
            if (value.type != EsbValueType::kInt) tagBytes += static_cast<size_t>(value.length);
            if (value.type == EsbValueType::kText) ++tagBytes;
        }
        if (tagBytes != 0) size += kTagHeadBytes + tagBytes;
    }
    size += kStampBytes * static_cast<size_t>(m.StampCount());
    for (int32_t t = 0; t < m.TraceCount(); ++t)
        size += kTraceMinBytes + static_cast<size_t>(m.TraceLengthAt(t)) + 1;
    return size;
}

}  // namespace

const void* CEsbCodec::Serialize(CEsbMessage& m, int32_t* length) {
    size_t room = WireBound(m);
    if (room > m.WireCapacity()) {
        // The bound is at most about twice the exact size for a built message
        // (a loaded one keeps its buffer as well): room for it spares the next
        // life built the same way this count.
        const size_t exact = ExactSize(m);
        if (room > 2 * exact || room > static_cast<size_t>(INT32_MAX)) room = exact;
    }
    if (room > static_cast<size_t>(INT32_MAX) || !m.ReserveWire(room)) {
        if (length != nullptr) *length = 0;
        return nullptr;
    }
    uint8_t* const start = m.WireBytes();
    uint8_t* p = start + kEsbHeaderBytes;
    // Counts and values are read into locals first: every byte stored into
    // the buffer might, for the compiler, have changed the message.
    uint32_t tagCount = 0;
    const int32_t fieldCount = m.m_fieldCount;
    for (int32_t f = 0; f < fieldCount; ++f) {
        const CEsbField* field = m.FieldAtPosition(f);
        const EsbValue* const values = field->m_values;
        const int32_t valueCount = field->m_count;
        uint8_t* head = p;
        uint32_t written = 0;
        p += kTagHeadBytes;
        for (int32_t v = 0; v < valueCount; ++v) {
            const EsbValueType type = values[v].type;
            if (type == EsbValueType::kNone) continue;
            const int32_t index = values[v].index;
            const int32_t word = type == EsbValueType::kInt ? values[v].number : values[v].length;
            const char* const data = values[v].data;
            ++written;
            p = Put32(p, static_cast<uint32_t>(index));
            *p++ = static_cast<uint8_t>(type);
            p = Put32(p, static_cast<uint32_t>(word));
            if (type == EsbValueType::kInt) continue;
            CopyShort(p, data, static_cast<size_t>(word));
            p += word;
            if (type == EsbValueType::kText) *p++ = 0;
        }
        if (written == 0) {
            p = head;
            continue;
        }
        ++tagCount;
        Put32(head, static_cast<uint32_t>(m.TagAtPosition(f)));
        Put32(head + 4, written);
    }
    const int32_t stampCount = m.m_stampCount;
    const EsbStamp* const stamps = m.m_stamps;
    for (int32_t s = 0; s < stampCount; ++s) {
        const EsbStamp stamp = stamps[s];
        p = Put32(p, static_cast<uint32_t>(stamp.code));
        p = Put64(p, static_cast<uint64_t>(stamp.ns));
    }
    const int32_t traceCount = m.m_traceCount;
    const auto* const lines = m.m_trace;
    for (int32_t t = 0; t < traceCount; ++t) {
        const auto line = lines[t];
        p = Put32(p, static_cast<uint32_t>(line.length));
        CopyShort(p, line.text, static_cast<size_t>(line.length));
        p += line.length;
        *p++ = 0;
    }
    const size_t size = static_cast<size_t>(p - start);
    uint8_t* h = start;
    h = Put32(h, kEsbMagic);
    h = Put32(h, static_cast<uint32_t>(size));
    h = Put32(h, static_cast<uint32_t>(m.m_kind));
    h = Put32(h, static_cast<uint32_t>(m.m_code));
    h = Put32(h, tagCount);
    h = Put32(h, static_cast<uint32_t>(m.m_stampCount));
    Put32(h, static_cast<uint32_t>(m.m_traceCount));
    if (length != nullptr) *length = static_cast<int32_t>(size);
    return start;
}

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
        std::memmove(m.WireBytes(), source, size);
        source = m.WireBytes();
    }
    const uint32_t magic = Get32(source);
    const uint32_t total = Get32(source + 4);
    m.Clear();
    if (magic != kEsbMagic) return kEsbLoadBadMagic;
    if (total != size) return kEsbLoadBadLength;
    // One copy of the whole buffer; texts, blocks and trace lines are read
    // in place from it.
    uint8_t* copy = static_cast<uint8_t*>(m.m_arena.Allocate(size));
    if (copy == nullptr) {
        m.Clear();
        return kEsbLoadNoMemory;
    }
    std::memcpy(copy, source, size);
    const int32_t result = LoadRecords(m, copy, size);
    if (result != kEsbLoadOk) {
        m.Clear();
        return result;
    }
    m.m_kind = static_cast<int32_t>(Get32(copy + 8));
    m.m_code = static_cast<int32_t>(Get32(copy + 12));
    return kEsbLoadOk;
}

namespace {

// Up to this many tags, or values in a tag, each is checked against those
// before it as it is read; beyond it the check sorts them once, so that a
// buffer from a peer with very many entries costs n log n, not n squared.
constexpr uint32_t kScanCheckMost = 16;

// Whether the keys repeat one; 0 when they do not, else the refusal.
template <typename KeyAt>
int32_t RepeatCheck(int32_t count, KeyAt keyAt) {
    try {
        std::vector<int32_t> keys(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) keys[static_cast<size_t>(i)] = keyAt(i);
        std::sort(keys.begin(), keys.end());
        return std::adjacent_find(keys.begin(), keys.end()) != keys.end() ? kEsbLoadDuplicate : kEsbLoadOk;
    } catch (const std::bad_alloc&) {
        return kEsbLoadNoMemory;
    }
}

}  // namespace

int32_t CEsbCodec::LoadRecords(CEsbMessage& m, const uint8_t* data, size_t size) {
    const uint32_t tagCount = Get32(data + 16);
    const uint32_t stampCount = Get32(data + 20);
    const uint32_t traceCount = Get32(data + 24);
    Reader r{data + kEsbHeaderBytes, data + size};

    if (tagCount > r.Left() / kTagHeadBytes) return kEsbLoadTruncated;
    const bool scanTags = tagCount <= kScanCheckMost;
    for (uint32_t t = 0; t < tagCount; ++t) {
        if (!r.Has(kTagHeadBytes)) return kEsbLoadTruncated;
        const int32_t tag = static_cast<int32_t>(r.U32());
        const uint32_t valueCount = r.U32();
        if (valueCount == 0) return kEsbLoadEmptyTag;
        if (valueCount > r.Left() / kValueMinBytes) return kEsbLoadTruncated;
        CEsbField* field;
        if (m.m_fieldCount < CEsbMessage::kInlineFields) {
            // The common case, without calls: a message with few tags.
            if (m.FindInline(tag) != nullptr) return kEsbLoadDuplicate;
            field = m.AddInlineField(tag);
        } else {
            if (scanTags && m.FindField(tag) != nullptr) return kEsbLoadDuplicate;
            field = m.AddField(tag);
            if (field == nullptr) return kEsbLoadNoMemory;
        }
        // An emptied field has no table: its values get one of the exact size.
        void* table = m.m_arena.Allocate(sizeof(EsbValue) * static_cast<size_t>(valueCount));
        if (table == nullptr) return kEsbLoadNoMemory;
        field->m_values = static_cast<EsbValue*>(table);
        field->m_capacity = static_cast<int32_t>(valueCount);
        const bool scanValues = valueCount <= kScanCheckMost;
        for (uint32_t v = 0; v < valueCount; ++v) {
            if (!r.Has(kValueMinBytes)) return kEsbLoadTruncated;
            const int32_t index = static_cast<int32_t>(Get32(r.p));
            const uint8_t type = r.p[4];
            const uint32_t word = Get32(r.p + 5);
            r.p += kValueMinBytes;
            if (scanValues && field->Find(index) != nullptr) return kEsbLoadDuplicate;
            if (type == static_cast<uint8_t>(EsbValueType::kInt)) {
                EsbValue* value = field->Append(index);
                value->type = EsbValueType::kInt;
                value->length = 0;
                value->number = static_cast<int32_t>(word);
                value->data = nullptr;
                continue;
            }
            if (type != static_cast<uint8_t>(EsbValueType::kText) &&
                type != static_cast<uint8_t>(EsbValueType::kBytes)) {
                return kEsbLoadBadType;
            }
            const bool text = type == static_cast<uint8_t>(EsbValueType::kText);
            if (word > static_cast<uint32_t>(INT32_MAX) ||
                !r.Has(static_cast<size_t>(word) + (text ? 1 : 0))) {
                return kEsbLoadTruncated;
            }
            if (text && r.p[word] != 0) return kEsbLoadUnterminated;
            EsbValue* value = field->Append(index);
            value->type = static_cast<EsbValueType>(type);
            value->length = static_cast<int32_t>(word);
            value->number = 0;
            value->data = reinterpret_cast<const char*>(r.p);
            r.p += word + (text ? 1 : 0);
        }
        if (!scanValues) {
            const int32_t repeat =
                RepeatCheck(field->m_count, [field](int32_t i) { return field->m_values[i].index; });
            if (repeat != kEsbLoadOk) return repeat;
        }
    }
    if (!scanTags) {
        const int32_t repeat = RepeatCheck(m.m_fieldCount, [&m](int32_t i) { return m.TagAtPosition(i); });
        if (repeat != kEsbLoadOk) return repeat;
    }

    if (stampCount > r.Left() / kStampBytes) return kEsbLoadTruncated;
    for (uint32_t s = 0; s < stampCount; ++s) {
        if (!m.AddStamp(static_cast<int32_t>(Get32(r.p)), static_cast<int64_t>(Get64(r.p + 4)))) {
            return kEsbLoadNoMemory;
        }
        r.p += kStampBytes;
    }

    if (traceCount > r.Left() / kTraceMinBytes) return kEsbLoadTruncated;
    for (uint32_t t = 0; t < traceCount; ++t) {
        if (!r.Has(kTraceMinBytes)) return kEsbLoadTruncated;
        const uint32_t lineLength = r.U32();
        if (lineLength > static_cast<uint32_t>(INT32_MAX) || !r.Has(static_cast<size_t>(lineLength) + 1)) {
            return kEsbLoadTruncated;
        }
        if (r.p[lineLength] != 0) return kEsbLoadUnterminated;
        if (!m.AddTraceInPlace(reinterpret_cast<const char*>(r.p), static_cast<int32_t>(lineLength))) {
            return kEsbLoadNoMemory;
        }
        r.p += lineLength + 1;
    }
    return r.Left() == 0 ? kEsbLoadOk : kEsbLoadTrailing;
}

}  // namespace plexa_host
