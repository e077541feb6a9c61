// Fuzzes Load of a packed record. A refused record must leave the unpacker
// empty; an accepted one must read back every value every way without going
// out of bounds, render as a table, and pack again to exactly its own bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/pack/management_record.h"
#include "host/pack/record_packer.h"
#include "host/pack/record_unpacker.h"

using plexa_host::RecordPacker;
using plexa_host::RecordUnpacker;

namespace {

bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Packs what `record` reads back; false when a text holds a NUL, which the
// packer's C-text operations cannot carry, or when values stand without any
// field, so that no (row, position) reaches them.
bool Repack(const RecordUnpacker& record, RecordPacker* packer) {
    if (record.FieldCount() == 0 && record.ValueCount() != 0) return false;
    packer->Begin();
    for (size_t f = 0; f < record.FieldCount(); ++f) {
        const RecordUnpacker::Field* field = record.FieldAt(f);
        if (HasNul(field->name)) return false;
        packer->DeclareField(field->name.c_str(), field->type, field->width, field->scale);
    }
    const size_t fields = record.FieldCount();
    for (size_t k = 0; k < record.ValueCount(); ++k) {
        const size_t row = k / fields;
        const size_t position = k % fields;
        switch (record.ValueType(row, position)) {
            case 'I':
                packer->PutInt(record.Int(row, position));
                break;
            case 'F':
                packer->PutDouble(record.Double(row, position));
                break;
            case 'C':
                packer->PutChar(record.Char(row, position));
                break;
            case 'S': {
                const std::string text = record.Text(row, position);
                if (HasNul(text)) return false;
                packer->PutText(text.c_str());
                break;
            }
            default:
                std::abort();  // an accepted record has a tag on every value
        }
    }
    packer->Finish();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that a read past the end is caught.
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (size > 0) std::memcpy(buffer, data, size);
    RecordUnpacker record;
    const int32_t result = record.Load(size == 0 ? nullptr : buffer, size);
    std::free(buffer);  // the unpacker keeps its own copy
    if (result != 0) {
        if (record.Loaded() || record.FieldCount() != 0 || record.ValueCount() != 0 ||
            record.RowCount() != 0) {
            std::abort();
        }
        return 0;
    }
    const size_t fields = record.FieldCount();
    if (fields == 0 ? record.RowCount() != 0
                    : record.RowCount() != (record.ValueCount() + fields - 1) / fields) {
        std::abort();
    }
    uint64_t sink = 0;
    for (size_t row = 0; row <= record.RowCount(); ++row) {
        record.SetRow(row);
        for (size_t f = 0; f <= fields; ++f) {
            sink += static_cast<uint64_t>(record.Int(row, f)) + static_cast<uint64_t>(record.Char(row, f)) +
                    record.Text(row, f).size() + static_cast<uint64_t>(record.Double(row, f) != 0.0);
            if (f < fields) sink += static_cast<uint64_t>(record.IntByName(record.FieldAt(f)->name.c_str()));
        }
    }
    sink += plexa_host::RenderTable(record).size();
    if (sink == 1) std::abort();  // keeps the reads from being optimised away; cannot matter

    RecordPacker packer;
    if (Repack(record, &packer)) {
        if (static_cast<size_t>(packer.Size()) != size || std::memcmp(packer.Data(), data, size) != 0)
            std::abort();
    }
    return 0;
}
