#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "host/esb/bump_arena.h"
#include "host/esb/esb_codec.h"
#include "interfaces/iesb_message.h"

namespace plexa_host {

class CEsbMessage;
class CMessageFactory;
struct FactoryThreadCache;

enum class EsbValueType : uint8_t { kNone = 0, kInt = 1, kText = 2, kBytes = 3 };

// The longest block PutBytes keeps: 1 GiB, as long as the longest record the
// record packer makes, and short enough that a message holding it still fits
// the serialised form (whose lengths end at INT32_MAX). Every block up to it
// is kept, the record growing as far as it takes; a longer one, or one that
// finds no memory, is refused and counted by the message's factory
// (CMessageFactory::BodiesNotKept), never dropped unseen.
constexpr int32_t kEsbMaxBodyBytes = int32_t{1} << 30;

// One value as the host reads it back: its bytes stay in the message.
struct EsbValue {
    int32_t index;
    EsbValueType type;
    int32_t length;  // bytes of a text (without its 0 byte) or of a block
    int32_t number;
    const char* data;
};

struct EsbStamp {
    int32_t code;
    int64_t ns;  // steady clock, nanoseconds
};

// The accessor of one tag of a message, owned by its message and valid for
// the message's whole life; it reads and writes the message's record. It
// knows which indexes of 0..30 its tag holds (and whether any other), so
// that a put of a new index appends without looking for it and a read of a
// missing one finds nothing without a look. Mixed reads: an integer reads as
// its decimal text, a text as an integer by the configuration number rule; a
// block reads as no text and 0, and only a block has bytes.
class CEsbField final : public IEsbField {
public:
    int32_t QueryInterface(const char* id, void** out) override;
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    // Valid until the message is reset, loaded or released.
    const char* TextAt(int32_t index) override;
    int32_t IntAt(int32_t index) override;
    const void* BytesAt(int32_t* length, int32_t index) override;
    int32_t Reserved6() override { return 0; }
    // Results: 0 stored, 1 refused (null bytes with a length, a negative
    // length, a block longer than kEsbMaxBodyBytes, a record that would pass
    // INT32_MAX bytes, or no memory). A refused block is not stored, so a
    // request built anew has none, and the factory counts it.
    int32_t PutText(const char* text, int32_t index) override;
    int32_t PutInt(int32_t value, int32_t index) override;
    int32_t PutBytes(const void* data, int32_t length) override;

    // Host side: what tests, the host and the codec read.
    int32_t Tag() const;
    // The values the tag holds, in the order they were put.
    int32_t ValueCount() const;
    EsbValue ValueAt(int32_t position) const;
    EsbValueType TypeAt(int32_t index) const;

private:
    friend class CEsbMessage;
    friend class CEsbCodec;

    // Indexes 0..30 by their own bit of m_present; this bit stands for all others.
    static constexpr uint32_t kOtherIndexes = 1u << 31;
    static constexpr uint32_t kDirectIndexes = 31;
    // m_home: the bytes from the object back to its message, or (with this
    // bit) to the slot of a block of fields that holds the message's address.
    static constexpr uint16_t kHomeInBlock = 0x8000u;
    static constexpr uint16_t kHomeDistance = 0x7fffu;
    // m_first when the tag's first value lies further than 16 bits reach.
    static constexpr uint16_t kFirstFar = 0xFFFFu;

    // Once, when the message makes the object.
    void SetHome(const void* home, bool inBlock) {
        const auto distance =
            static_cast<uint16_t>(reinterpret_cast<uintptr_t>(this) - reinterpret_cast<uintptr_t>(home));
        m_home = static_cast<uint16_t>(distance | (inBlock ? kHomeInBlock : 0u));
    }
    inline CEsbMessage* Message() const;
    inline int32_t TagIn(const CEsbMessage* message) const;
    // The bit of m_present that says whether `index` may be there.
    static uint32_t BitOf(int32_t index) {
        return static_cast<uint32_t>(index) < kDirectIndexes ? 1u << index : kOtherIndexes;
    }
    // The entry of the value at `index`, or null.
    inline const uint8_t* Find(int32_t index) const;
    // Notes a value appended at record offset `offset` for `index`.
    void NoteValue(int32_t index, uint32_t offset) {
        m_present |= BitOf(index);
        if (m_first == 0) m_first = offset < kFirstFar ? static_cast<uint16_t>(offset) : kFirstFar;
    }
    // The puts' common case: the message of an inline field that holds a tag
    // of its message's current life and no value at `index`, a direct index
    // (below 31); null for any other.
    inline CEsbMessage* InlineForNewIndex(int32_t index) const;
    // NoteValue for a direct index.
    void NoteDirect(int32_t index, uint32_t offset) {
        m_present |= 1u << index;
        if (m_first == 0) m_first = offset < kFirstFar ? static_cast<uint16_t>(offset) : kFirstFar;
    }
    void Empty() {
        m_first = 0;
        m_present = 0;
    }
    // Whether the object holds a tag of its message's current life (one
    // left from an earlier life, or the sink's, holds none and refuses puts).
    bool HoldsTag() const { return HoldsTagIn(Message()); }
    inline bool HoldsTagIn(const CEsbMessage* message) const;
    const char* IntAsText(const uint8_t* entry);
    int32_t BodyNotKept();
    // The puts past their common case: a value there already, a long form,
    // no room left, or an accessor of an earlier life.
    int32_t PutTextSlow(const char* text, size_t length, int32_t index);
    int32_t PutIntSlow(int32_t value, int32_t index);
    // A checked block that is not a first one, is long or finds no room.
    int32_t PutBytesSlow(const void* data, int32_t length);

    uint16_t m_home = 0;
    uint16_t m_first = 0;  // record offset of the tag's first value; 0 before one
    uint32_t m_present = 0;
};

// A host message: one record in the serialised form (esb_codec.h), written
// entry by entry as values, stamps and trace lines are put, in memory the
// message owns and Reset rewinds; the fields of its tags are its index. A
// block grows by moving to a larger one, and the old one stays until the next
// Reset or Load, so that what a read gave stays readable. Used by one thread
// at a time. A message from a factory goes back to it with Release; one made
// directly (no factory) is deleted by its owner and Release does nothing.
class CEsbMessage final : public IEsbMessage {
public:
    explicit CEsbMessage(CMessageFactory* factory = nullptr);
    ~CEsbMessage();

    int32_t QueryInterface(const char* id, void** out) override;
    int32_t AddRef() override { return 1; }
    int32_t Release() override;
    IEsbField* Field(int32_t tag) override;
    // 0, or an EsbLoadResult code; on a refusal the message is left empty.
    // The buffer is checked and copied once, whole, unless it is this
    // message's own record (what its Serialize gave), which is only checked.
    int32_t Load(const void* buffer, int32_t length) override;
    int32_t Reserved5() override { return 0; }
    // Valid until the next Serialize, Load or the message's end; null (and
    // length 0) only when memory runs out.
    const void* Serialize(int32_t* length) override;
    int32_t Stamp(int32_t code) override;
    int32_t Reset(int32_t kind, int32_t code) override;
    int32_t Reserved9() override { return 0; }
    int32_t Reserved10() override { return 0; }
    int32_t Reserved11() override { return 0; }
    int32_t Reserved12() override { return 0; }
    int32_t Reserved13() override { return 0; }
    int32_t Reserved14() override { return 0; }
    int32_t Reserved15() override { return 0; }
    int32_t AppendTrace(const char* text) override;

    // Host side: what tests, the host and the codec read.
    int32_t Kind() const { return static_cast<int32_t>(EsbGet32(m_record + 8)); }
    int32_t Code() const { return static_cast<int32_t>(EsbGet32(m_record + 12)); }
    // A paced request's intended start (its slot), on EsbNowNs's clock; 0 for
    // a message that was not paced or whose lifetime is not recorded.
    int64_t IntendedStartNs() const { return m_serviceStartNs > 0 ? m_lifeStartNs : 0; }
    // A paced request whose slot lay after the stop: the answering side lets
    // it go unsent and uncounted, and no lifetime of it is recorded.
    bool PacedPastStop() const { return m_serviceStartNs == kPastStop; }
    int32_t StampCount() const { return static_cast<int32_t>(m_stampCount); }
    EsbStamp StampAt(int32_t i) const;
    int32_t TraceCount() const { return static_cast<int32_t>(m_traceCount); }
    const char* TraceAt(int32_t i) const;
    int32_t TraceLengthAt(int32_t i) const;
    // The tags that hold values, in the order of their first values (a walk
    // of the record: for tests and tools, not for every request).
    int32_t TagCount() const;
    int32_t TagAtPosition(int32_t position) const;
    const CEsbField* FieldAtPosition(int32_t position) const;
    CEsbField* FieldAtPosition(int32_t position) {
        return const_cast<CEsbField*>(static_cast<const CEsbMessage*>(this)->FieldAtPosition(position));
    }
    // Field() as our own type.
    CEsbField* FieldOf(int32_t tag) { return static_cast<CEsbField*>(Field(tag)); }
    // The tag's field when the message holds a value of it, else null.
    // Reaches no new tag, but for a loaded record with more tags than were
    // indexed, whose fields are made as they are asked for.
    const CEsbField* FindField(int32_t tag) const;
    // The integer at `index` of `tag` into *value, as IntAt reads it; false
    // (and *value untouched) when the tag has no value there. Reaches no new
    // tag.
    bool ReadInt(int32_t tag, int32_t index, int32_t* value);
    // The record's bytes, header included (Serialize's length without dead entries).
    size_t RecordBytes() const { return m_used; }
    // Empties the message: kind and code 0, no values, stamps or trace lines.
    inline void Clear();

    // Room before the record for a head of up to kFrameHeadRoom bytes: a
    // transport that sends the record behind a head of its own writes the
    // head into the first `headBytes` of the frame and sends the frame as one
    // buffer, without a copy. The frame (head room, then the serialised
    // record) and its length; null when memory runs out or the head is too
    // long. Valid as Serialize's result is.
    static constexpr uint32_t kFrameHeadRoom = 12;
    void* FrameRoom(uint32_t headBytes, int32_t* length);

    // Our message behind an interface pointer, or null for any other object.
    static CEsbMessage* FromInterface(IEsbMessage* message);
    // The identifier QueryInterface answers with the message object itself.
    static const char kHostMessageId[];

private:
    friend class CEsbField;
    friend class CEsbCodec;
    friend class CMessageFactory;

    // A request's tags and the one its answer is checked for; more tags go
    // to blocks of fields made on demand and kept.
    static constexpr int32_t kInlineFields = 5;
    static constexpr int32_t kBlockFields = 8;
    // The default request as it ends its life (its values, a stamp and two
    // trace lines: 358 bytes) fits the message's own block with the room for
    // a transport's head; a longer one moves to a block of its own once and
    // keeps it.
    static constexpr uint32_t kInlineBlockBytes = 376;
    // Tags a loaded record may hold and still get fields while it is
    // checked; beyond them a field is made when it is asked for.
    static constexpr uint32_t kLoadIndexedTags = 256;
    // m_flags.
    static constexpr uint8_t kHasDeadEntries = 1;
    static constexpr uint8_t kTagsNotIndexed = 2;

    struct FieldBlock {
        CEsbMessage* owner;
        uint32_t firstMade;  // the number, among the fields made in a life, of fields[0]
        int32_t tags[kBlockFields];
        CEsbField fields[kBlockFields];
    };
    // What only some messages need, made on first need and kept.
    struct Extra {
        std::vector<std::unique_ptr<FieldBlock>> blocks;  // fields beyond the inline ones
        uint8_t* heapBlock = nullptr;                     // the record's block when it outgrew the inline one
        uint32_t heapBlockBytes = 0;
        std::vector<uint8_t*> retired;  // blocks left by growth in this life
        // The decimal texts of integers read as text, by their entry's offset.
        std::vector<std::pair<uint32_t, const char*>> intTexts;
        CBumpArena texts{256};
        std::vector<uint8_t> wire;       // Serialize's buffer, for a record with dead entries
        std::vector<uint8_t> loadCopy;   // a buffer Load must move out of the way first
        std::vector<uint64_t> loadKeys;  // values Load checks for repeats by sorting
        ~Extra();
    };

    Extra* GetExtra();
    std::vector<int32_t> TagsInOrder() const;
    // The field of `tag` among those made, or null.
    CEsbField* FindMade(int32_t tag) const;
    CEsbField* MadeAt(uint32_t made) const {
        return made < static_cast<uint32_t>(kInlineFields)
                   ? const_cast<CEsbField*>(&m_fields[made])
                   : &m_extra->blocks[(made - kInlineFields) / kBlockFields]
                          ->fields[(made - kInlineFields) % kBlockFields];
    }
    int32_t TagOfMade(uint32_t made) const {
        return made < static_cast<uint32_t>(kInlineFields)
                   ? m_tags[made]
                   : m_extra->blocks[(made - kInlineFields) / kBlockFields]
                         ->tags[(made - kInlineFields) % kBlockFields];
    }
    // The next field, for `tag`; the sink when memory runs out.
    CEsbField* MakeField(int32_t tag);
    IEsbField* FieldBeyondInline(int32_t tag);
    CEsbField* MakeFieldBeyondInline(int32_t tag);
    // A made field learns its values from the record (a loaded record with
    // too many tags to index while it was checked).
    void IndexFromRecord(CEsbField* field, int32_t tag);
    static CEsbField* SinkField();

    // `bytes` of room at the record's end, the record moved to a larger
    // block when it has too little; null when memory runs out or the record
    // would pass INT32_MAX bytes.
    uint8_t* Room(uint32_t bytes) {
        if (bytes <= m_capacity - m_used) return m_record + m_used;
        return Grow(bytes);
    }
    uint8_t* Grow(uint32_t bytes);
    // Frees the blocks left by growth.
    void FreeRetired();
    // A record block for `recordBytes`, the old one kept or freed; false
    // when memory runs out (the record is then as it was).
    bool MoveTo(uint32_t recordBytes, bool keepOld, bool copy);
    // The entry of `tag` and `index`, looked for from `from` (the tag's
    // first value); null when none.
    const uint8_t* ScanFor(int32_t tag, int32_t index, uint32_t from) const;
    // ScanFor once the first value is known not to be it (`from` is a value's
    // offset).
    const uint8_t* ScanPastFirst(int32_t tag, int32_t index, uint32_t from) const;
    // ScanFor with its most common end, the tag's first value in the short
    // form, looked at without a call.
    inline const uint8_t* FindValue(int32_t tag, int32_t index, uint32_t from) const;
    const uint8_t* ScanOn(int32_t tag, int32_t index, uint32_t from, bool shortKey, uint32_t key) const;
    // Marks a value's entry as put over.
    void Kill(const uint8_t* entry) {
        m_record[entry - m_record] |= esb_entry::kDead;
        m_flags |= kHasDeadEntries;
    }
    void ForgetIntText(const uint8_t* entry);
    int32_t AppendInt(CEsbField* field, int32_t tag, int32_t index, int32_t value);
    int32_t AppendBlock(CEsbField* field, int32_t tag, int32_t index, uint8_t type, const void* data,
                        uint32_t length);
    inline void ResetFields();
    void ResetExtra(uint32_t fieldsMade);
    void WriteKindAndCode(int32_t kind, int32_t code) {
        EsbPut32(m_record + 8, static_cast<uint32_t>(kind));
        EsbPut32(m_record + 12, static_cast<uint32_t>(code));
    }
    int32_t LoadRecord(const uint8_t* source, uint32_t size);
    // Reset of a message that holds something, and Reset's pacing of a
    // request and start of its clock: each out of its common path; 0.
    int32_t RewindAndReset(int32_t kind, int32_t code);
    int32_t StartLife(int32_t kind);
    // AppendTrace once the text's length is known: apart from the length's
    // call, so that the caller keeps only the text across it.
    int32_t AppendTraceOf(const char* text, size_t length);

    // What Release, Clear and the puts touch comes first.
    CMessageFactory* m_factory;
    // The factory's: the cache of the thread that took the message last,
    // where a release on another thread sends it back, and the link of the
    // free messages on their way there.
    FactoryThreadCache* m_home = nullptr;
    CEsbMessage* m_nextFree = nullptr;
    int64_t m_lifeStartNs = 0;  // 0: lifetime not recorded
    // A paced request (request_pacer.h): when it really started; its life
    // then starts at its slot, the intended start. 0: not paced; kPastStop:
    // its slot lay after the stop.
    int64_t m_serviceStartNs = 0;
    static constexpr int64_t kPastStop = -1;
    uint8_t* m_record;                 // the header's first byte, kFrameHeadRoom into its block
    uint32_t m_used;                   // record bytes, header included
    uint32_t m_capacity;               // record bytes the block holds
    mutable uint32_t m_lastFound = 0;  // the last value found: reads tend to follow the record
    uint32_t m_fieldCount = 0;
    uint32_t m_stampCount = 0;
    uint32_t m_traceCount = 0;
    uint8_t m_flags = 0;
    int32_t m_tags[kInlineFields];
    CEsbField m_fields[kInlineFields];
    Extra* m_extra = nullptr;
    alignas(8) uint8_t m_inlineBlock[kInlineBlockBytes];
};

static_assert(sizeof(void*) != 8 || sizeof(CEsbField) == 16, "a field object is 16 bytes on 64-bit targets");
// An inline field's distance back to its message fits its home word.
static_assert(sizeof(CEsbMessage) <= 0x7fff, "a message is small enough for its fields to find it");

inline CEsbMessage* CEsbField::Message() const {
    const uintptr_t home = reinterpret_cast<uintptr_t>(this) - (m_home & kHomeDistance);
    if ((m_home & kHomeInBlock) != 0) return *reinterpret_cast<CEsbMessage* const*>(home);
    return reinterpret_cast<CEsbMessage*>(home);
}

// An object at or past the count of fields made holds none.
inline bool CEsbField::HoldsTagIn(const CEsbMessage* message) const {
    if ((m_home & kHomeInBlock) == 0)
        return static_cast<uint32_t>(this - message->m_fields) < message->m_fieldCount;
    const auto* block = reinterpret_cast<const CEsbMessage::FieldBlock*>(reinterpret_cast<uintptr_t>(this) -
                                                                         (m_home & kHomeDistance));
    return block->firstMade + static_cast<uint32_t>(this - block->fields) < message->m_fieldCount;
}

inline CEsbMessage* CEsbField::InlineForNewIndex(int32_t index) const {
    const uint32_t home = m_home;
    if ((home & kHomeInBlock) != 0 || static_cast<uint32_t>(index) >= kDirectIndexes ||
        (m_present & (1u << index)) != 0)
        return nullptr;
    auto* m = reinterpret_cast<CEsbMessage*>(reinterpret_cast<uintptr_t>(this) - home);
    return static_cast<uint32_t>(this - m->m_fields) < m->m_fieldCount ? m : nullptr;
}

inline int32_t CEsbField::TagIn(const CEsbMessage* message) const {
    if ((m_home & kHomeInBlock) == 0) return message->m_tags[this - message->m_fields];
    const auto* block = reinterpret_cast<const CEsbMessage::FieldBlock*>(reinterpret_cast<uintptr_t>(this) -
                                                                         (m_home & kHomeDistance));
    return block->tags[this - block->fields];
}

inline const uint8_t* CEsbMessage::FindValue(int32_t tag, int32_t index, uint32_t from) const {
    const auto t = static_cast<uint32_t>(tag);
    const auto i = static_cast<uint32_t>(index);
    if (((t >> 16) | (i >> 8)) == 0 && from >= kEsbHeaderBytes && from != CEsbField::kFirstFar) {
        const uint8_t* p = m_record + from;
        const uint8_t type = *p;
        if ((type == esb_entry::kInt || type == esb_entry::kText || type == esb_entry::kBytes) &&
            (EsbGet32(p) >> 8) == (t | i << 16)) {
            m_lastFound = from;
            return p;
        }
        return ScanPastFirst(tag, index, from);
    }
    return ScanFor(tag, index, from);
}

inline const uint8_t* CEsbField::Find(int32_t index) const {
    const uint32_t home = m_home;
    if ((home & kHomeInBlock) == 0 && static_cast<uint32_t>(index) < kDirectIndexes) {
        // An inline field and a direct index: its message and slot straight from the home word.
        if ((m_present & (1u << index)) == 0) return nullptr;
        const auto* m = reinterpret_cast<const CEsbMessage*>(reinterpret_cast<uintptr_t>(this) - home);
        const auto slot = static_cast<uint32_t>(this - m->m_fields);
        if (slot >= m->m_fieldCount) return nullptr;
        return m->FindValue(m->m_tags[slot], index, m_first);
    }
    if ((m_present & BitOf(index)) == 0) return nullptr;
    const CEsbMessage* m = Message();
    if (!HoldsTagIn(m)) return nullptr;
    return m->FindValue(TagIn(m), index, m_first);
}

// A field is emptied when it is made again: one of an earlier life reads as
// empty and refuses puts until then (HoldsTag).
inline void CEsbMessage::ResetFields() {
    const uint32_t count = m_fieldCount;
    m_fieldCount = 0;
    m_stampCount = 0;
    m_traceCount = 0;
    m_flags = 0;
    m_lastFound = 0;
    if (m_extra != nullptr) ResetExtra(count);
}

inline void CEsbMessage::Clear() {
    ResetFields();
    m_used = kEsbHeaderBytes;
    WriteKindAndCode(0, 0);
}

// Steady clock, nanoseconds.
int64_t EsbNowNs();

}  // namespace plexa_host
