/*
 * Decodes a packed record held in memory and serves its values by row and column, converting
 * between types on request. Load copies the bytes, reads header, field table and values through
 * one bounded cursor, and publishes the result only once the whole input has been consumed. Values
 * sit in one flat array in row order, and texts stay in the copied bytes, referred to by offset.
 * Reads by name resolve to a position and then take the same path as reads by position, through
 * ValueAt, which decides what exists. A new Load clears everything first, so pointers from FieldAt
 * do not outlive it.
 */
#include "host/pack/record_unpacker.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/config_number.h"
#include "host/pack/record_format.h"

namespace plexa_host {
namespace {

namespace rf = record_format;

// Bounded little-endian reads: every Take checks the bytes left first.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    // Cannot wrap below zero, because m_at moves only after Take or Skip has checked the bytes
    // left.
    size_t Left() const { return m_size - m_at; }
    size_t At() const { return m_at; }

    // On failure neither the position nor *value changes. bytes must be at most 8, the width of
    // the result.
    bool Take(size_t bytes, uint64_t* value) {
        if (Left() < bytes) return false;
        uint64_t v = 0;
        // Bytes 0x34 0x12 give 0x34 | 0x12 << 8 = 0x1234 whatever the machine's byte order. The
        // widening to 64 bits comes before the shift, which can reach 56.
        for (size_t i = 0; i < bytes; ++i) v |= uint64_t{m_data[m_at + i]} << (8 * i);
        m_at += bytes;
        *value = v;
        return true;
    }
    bool Skip(size_t bytes) {
        if (Left() < bytes) return false;
        m_at += bytes;
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Converting a NaN or an out-of-range double to an integer is undefined in C++, so those cases are
// settled before the cast. The cast drops the fraction: -3.7 gives -3.
int32_t ClampToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

void RecordUnpacker::Clear() {
    m_loaded = false;
    m_bytes.clear();
    m_fields.clear();
    m_values.clear();
    m_rows = 0;
    m_currentRow = 0;
}

int32_t RecordUnpacker::Load(const void* data, size_t size) {
    Clear();
    if (data == nullptr || size < rf::kHeaderSize || size > rf::kMaxRecordSize) return 1;
    m_bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    Reader in(m_bytes.data(), m_bytes.size());

    uint64_t magic = 0, version = 0, fieldCount = 0, rows = 0, valueCount = 0;
    // The results of these five reads go unchecked because the size was compared with kHeaderSize
    // above.
    in.Take(4, &magic);
    in.Take(2, &version);
    in.Take(2, &fieldCount);
    in.Take(4, &rows);
    in.Take(4, &valueCount);
    // The comma expression empties the unpacker and then returns the code, so a refusal leaves no
    // half-read state. Each stage has its own number.
    if (magic != rf::kMagic) return Clear(), 2;
    if (version != rf::kVersion) return Clear(), 3;
    // Rounds up, since the last row may be short: 7 values in 3 fields give (7 + 2) / 3 = 3 rows.
    // Without fields the row count must be 0, which also avoids dividing by zero.
    const uint64_t expectedRows = fieldCount == 0 ? 0 : (valueCount + fieldCount - 1) / fieldCount;
    if (rows != expectedRows) return Clear(), 4;
    // Counts are bounded by the bytes that could hold them before anything
    // is reserved for them.
    if (fieldCount > in.Left() / rf::kFieldFixedSize) return Clear(), 5;

    m_fields.reserve(fieldCount);
    for (uint64_t f = 0; f < fieldCount; ++f) {
        uint64_t type = 0, width = 0, scale = 0, nameLength = 0;
        if (!in.Take(1, &type) || !in.Take(4, &width) || !in.Take(4, &scale) || !in.Take(2, &nameLength)) {
            return Clear(), 6;
        }
        // The name's start is noted before Skip moves past it, and Skip proves that the bytes
        // exist before they are copied.
        const size_t nameAt = in.At();
        if (!in.Skip(nameLength)) return Clear(), 7;
        Field field;
        field.type = static_cast<char>(type);
        // Going through uint32_t keeps the 32-bit pattern, so 0xFFFFFFFF becomes -1.
        field.width = static_cast<int32_t>(static_cast<uint32_t>(width));
        field.scale = static_cast<int32_t>(static_cast<uint32_t>(scale));
        field.name.assign(reinterpret_cast<const char*>(m_bytes.data() + nameAt), nameLength);
        m_fields.push_back(std::move(field));
    }

    // Can be checked only here: names vary in length, so the room left for values is known once
    // the field table has been read.
    if (valueCount > in.Left() / rf::kMinValueSize) return Clear(), 8;
    m_values.reserve(valueCount);
    for (uint64_t k = 0; k < valueCount; ++k) {
        uint64_t tag = 0, raw = 0;
        if (!in.Take(1, &tag)) return Clear(), 9;
        Value value;
        value.tag = static_cast<char>(tag);
        switch (value.tag) {
            case rf::kTagInt:
                if (!in.Take(4, &raw)) return Clear(), 9;
                value.i = static_cast<int32_t>(static_cast<uint32_t>(raw));
                break;
            case rf::kTagDouble:
                if (!in.Take(8, &raw)) return Clear(), 9;
                // Copies the bit pattern into the double; a cast would convert the integer's
                // numeric value instead.
                std::memcpy(&value.d, &raw, sizeof value.d);
                break;
            case rf::kTagChar:
                if (!in.Take(1, &raw)) return Clear(), 9;
                // The raw byte is 0 to 255, so a char value reads as a non-negative integer: byte
                // 0xE9 gives 233.
                value.i = static_cast<int32_t>(raw);
                break;
            case rf::kTagText:
                if (!in.Take(4, &raw)) return Clear(), 9;
                // Taken after the length and before the Skip, so it points at the first byte of
                // the text.
                value.textOffset = static_cast<uint32_t>(in.At());
                value.textLength = static_cast<uint32_t>(raw);
                if (!in.Skip(raw)) return Clear(), 9;
                break;
            default:
                return Clear(), 10;
        }
        m_values.push_back(value);
    }
    if (in.Left() != 0) return Clear(), 11;
    m_rows = rows;
    m_loaded = true;
    return 0;
}

// Hands out no interface for any id. The return is 0 even so, so a caller has to look at *out.
int32_t RecordUnpacker::QueryInterface(const char*, void** out) {
    if (out != nullptr) *out = nullptr;
    return 0;
}

const RecordUnpacker::Field* RecordUnpacker::FieldAt(size_t position) const {
    return position < m_fields.size() ? &m_fields[position] : nullptr;
}

// An unknown or null name gives the field count, one past the last position, which ValueAt turns
// into a missing value. With duplicate names the first field wins.
size_t RecordUnpacker::PositionOf(const char* name) const {
    if (name == nullptr) return m_fields.size();
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].name == name) return i;
    }
    return m_fields.size();
}

int32_t RecordUnpacker::FieldIndex(const char* name) const {
    const size_t position = PositionOf(name);
    return position < m_fields.size() ? static_cast<int32_t>(position) : -1;
}

const RecordUnpacker::Value* RecordUnpacker::ValueAt(size_t row, size_t position) const {
    const size_t fields = m_fields.size();
    // Checking the row first also keeps the product below from overflowing.
    if (position >= fields || row >= m_rows) return nullptr;
    const size_t k = row * fields + position;
    // Catches the gap in a short last row: with 7 values in 3 fields, row 2 position 1 is index 7
    // and does not exist.
    return k < m_values.size() ? &m_values[k] : nullptr;
}

char RecordUnpacker::ValueType(size_t row, size_t position) const {
    const Value* v = ValueAt(row, position);
    return v ? v->tag : 0;
}

int32_t RecordUnpacker::Int(size_t row, size_t position) const {
    const Value* v = ValueAt(row, position);
    if (v == nullptr) return 0;
    switch (v->tag) {
        case rf::kTagInt:
        case rf::kTagChar:
            return v->i;
        case rf::kTagDouble:
            return ClampToInt(v->d);
        // Load admits four tags only, so what remains here is a text.
        default:
            return PLEXA2::ParseConfigNumber(Text(row, position).c_str());
    }
}

double RecordUnpacker::Double(size_t row, size_t position) const {
    const Value* v = ValueAt(row, position);
    if (v == nullptr) return 0.0;
    switch (v->tag) {
        case rf::kTagInt:
        case rf::kTagChar:
            return v->i;
        case rf::kTagDouble:
            return v->d;
        default: {
            const std::string text = Text(row, position);
            // strtod needs a terminated string, and the bytes in the record have no terminator,
            // hence the copy.
            return std::strtod(text.c_str(), nullptr);
        }
    }
}

char RecordUnpacker::Char(size_t row, size_t position) const {
    const Value* v = ValueAt(row, position);
    if (v == nullptr) return '\0';
    if (v->tag == rf::kTagText) {
        // An empty text has no byte of its own; its offset may even be the end of the buffer.
        return v->textLength > 0 ? static_cast<char>(m_bytes[v->textOffset]) : '\0';
    }
    if (v->tag == rf::kTagChar) return static_cast<char>(v->i);
    // A number reads as the first character of its text.
    const std::string text = Text(row, position);
    return text.empty() ? '\0' : text[0];
}

std::string RecordUnpacker::Text(size_t row, size_t position) const {
    const Value* v = ValueAt(row, position);
    if (v == nullptr) return std::string();
    switch (v->tag) {
        case rf::kTagInt:
            return std::to_string(v->i);
        case rf::kTagChar:
            return std::string(1, static_cast<char>(v->i));
        case rf::kTagDouble: {
            char buffer[32];
            // Fifteen significant digits hide binary rounding, so 0.1 + 0.2 reads as 0.3, but they
            // do not restore every double exactly. The longest result, with sign and exponent,
            // fits in the buffer.
            std::snprintf(buffer, sizeof buffer, "%.15g", v->d);
            return buffer;
        }
        default:
            // Built from pointer and length, so NUL bytes inside the text are kept.
            return std::string(reinterpret_cast<const char*>(m_bytes.data() + v->textOffset), v->textLength);
    }
}

int32_t RecordUnpacker::Int(size_t row, const char* name) const { return Int(row, PositionOf(name)); }
double RecordUnpacker::Double(size_t row, const char* name) const { return Double(row, PositionOf(name)); }
char RecordUnpacker::Char(size_t row, const char* name) const { return Char(row, PositionOf(name)); }
std::string RecordUnpacker::Text(size_t row, const char* name) const { return Text(row, PositionOf(name)); }

// A current row past the end gives 0, since SetRow accepts any number and ValueAt does the
// checking.
int32_t RecordUnpacker::IntByName(const char* name) { return Int(m_currentRow, PositionOf(name)); }

}  // namespace plexa_host
