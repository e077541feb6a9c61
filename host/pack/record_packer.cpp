/*
 * Encodes declarations and values into two separate buffers as they arrive, which is why their
 * calls may be mixed freely. Assemble joins them behind a header whose counts are known only then.
 * Each successful change sets m_dirty, and Finish, Data and Size all go through Assemble, so the
 * joined record is rebuilt only after a change. Limits are checked before the first byte is
 * written, so a refused call leaves both buffers intact.
 */
#include "host/pack/record_packer.h"

#include <cstring>

#include "host/pack/record_format.h"

namespace plexa_host {
namespace {

namespace rf = record_format;

void PutU8(std::vector<uint8_t>* out, uint8_t v) { out->push_back(v); }

// Lowest byte first, whatever the machine's own order: 0x43525850 in 4 bytes is written as 50 58
// 52 43.
void PutLE(std::vector<uint8_t>* out, uint64_t v, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

RecordPacker::RecordPacker(Ownership ownership, std::shared_ptr<std::atomic<int32_t>> liveCount)
    : m_ownership(ownership), m_liveCount(std::move(liveCount)) {
    if (m_liveCount) m_liveCount->fetch_add(1, std::memory_order_relaxed);
}

RecordPacker::~RecordPacker() {
    if (m_liveCount) m_liveCount->fetch_sub(1, std::memory_order_relaxed);
}

int32_t RecordPacker::QueryInterface(const char*, void** out) {
    if (out != nullptr) *out = nullptr;
    return 0;
}

int32_t RecordPacker::AddRef() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }

int32_t RecordPacker::Release() {
    if (m_ownership == kHostOwned) {
        // The loop lowers the count only while it is above zero, so surplus Release calls keep
        // returning 0 and the object stays with its creator.
        int32_t refs = m_refs.load(std::memory_order_relaxed);
        while (refs > 0 && !m_refs.compare_exchange_weak(refs, refs - 1, std::memory_order_relaxed)) {
        }
        return refs > 0 ? refs - 1 : 0;
    }
    // acq_rel makes what other threads did before their Release visible to the one that deletes.
    // After the delete only the local left is used.
    const int32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left <= 0) delete this;
    return left < 0 ? 0 : left;
}

int32_t RecordPacker::Begin() {
    m_fieldCount = 0;
    m_valueCount = 0;
    m_fields.clear();
    m_values.clear();
    m_record.clear();
    m_dirty = true;
    return 0;
}

// Measures the record as it would be assembled, header included, although the parts are still
// apart.
bool RecordPacker::Fits(size_t more) const {
    return rf::kHeaderSize + m_fields.size() + m_values.size() + more <= rf::kMaxRecordSize;
}

int32_t RecordPacker::DeclareField(const char* name, char type, int32_t width, int32_t scale) {
    const size_t length = name ? std::strlen(name) : 0;
    if (m_fieldCount >= rf::kMaxFields || length > rf::kMaxNameLength) return 1;
    if (!Fits(rf::kFieldFixedSize + length)) return 1;
    PutU8(&m_fields, static_cast<uint8_t>(type));
    PutLE(&m_fields, static_cast<uint32_t>(width), 4);
    PutLE(&m_fields, static_cast<uint32_t>(scale), 4);
    PutLE(&m_fields, length, 2);
    // A null name has length 0 here, so the range is empty and nothing is read through the
    // pointer.
    m_fields.insert(m_fields.end(), name, name + length);
    ++m_fieldCount;
    m_dirty = true;
    return 0;
}

int32_t RecordPacker::PutText(const char* text) {
    const size_t length = text ? std::strlen(text) : 0;
    // The header stores the value count in 32 bits, hence the bound; 1 + 4 is the tag and the
    // length prefix.
    if (m_valueCount >= UINT32_MAX || !Fits(1 + 4 + length)) return 1;
    PutU8(&m_values, rf::kTagText);
    PutLE(&m_values, length, 4);
    m_values.insert(m_values.end(), text, text + length);
    ++m_valueCount;
    m_dirty = true;
    return 0;
}

int32_t RecordPacker::PutInt(int32_t value) {
    if (m_valueCount >= UINT32_MAX || !Fits(1 + 4)) return 1;
    PutU8(&m_values, rf::kTagInt);
    PutLE(&m_values, static_cast<uint32_t>(value), 4);
    ++m_valueCount;
    m_dirty = true;
    return 0;
}

int32_t RecordPacker::PutDouble(double value) {
    if (m_valueCount >= UINT32_MAX || !Fits(1 + 8)) return 1;
    uint64_t bits = 0;
    // Copies the bit pattern unchanged, so NaN payloads and negative zero survive.
    std::memcpy(&bits, &value, sizeof bits);
    PutU8(&m_values, rf::kTagDouble);
    PutLE(&m_values, bits, 8);
    ++m_valueCount;
    m_dirty = true;
    return 0;
}

int32_t RecordPacker::PutChar(char value) {
    if (m_valueCount >= UINT32_MAX || !Fits(1 + 1)) return 1;
    PutU8(&m_values, rf::kTagChar);
    PutU8(&m_values, static_cast<uint8_t>(value));
    ++m_valueCount;
    m_dirty = true;
    return 0;
}

void RecordPacker::Assemble() {
    // Leaving a current record alone keeps a pointer from Data valid across a following Size or
    // Finish.
    if (!m_dirty) return;
    // Rounds up so that a short last row counts: 7 values over 3 fields give (7 + 2) / 3 = 3 rows.
    // The zero case avoids a division by zero.
    const size_t rows = m_fieldCount == 0 ? 0 : (m_valueCount + m_fieldCount - 1) / m_fieldCount;
    m_record.clear();
    m_record.reserve(rf::kHeaderSize + m_fields.size() + m_values.size());
    PutLE(&m_record, rf::kMagic, 4);
    PutLE(&m_record, rf::kVersion, 2);
    PutLE(&m_record, m_fieldCount, 2);
    PutLE(&m_record, rows, 4);
    PutLE(&m_record, m_valueCount, 4);
    m_record.insert(m_record.end(), m_fields.begin(), m_fields.end());
    m_record.insert(m_record.end(), m_values.begin(), m_values.end());
    m_dirty = false;
}

int32_t RecordPacker::Finish() {
    Assemble();
    return 0;
}

const void* RecordPacker::Data() {
    Assemble();
    return m_record.data();
}

int32_t RecordPacker::Size() {
    Assemble();
    // The cast cannot overflow, since Fits holds the record to 2^30 bytes.
    return static_cast<int32_t>(m_record.size());
}

}  // namespace plexa_host
