// Fuzzes Load of a packed record. A refused record must leave the unpacker
// empty; an accepted one must read back every value every way without going
// out of bounds, render as a table, and pack again to exactly its own bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/config_number.h"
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
    // Every read in range or out of it, with the conversions agreeing.
    for (size_t row = 0; row <= record.RowCount(); ++row) {
        record.SetRow(row);
        for (size_t f = 0; f <= fields; ++f) {
            const std::string text = record.Text(row, f);
            const char type = record.ValueType(row, f);
            if (type == 0 && (!text.empty() || record.Int(row, f) != 0 || record.Double(row, f) != 0.0))
                std::abort();
            if ((type == 'I' || type == 'S') &&
                record.Int(row, f) != PLEXA2::ParseConfigNumber(text.c_str())) {
                std::abort();
            }
            if (type == 'C' && (text.size() != 1 || record.Char(row, f) != text[0])) std::abort();
            if (f < fields) {
                const std::string& name = record.FieldAt(f)->name;
                const int32_t first = record.FieldIndex(name.c_str());
                const int32_t asRead = record.IntByName(name.c_str());
                // A name with a NUL is looked up as the C text before it.
                if (name.find('\0') == std::string::npos) {
                    if (first < 0 || static_cast<size_t>(first) > f || record.FieldAt(first)->name != name)
                        std::abort();
                    if (asRead != record.Int(row, static_cast<size_t>(first))) std::abort();
                }
            }
        }
    }
    const std::string table = plexa_host::RenderTable(record);
    const size_t lines = static_cast<size_t>(std::count(table.begin(), table.end(), '\n'));
    if (lines != (fields == 0 ? 0 : record.RowCount() + 2)) std::abort();

    RecordPacker packer;
    if (Repack(record, &packer)) {
        if (static_cast<size_t>(packer.Size()) != size || std::memcmp(packer.Data(), data, size) != 0)
            std::abort();
    }
    return 0;
}
