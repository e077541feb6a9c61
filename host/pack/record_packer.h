// RecordPacker: writes a record in the layout of record_format.h.
//
// Two ways of use, both giving the same bytes:
//   - from PackService::NewPacker: Begin, declarations, values, Finish, then
//     Data and Size; Release ends it;
//   - as a management answer: the host makes one (kHostOwned), the handler
//     only declares fields and puts values, and the host reads Data and Size
//     (or hands the bytes to a RecordUnpacker). Release then only counts.
// Declarations and values may come in any order; the record always lists the
// declarations first. Begin starts over with an empty record.
//
// Results: 0 done; 1 refused (too many fields, a name too long, or a record
// past record_format::kMaxRecordSize), and nothing is added then. A null
// name or text is taken as an empty text.
//
// Threads: one thread at a time. Data() stays valid until the next call
// that changes the packer, or its end.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/irecord.h"

namespace plexa_host {

class RecordPacker final : public IRecordPacker {
public:
    enum Ownership {
        kHostOwned,     // the creator ends it; Release only counts
        kEndsOnRelease  // created with new; the last Release deletes it
    };

    explicit RecordPacker(Ownership ownership = kHostOwned,
                          std::shared_ptr<std::atomic<int32_t>> liveCount = nullptr);
    ~RecordPacker();
    RecordPacker(const RecordPacker&) = delete;
    RecordPacker& operator=(const RecordPacker&) = delete;

    int32_t QueryInterface(const char* id, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    int32_t Reserved3() override { return 0; }
    int32_t Begin() override;
    int32_t Reserved5() override { return 0; }
    int32_t DeclareField(const char* name, char type, int32_t width, int32_t scale) override;
    int32_t PutText(const char* text) override;
    int32_t PutInt(int32_t value) override;
    int32_t PutDouble(double value) override;
    int32_t PutChar(char value) override;
    int32_t Reserved11() override { return 0; }
    // Seals the bytes; returns 0.
    int32_t Finish() override;
    const void* Data() override;
    int32_t Size() override;

    size_t FieldCount() const { return m_fieldCount; }
    size_t ValueCount() const { return m_valueCount; }

private:
    bool Fits(size_t more) const;
    void Assemble();

    Ownership m_ownership;
    std::shared_ptr<std::atomic<int32_t>> m_liveCount;
    std::atomic<int32_t> m_refs{1};

    size_t m_fieldCount = 0;
    size_t m_valueCount = 0;
    std::vector<uint8_t> m_fields;  // encoded declarations
    std::vector<uint8_t> m_values;  // encoded values
    std::vector<uint8_t> m_record;  // header + fields + values, when !m_dirty
    bool m_dirty = true;
};

}  // namespace plexa_host
