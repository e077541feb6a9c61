// RecordUnpacker: reads a record in the layout of record_format.h, and is
// the management request the host hands to a service (IntByName).
//
// Load copies the bytes and checks all of them before anything can be read:
// 0 when the record is sound, non-zero when it is malformed (wrong magic or
// version, a count or length past the end, row count not matching, bytes
// after the last value). A refused record leaves the unpacker empty.
//
// Reading: by (row, position) or (row, field name). A value that is not
// there (row or position out of range, an unknown name, the short last row)
// reads as 0, 0.0, NUL or an empty text, and ValueType gives 0 for it.
// Conversions: an integer reads as its decimal text, a text as an integer by
// the configuration number rule and as a double by strtod (no digits: 0.0),
// a double as an integer truncated toward zero and clamped to the 32-bit
// range, a char as the integer of its byte and as a one-character text.
//
// IntByName reads the current row (0 until SetRow changes it).
//
// Threads: Load and SetRow on one thread; the other reads from any number
// of threads once loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/irecord.h"

namespace plexa_host {

class RecordUnpacker final : public IRecordUnpacker {
public:
    struct Field {
        std::string name;
        char type = 0;
        int32_t width = 0;
        int32_t scale = 0;
    };

    RecordUnpacker() = default;
    RecordUnpacker(const RecordUnpacker&) = delete;
    RecordUnpacker& operator=(const RecordUnpacker&) = delete;

    int32_t Load(const void* data, size_t size);

    // IKnown: owned by whoever made it; Release only counts.
    int32_t QueryInterface(const char* id, void** out) override;
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    int32_t Reserved3() override { return 0; }
    int32_t Reserved4() override { return 0; }
    int32_t Reserved5() override { return 0; }
    int32_t Reserved6() override { return 0; }
    int32_t Reserved7() override { return 0; }
    int32_t Reserved8() override { return 0; }
    int32_t Reserved9() override { return 0; }
    int32_t Reserved10() override { return 0; }
    int32_t Reserved11() override { return 0; }
    int32_t Reserved12() override { return 0; }
    int32_t Reserved13() override { return 0; }
    int32_t Reserved14() override { return 0; }
    int32_t Reserved15() override { return 0; }
    int32_t IntByName(const char* name) override;

    bool Loaded() const { return m_loaded; }
    size_t FieldCount() const { return m_fields.size(); }
    const Field* FieldAt(size_t position) const;
    // Position of the first field named `name`, or -1.
    int32_t FieldIndex(const char* name) const;
    size_t RowCount() const { return m_rows; }
    size_t ValueCount() const { return m_values.size(); }

    void SetRow(size_t row) { m_currentRow = row; }
    size_t CurrentRow() const { return m_currentRow; }

    // The tag of the value ('I', 'F', 'C', 'S'), or 0 when there is none.
    char ValueType(size_t row, size_t position) const;
    int32_t Int(size_t row, size_t position) const;
    double Double(size_t row, size_t position) const;
    char Char(size_t row, size_t position) const;
    std::string Text(size_t row, size_t position) const;

    int32_t Int(size_t row, const char* name) const;
    double Double(size_t row, const char* name) const;
    char Char(size_t row, const char* name) const;
    std::string Text(size_t row, const char* name) const;

private:
    struct Value {
        char tag = 0;
        int32_t i = 0;
        double d = 0.0;
        uint32_t textOffset = 0;  // into m_bytes, for 'S'
        uint32_t textLength = 0;
    };

    void Clear();
    const Value* ValueAt(size_t row, size_t position) const;
    size_t PositionOf(const char* name) const;  // FieldCount() when unknown

    bool m_loaded = false;
    std::vector<uint8_t> m_bytes;  // the record's own copy; texts point into it
    std::vector<Field> m_fields;
    std::vector<Value> m_values;
    size_t m_rows = 0;
    size_t m_currentRow = 0;
};

}  // namespace plexa_host
