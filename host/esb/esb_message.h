#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "host/esb/bump_arena.h"
#include "interfaces/iesb_message.h"

namespace plexa_host {

class CEsbMessage;
class CMessageFactory;
struct FactoryThreadCache;

enum class EsbValueType : uint8_t { kNone = 0, kInt = 1, kText = 2, kBytes = 3 };

// The longest block PutBytes keeps: 1 GiB, as long as the longest record the
// record packer makes, and short enough that a message holding it still fits
// the serialised form (whose lengths end at INT32_MAX). Every block up to it
// is kept, the arena growing as far as it takes; a longer one, or one that
// finds no memory, is refused and counted by the message's factory
// (CMessageFactory::BodiesNotKept), never dropped unseen.
constexpr int32_t kEsbMaxBodyBytes = int32_t{1} << 30;

// One value of a tag. Texts and bytes live in the message's arena; `data` of
// an integer is its decimal text once it has been read as text.
struct EsbValue {
    int32_t index;
    EsbValueType type;
    int32_t length;  // bytes of a text (without its NUL) or of a block
    int32_t number;
    const char* data;
};

struct EsbStamp {
    int32_t code;
    int64_t ns;  // steady clock, nanoseconds
};

// The values of one tag, by index. Owned by its message and valid until the
// message is reset, loaded or released. An inline field object holds a tag
// only while its position is below the message's tag count, and reads as
// empty otherwise. Mixed reads: an integer reads as its decimal text, a text as an integer by the
// configuration number rule; a block reads as no text and 0, and only a block has bytes.
class CEsbField final : public IEsbField {
public:
    int32_t QueryInterface(const char* id, void** out) override;
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    const char* TextAt(int32_t index) override;
    int32_t IntAt(int32_t index) override;
    const void* BytesAt(int32_t* length, int32_t index) override;
    int32_t Reserved6() override { return 0; }
    // Results: 0 stored, 1 refused (null bytes with a length, a negative
    // length, a block longer than kEsbMaxBodyBytes, or no memory). A refused
    // block is not stored, so a request built anew has none, and the factory
    // counts it.
    int32_t PutText(const char* text, int32_t index) override;
    int32_t PutInt(int32_t value, int32_t index) override;
    int32_t PutBytes(const void* data, int32_t length) override;

    int32_t ValueCount() const { return m_count; }
    // In the order the indexes were first written.
    const EsbValue& ValueAt(int32_t position) const { return m_values[position]; }
    EsbValueType TypeAt(int32_t index) const;

private:
    friend class CEsbMessage;
    friend class CEsbCodec;

    // Once, when the message makes the object; it keeps its message and
    // its place for its whole life. `home` is the message itself for an
    // inline object, or the slot that holds the message's address for one
    // in a block beyond the inline ones.
    void SetHome(const void* home, bool inBlock) {
        const auto distance = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(this) - reinterpret_cast<uintptr_t>(home));
        m_home = static_cast<uint16_t>(distance | (inBlock ? kHomeInBlock : 0u));
    }
    // The message, found from the object's own address: no pointer to it
    // in each of the objects a message holds.
    inline CEsbMessage* Message() const;
    // Forgets the values when the message is emptied, so that an object at
    // or past the tag count reads as empty without a test on every read.
    void Empty() {
        // A position is usually taken by the same tag again when a message is
        // rebuilt: what the last one held is the first capacity.
        m_firstCapacity = static_cast<uint8_t>(m_count < kFirstCapacityLimit ? m_count : kFirstCapacityLimit);
        m_count = 0;
        m_capacity = 0;
        m_direct = 0;
        m_directOverflow = false;
    }
    // Whether the object holds a tag of its message's current life.
    inline bool HoldsTag() const;
    const EsbValue* Find(int32_t index) const {
        if (static_cast<uint32_t>(index) < kDirect) {
            const uint32_t slot = (m_direct >> (index * kSlotBits)) & kSlotMask;
            if (slot != 0) return &m_values[slot - 1];
            if (!m_directOverflow) return nullptr;
        }
        for (int32_t i = 0; i < m_count; ++i) {
            if (m_values[i].index == index) return &m_values[i];
        }
        return nullptr;
    }
    // The value to write for `index`: the one there or a new one; null when
    // memory runs out (or for the sink, which has no message to write to).
    inline EsbValue* Slot(int32_t index);
    // Slot's common cases, without a call and without a change when it
    // gives null: a value already there, room in the table, or the first
    // value of a writer's new tag while the arena's block has room. A put
    // that gets null goes the whole way through Slot.
    inline EsbValue* QuickSlot(int32_t index);
    EsbValue* NewSlot(int32_t index);
    // An integer's decimal text, made on its first read as text and kept.
    const char* IntAsText(EsbValue* value);
    int32_t PutIntSlow(int32_t number, int32_t index);
    int32_t PutTextSlow(const char* text, int32_t index);
    // PutBytes' refusal: `value` (when there is one) is left empty, the
    // factory counts the block; 1.
    int32_t BodyNotKept(EsbValue* value);
    // Fills `value` with a copy of the text of `length` bytes; 1 when memory runs out.
    int32_t StoreText(EsbValue* value, const char* text, size_t length);
    inline void StoreInt(EsbValue* value, int32_t number);
    // Appends a value for an index the field does not have yet.
    EsbValue* Append(int32_t index) {
        EsbValue* value = &m_values[m_count];
        value->index = index;
        if (static_cast<uint32_t>(index) < kDirect) {
            if (m_count < static_cast<int32_t>(kSlotMask)) {
                m_direct |= static_cast<uint32_t>(m_count + 1) << (index * kSlotBits);
            } else {
                m_directOverflow = true;
            }
        }
        ++m_count;
        return value;
    }
    bool Reserve(int32_t capacity);

    // Small indexes find their value without a scan: the i-th four bits of
    // m_direct hold index i's position + 1, 0 when it has none (or when the
    // position did not fit, which m_directOverflow records). One word, so
    // that emptying is one store and the object stays at 40 bytes.
    static constexpr uint32_t kDirect = 8;
    static constexpr uint32_t kSlotBits = 4;
    static constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
    // Bounds the first capacity a position inherits, so that one large
    // field does not make every later occupant reserve as much.
    static constexpr int32_t kFirstCapacityLimit = 8;
    // A new field's first capacity when its position held nothing before: a
    // request's tags hold one or two values.
    static constexpr int32_t kFirstValueCapacity = 1;

    // m_home: the bytes from the object back to its home, and whether that
    // is a block's slot for the message's address.
    static constexpr uint16_t kHomeInBlock = 0x8000u;
    static constexpr uint16_t kHomeDistance = 0x7fffu;

    // The tag is the message's (its tag table, position for position).
    EsbValue* m_values = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
    uint32_t m_direct = 0;
    uint16_t m_home = 0;
    bool m_directOverflow = false;
    uint8_t m_firstCapacity = 0;  // 0: the default
};

// A host message: a flat table of tags, each with its values by index, all of
// it in a message-owned arena that Reset rewinds. Used by one thread at a
// time. A message from a factory goes back to it with Release; one made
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
    int32_t Kind() const { return m_kind; }
    // A paced request's intended start (its slot), on EsbNowNs's clock; 0 for
    // a message that was not paced or whose lifetime is not recorded.
    int64_t IntendedStartNs() const { return m_serviceStartNs > 0 ? m_lifeStartNs : 0; }
    // A paced request whose slot lay after the stop: the answering side lets
    // it go unsent and uncounted, and no lifetime of it is recorded.
    bool PacedPastStop() const { return m_serviceStartNs == kPastStop; }
    int32_t Code() const { return m_code; }
    int32_t StampCount() const { return m_stampCount; }
    const EsbStamp& StampAt(int32_t i) const { return m_stamps[i]; }
    int32_t TraceCount() const { return m_traceCount; }
    const char* TraceAt(int32_t i) const { return m_trace[i].text; }
    int32_t TraceLengthAt(int32_t i) const { return m_trace[i].length; }
    // Tags in the order they were first reached. A tag that was only read
    // through Field() is not among them: it is added when it is written, or
    // when another new tag is reached while its field may still be in use.
    int32_t TagCount() const { return m_fieldCount; }
    int32_t TagAtPosition(int32_t position) const {
        return position < kInlineFields ? m_tags[position]
                                        : m_moreFields->tags[static_cast<size_t>(position - kInlineFields)];
    }
    CEsbField* FieldAtPosition(int32_t position) {
        return position < kInlineFields ? &m_inline[position] : MoreFieldAt(position - kInlineFields);
    }
    const CEsbField* FieldAtPosition(int32_t position) const {
        return const_cast<CEsbMessage*>(this)->FieldAtPosition(position);
    }
    // Field() for a writer: the tag's field, added when the message does not
    // have it yet.
    CEsbField* FieldOf(int32_t tag) {
        if (CEsbField* field = FindInline(tag)) return field;
        if (m_pendingCount != 0) {
            const int32_t pending = PendingIndex(tag);
            if (pending >= 0) return AddPendingFields(pending + 1);
            AddPendingFields(m_pendingCount);
        }
        // A new tag with an inline position left: added here, without a call.
        if (m_fieldCount < kInlineFields) return AddInlineField(tag);
        return FieldBeyondInline(tag);
    }
    // The tag's field, or null when the message never reached it.
    const CEsbField* FindField(int32_t tag) const;
    // The integer at `index` of `tag` into *value, as IntAt reads it; false
    // (and *value untouched) when the tag has no value there. Adds no tag.
    bool ReadInt(int32_t tag, int32_t index, int32_t* value) {
        CEsbField* field = const_cast<CEsbField*>(static_cast<const CEsbMessage*>(this)->FindField(tag));
        if (field == nullptr || field->TypeAt(index) == EsbValueType::kNone) return false;
        *value = field->IntAt(index);
        return true;
    }
    // Bytes the message's arena handed out in this life.
    size_t ArenaBytes() const { return m_arena.UsedBytes(); }
    // Empties the message: kind and code 0, no tags, stamps or trace lines.
    void Clear();

    // Our message behind an interface pointer, or null for any other object.
    static CEsbMessage* FromInterface(IEsbMessage* message);
    // The identifier QueryInterface answers with the message object itself.
    static const char kHostMessageId[];

private:
    friend class CEsbField;
    friend class CEsbCodec;
    friend class CMessageFactory;

    // Enough for a request and for the benchmark mode's message; more tags
    // go to blocks of fields made on demand and kept.
    static constexpr int32_t kInlineFields = 8;
    // The default request (four tags, a 200-byte body, a stamp and two trace
    // lines) takes 496 bytes of arena, 520 in a message's first life, when
    // its value tables still grow: it fits in the message's own first block
    // with room for somewhat longer names.
    static constexpr size_t kInlineArenaBytes = 544;
    struct TraceLine {
        const char* text;
        int32_t length;
    };
    // Tags beyond the inline ones; made with the first of them.
    struct FieldBlock {
        CEsbMessage* owner;
        CEsbField fields[kInlineFields];
    };
    struct MoreFields {
        std::vector<int32_t> tags;
        std::vector<std::unique_ptr<FieldBlock>> blocks;
    };

    CEsbField* FindInline(int32_t tag) {
        const int32_t inlineCount = m_fieldCount < kInlineFields ? m_fieldCount : kInlineFields;
        for (int32_t i = 0; i < inlineCount; ++i) {
            if (m_tags[i] == tag) return &m_inline[i];
        }
        return nullptr;
    }
    CEsbField* AddField(int32_t tag);
    CEsbField* AddInlineField(int32_t tag) {
        const int32_t position = m_fieldCount;
        m_tags[position] = tag;
        CEsbField* field = &m_inline[position];
        m_fieldCount = position + 1;
        return field;
    }
    int32_t PendingIndex(int32_t tag) const {
        for (int32_t i = 0; i < m_pendingCount; ++i) {
            if (m_pendingTags[i] == tag) return i;
        }
        return -1;
    }
    // The first `count` tags Field() gave out without adding them become the
    // next tags, in the order they were reached; the last one's field.
    CEsbField* AddPendingFields(int32_t count);
    // The first pending tag becomes the next tag: a writer's new tag.
    void AddFirstPending() {
        AddInlineField(m_pendingTags[0]);
        m_pendingTags[0] = m_pendingTags[1];
        --m_pendingCount;
    }
    // Adds the pending tag whose field `field` is, with those reached
    // before it; false for any other object that holds no tag (one left
    // from an earlier life, or the sink).
    bool TakePending(CEsbField* field);
    // A field beyond the inline ones; null when memory runs out.
    CEsbField* AddMoreField(int32_t beyond, int32_t tag);
    CEsbField* FieldBeyondInline(int32_t tag);
    // Field() past its common cases: tags already pending, or no pending room.
    IEsbField* LaterField(int32_t tag);
    static CEsbField* SinkField();
    CEsbField* MoreFieldAt(int32_t beyond) const {
        return &m_moreFields->blocks[static_cast<size_t>(beyond / kInlineFields)]->fields[beyond % kInlineFields];
    }
    // A NUL-terminated copy of `length` bytes of `text` in the arena; null
    // when memory runs out.
    char* CopyText(const char* text, size_t length) {
        char* copy = static_cast<char*>(m_arena.Allocate(length + 1));
        if (copy == nullptr) return nullptr;
        CopyShort(copy, text, length);
        copy[length] = '\0';
        return copy;
    }
    bool AddStamp(int32_t code, int64_t ns);
    bool AddTrace(const char* text, size_t length);
    // Keeps `text` (NUL-terminated, in the arena) without copying it.
    bool AddTraceInPlace(const char* text, int32_t length) {
        if (m_traceCount < m_traceCapacity && m_trace != nullptr) {
            m_trace[m_traceCount++] = TraceLine{text, length};
            return true;
        }
        return AddTraceToNewTable(text, length);
    }
    // A life's first trace line, or one past its table's room.
    bool AddTraceToNewTable(const char* text, int32_t length);
    bool ReserveWire(size_t bytes);
    size_t WireCapacity() const {
        size_t capacity = 0;
        if (m_wire != nullptr) std::memcpy(&capacity, m_wire, sizeof capacity);
        return capacity;
    }
    uint8_t* WireBytes() const { return m_wire + sizeof(size_t); }

    // What Release, Clear and the puts touch comes first, so that handing a
    // message over and emptying it touch as few cache lines as possible.
    CMessageFactory* m_factory;
    int64_t m_lifeStartNs = 0;  // 0: lifetime not recorded
    // A paced request (request_pacer.h): when it really started; its life
    // then starts at its slot, the intended start. 0: not paced; kPastStop:
    // its slot lay after the stop.
    int64_t m_serviceStartNs = 0;
    static constexpr int64_t kPastStop = -1;
    // The factory's: the cache of the thread that took the message last,
    // where a release on another thread sends it back, and the link of the
    // free messages on their way there.
    FactoryThreadCache* m_home = nullptr;
    CEsbMessage* m_nextFree = nullptr;
    int32_t m_kind = 0;
    int32_t m_code = 0;
    int32_t m_fieldCount = 0;
    int32_t m_stampCount = 0;
    int32_t m_traceCount = 0;
    // Tags Field() gave out without adding them (a reader's): the field of
    // the i-th is the inline object at position m_fieldCount + i, not yet
    // initialised.
    static constexpr int32_t kMostPending = 2;
    int32_t m_pendingCount = 0;
    int32_t m_pendingTags[kMostPending];
    EsbStamp* m_stamps = nullptr;
    TraceLine* m_trace = nullptr;
    CBumpArena m_arena;
    int32_t m_stampCapacity = 0;  // of m_stamps; without them, of the last life's
    int32_t m_traceCapacity = 0;  // the same for m_trace
    // Tags of the fields, position for position: the first kInlineFields
    // here, the rest in m_moreFields (which grows, never shrinks).
    int32_t m_tags[kInlineFields];
    CEsbField m_inline[kInlineFields];
    std::unique_ptr<MoreFields> m_moreFields;

    // The serialisation buffer, taken by the first Serialize: its capacity
    // in its first eight bytes, then the bytes, so that a message that is
    // never serialised spends one pointer on it.
    uint8_t* m_wire = nullptr;
    alignas(8) uint8_t m_arenaBlock[kInlineArenaBytes];
};

// A message holds eight of them inline: each byte here is eight in every pooled message.
static_assert(sizeof(void*) != 8 || sizeof(CEsbField) == 32, "a field object is 32 bytes on 64-bit targets");
// An inline field's distance back to its message fits its home word.
static_assert(sizeof(CEsbMessage) <= 0x7fff, "a message is small enough for its fields to find it");

inline CEsbMessage* CEsbField::Message() const {
    const uintptr_t home = reinterpret_cast<uintptr_t>(this) - (m_home & kHomeDistance);
    if ((m_home & kHomeInBlock) != 0) return *reinterpret_cast<CEsbMessage* const*>(home);
    return reinterpret_cast<CEsbMessage*>(home);
}

// Only an inline object at or past the tag count holds none: one beyond the
// inline ones is reached only once it holds a tag.
inline bool CEsbField::HoldsTag() const {
    const auto self = reinterpret_cast<uintptr_t>(this);
    const CEsbMessage* const message = Message();
    const CEsbField* inlineFields = message->m_inline;
    return self < reinterpret_cast<uintptr_t>(inlineFields + message->m_fieldCount) ||
           self >= reinterpret_cast<uintptr_t>(inlineFields + CEsbMessage::kInlineFields);
}

inline EsbValue* CEsbField::Slot(int32_t index) {
    EsbValue* value = const_cast<EsbValue*>(Find(index));
    if (value == nullptr) {
        if (m_count < m_capacity) {
            value = Append(index);
        } else if (m_capacity == 0) {
            // A field's first value, or the first put into a pending field,
            // which adds its tag; the first pending one, a writer's new tag,
            // without a call.
            CEsbMessage* const message = Message();
            if (reinterpret_cast<uintptr_t>(this) ==
                reinterpret_cast<uintptr_t>(message->m_inline) +
                    sizeof(CEsbField) * static_cast<size_t>(message->m_fieldCount)) {
                if (message->m_pendingCount == 0) return nullptr;  // left from an earlier life
                message->AddFirstPending();
            } else if (!HoldsTag() && !message->TakePending(this)) {
                return nullptr;
            }
            // The common case: the first value's table straight from the arena.
            const int32_t capacity = m_firstCapacity != 0 ? m_firstCapacity : kFirstValueCapacity;
            void* memory = message->m_arena.Allocate(sizeof(EsbValue) * static_cast<size_t>(capacity));
            if (memory == nullptr) return nullptr;
            m_values = static_cast<EsbValue*>(memory);
            m_capacity = capacity;
            value = Append(index);
        } else {
            value = NewSlot(index);
        }
        if (value == nullptr) return nullptr;
    }
    return value;
}

inline void CEsbField::StoreInt(EsbValue* value, int32_t number) {
    value->type = EsbValueType::kInt;
    value->length = 0;
    value->number = number;
    value->data = nullptr;
}

inline EsbValue* CEsbField::QuickSlot(int32_t index) {
    if (static_cast<uint32_t>(index) < kDirect) {
        const uint32_t slot = (m_direct >> (index * kSlotBits)) & kSlotMask;
        if (slot != 0) return &m_values[slot - 1];
        if (m_directOverflow) return nullptr;
    } else if (m_count != 0) {
        return nullptr;
    }
    if (m_count < m_capacity) return Append(index);
    if (m_capacity != 0) return nullptr;
    CEsbMessage* const message = Message();
    if (message->m_pendingCount == 0 ||
        reinterpret_cast<uintptr_t>(this) != reinterpret_cast<uintptr_t>(message->m_inline) +
                                                 sizeof(CEsbField) * static_cast<size_t>(message->m_fieldCount))
        return nullptr;
    const int32_t capacity = m_firstCapacity != 0 ? m_firstCapacity : kFirstValueCapacity;
    void* memory = message->m_arena.AllocateInBlock(sizeof(EsbValue) * static_cast<size_t>(capacity));
    if (memory == nullptr) return nullptr;
    message->AddFirstPending();
    m_values = static_cast<EsbValue*>(memory);
    m_capacity = capacity;
    return Append(index);
}

// Steady clock, nanoseconds.
int64_t EsbNowNs();

}  // namespace plexa_host
