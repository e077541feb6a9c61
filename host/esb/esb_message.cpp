/*
 * Builds, reads and loads messages kept as one run of bytes in wire form. Puts append entries; a
 * put over a value rewrites an integer in place or marks the old entry dead and appends anew.
 * Fields hold no values, only which indexes a tag has and where its first value lies, and reads
 * scan the record from there. The record starts inside the message and grows into heap blocks, old
 * ones staying until the rewind so that pointers given out remain readable. Load replaces the
 * record and has CEsbCodec check and index it.
 */
#include "host/esb/esb_message.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "common/config_number.h"
#include "host/esb/message_factory.h"
#include "interfaces/message_layout.h"

namespace plexa_host {

namespace {
const char kEmptyText[] = "";

// The decimal text of `number`, without a 0 byte; its length (11 at most).
size_t FormatDecimal(int32_t number, char (&out)[16]) {
    // Negating as unsigned gives the lowest integer its magnitude, 2147483648, which an int32_t
    // cannot hold.
    uint32_t magnitude = number < 0 ? 0u - static_cast<uint32_t>(number) : static_cast<uint32_t>(number);
    char reversed[10];
    size_t digits = 0;
    do {
        reversed[digits++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    size_t length = 0;
    if (number < 0) out[length++] = '-';
    while (digits > 0) out[length++] = reversed[--digits];
    return length;
}

// The longest record: its total is an i32 on the wire.
constexpr uint32_t kMostRecordBytes = INT32_MAX;
// Room a block leaves after a value that made it grow past a few lines: a
// large body is followed by a stamp and trace lines, which then need no
// second move of the whole record.
constexpr uint32_t kRoomAfterGrowth = 4096;

// The magic stays from here on: every record that replaces this one (a
// load, a move) is copied with it.
void WriteHeader(uint8_t* record, int32_t kind, int32_t code) {
    EsbPut32(record, kEsbMagic);
    EsbPut32(record + 4, kEsbHeaderBytes);
    EsbPut32(record + 8, static_cast<uint32_t>(kind));
    EsbPut32(record + 12, static_cast<uint32_t>(code));
}
}  // namespace

const char CEsbMessage::kHostMessageId[] = "com.orvane.plexa.host.esbmessage";

// The steady clock does not jump when the time of day is set, but its readings mean something only
// against each other.
int64_t EsbNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- CEsbField ----

int32_t CEsbField::QueryInterface(const char* /*id*/, void** out) {
    if (out != nullptr) *out = nullptr;
    return 0;
}

int32_t CEsbField::Tag() const { return TagIn(Message()); }

EsbValueType CEsbField::TypeAt(int32_t index) const {
    const uint8_t* entry = Find(index);
    if (entry == nullptr) return EsbValueType::kNone;
    return static_cast<EsbValueType>(*entry & ~esb_entry::kLong);
}

// Walks the whole record, since m_present cannot give the count: the indexes beyond 0..30 share
// one bit in it.
int32_t CEsbField::ValueCount() const {
    int32_t count = 0;
    const CEsbMessage* m = Message();
    if (m_present == 0 || !HoldsTagIn(m)) return 0;
    const int32_t tag = TagIn(m);
    for (uint32_t at = kEsbHeaderBytes; at < m->m_used;) {
        const EsbEntry e = EsbReadEntry(m->m_record + at);
        if (!e.dead && e.type <= esb_entry::kBytes && e.tag == tag) ++count;
        at += e.size;
    }
    return count;
}

EsbValue CEsbField::ValueAt(int32_t position) const {
    const CEsbMessage* m = Message();
    if (!HoldsTagIn(m)) return EsbValue{0, EsbValueType::kNone, 0, 0, nullptr};
    const int32_t tag = TagIn(m);
    for (uint32_t at = kEsbHeaderBytes; at < m->m_used;) {
        const EsbEntry e = EsbReadEntry(m->m_record + at);
        // The position counts down only on live values of the tag: in a record with tags 5, 7, 5,
        // position 1 of tag 5 passes the first, skips the 7 and stops at the third.
        if (!e.dead && e.type <= esb_entry::kBytes && e.tag == tag && position-- == 0) {
            return EsbValue{e.index, static_cast<EsbValueType>(e.type), static_cast<int32_t>(e.length),
                            e.number, reinterpret_cast<const char*>(e.data)};
        }
        at += e.size;
    }
    return EsbValue{0, EsbValueType::kNone, 0, 0, nullptr};
}

// A text is given where it lies in the record; an integer is formatted first, and a block reads as
// an empty text.
const char* CEsbField::TextAt(int32_t index) {
    const uint8_t* entry = Find(index);
    if (entry == nullptr) return kEmptyText;
    switch (*entry) {
        case esb_entry::kText:
            return reinterpret_cast<const char*>(entry + esb_entry::kShortHeadBytes);
        case esb_entry::kText | esb_entry::kLong:
            return reinterpret_cast<const char*>(entry + esb_entry::kLongHeadBytes);
        case esb_entry::kInt:
        case esb_entry::kInt | esb_entry::kLong:
            return IntAsText(entry);
        default:
            return kEmptyText;
    }
}

// Out of line, so that reading a text needs no frame for the digits.
[[gnu::noinline]] const char* CEsbField::IntAsText(const uint8_t* entry) {
    CEsbMessage* m = Message();
    CEsbMessage::Extra* extra = m->GetExtra();
    if (extra == nullptr) return kEmptyText;
    // Formatted texts are kept by the entry's offset, not its address, because growth moves the
    // record but leaves offsets as they are.
    const auto offset = static_cast<uint32_t>(entry - m->m_record);
    for (const auto& known : extra->intTexts)
        if (known.first == offset) return known.second;
    char digits[16];
    const size_t written = FormatDecimal(EsbReadEntry(entry).number, digits);
    // The text's memory belongs to the message and lasts until ResetExtra rewinds it, so the
    // pointer outlives a later change of the integer.
    char* text = static_cast<char*>(extra->texts.Allocate(written + 1));
    if (text == nullptr) return kEmptyText;
    std::memcpy(text, digits, written);
    text[written] = '\0';
    try {
        extra->intTexts.emplace_back(offset, text);
    } catch (const std::bad_alloc&) {
        // Formatted again at the next read.
    }
    return text;
}

namespace {
// A value's integer, as IntAt reads it.
int32_t IntOf(const uint8_t* entry) {
    switch (*entry) {
        case esb_entry::kInt:
            return static_cast<int32_t>(EsbGet32(entry + 4));
        case esb_entry::kInt | esb_entry::kLong:
            return static_cast<int32_t>(EsbGet32(entry + 9));
        case esb_entry::kText:
            return PLEXA2::ParseConfigNumber(
                reinterpret_cast<const char*>(entry + esb_entry::kShortHeadBytes));
        case esb_entry::kText | esb_entry::kLong:
            return PLEXA2::ParseConfigNumber(
                reinterpret_cast<const char*>(entry + esb_entry::kLongHeadBytes));
        default:
            return 0;
    }
}
}  // namespace

// A missing value and a stored 0 look alike here; ReadInt tells them apart.
int32_t CEsbField::IntAt(int32_t index) {
    const uint8_t* entry = Find(index);
    if (entry == nullptr) return 0;
    // The common case, a short integer, without a second look at its type.
    return *entry == esb_entry::kInt ? static_cast<int32_t>(EsbGet32(entry + 4)) : IntOf(entry);
}

// Only blocks are given, not texts. An empty block gives a pointer with length 0, a missing one
// gives null, so the pointer and not the length tells whether there is a block.
const void* CEsbField::BytesAt(int32_t* length, int32_t index) {
    const uint8_t* entry = Find(index);
    int32_t found = 0;
    const void* bytes = nullptr;
    if (entry != nullptr && *entry == esb_entry::kBytes) {
        found = EsbGet16(entry + 4);
        bytes = entry + esb_entry::kShortHeadBytes;
    } else if (entry != nullptr && *entry == (esb_entry::kBytes | esb_entry::kLong)) {
        found = static_cast<int32_t>(EsbGet32(entry + 9));
        bytes = entry + esb_entry::kLongHeadBytes;
    }
    if (length != nullptr) *length = found;
    return bytes;
}

// Gives 0 when the text is stored and 1 when it is refused; null is stored as an empty text. The
// first part writes the entry straight into the room that is left, and every case it cannot take
// falls through to PutTextSlow.
int32_t CEsbField::PutText(const char* text, int32_t index) {
    if (text == nullptr) text = kEmptyText;
    // The length first: across its call only the text and index are kept.
    const size_t length = std::strlen(text);
    // The common case: a new direct index of a short-form tag, a text short
    // enough to copy without a call.
    if (CEsbMessage* const m = InlineForNewIndex(index)) {
        const int32_t tag = m->m_tags[this - m->m_fields];
        const auto bytes = static_cast<uint32_t>(esb_entry::kShortHeadBytes + length + 1);
        if (static_cast<uint32_t>(tag) <= 0xFFFFu && length <= kInlineCopyBytes &&
            bytes <= m->m_capacity - m->m_used) {
            uint8_t* p = m->m_record + m->m_used;
            p[0] = esb_entry::kText;
            EsbPut16(p + 1, static_cast<uint16_t>(tag));
            p[3] = static_cast<uint8_t>(index);
            EsbPut16(p + 4, static_cast<uint16_t>(length));
            CopyShort(p + esb_entry::kShortHeadBytes, text, length);
            p[esb_entry::kShortHeadBytes + length] = 0;
            // The entry starts at the old end, so it is noted before m_used moves on.
            NoteDirect(index, m->m_used);
            m->m_used += bytes;
            return 0;
        }
    }
    return PutTextSlow(text, length, index);
}

[[gnu::noinline]] int32_t CEsbField::PutTextSlow(const char* text, size_t length, int32_t index) {
    CEsbMessage* const m = Message();
    // The sink holds no tag, so its puts end here.
    if (!HoldsTagIn(m)) return 1;
    const int32_t tag = TagIn(m);
    // A clear bit proves there is no old value and saves the scan. The bit shared by the far
    // indexes may be set by another index, and then ScanFor decides.
    if ((m_present & BitOf(index)) != 0) {
        // A text is put anew: what a read gave of the old one stays as it was.
        if (const uint8_t* old = m->ScanFor(tag, index, m_first)) m->Kill(old);
    }
    if (length > kMostRecordBytes) return 1;
    return m->AppendBlock(this, tag, index, esb_entry::kText, text, static_cast<uint32_t>(length));
}

int32_t CEsbField::PutInt(int32_t value, int32_t index) {
    if (CEsbMessage* const m = InlineForNewIndex(index)) {
        const int32_t tag = m->m_tags[this - m->m_fields];
        if (static_cast<uint32_t>(tag) <= 0xFFFFu && esb_entry::kShortIntBytes <= m->m_capacity - m->m_used) {
            uint8_t* p = m->m_record + m->m_used;
            p[0] = esb_entry::kInt;
            EsbPut16(p + 1, static_cast<uint16_t>(tag));
            p[3] = static_cast<uint8_t>(index);
            EsbPut32(p + 4, static_cast<uint32_t>(value));
            NoteDirect(index, m->m_used);
            m->m_used += esb_entry::kShortIntBytes;
            return 0;
        }
    }
    return PutIntSlow(value, index);
}

[[gnu::noinline]] int32_t CEsbField::PutIntSlow(int32_t value, int32_t index) {
    CEsbMessage* const m = Message();
    if (!HoldsTagIn(m)) return 1;
    const int32_t tag = TagIn(m);
    if ((m_present & BitOf(index)) != 0) {
        if (const uint8_t* old = m->ScanFor(tag, index, m_first)) {
            // An integer over an integer stays where it is.
            if (*old == esb_entry::kInt || *old == (esb_entry::kInt | esb_entry::kLong)) {
                uint8_t* at = m->m_record + (old - m->m_record);
                EsbPut32(at + (*old == esb_entry::kInt ? 4 : 9), static_cast<uint32_t>(value));
                // The offset stays the same while the value changes, so a kept text would go on
                // showing the old number: after 12 is put over by 7, TextAt would still read 12.
                m->ForgetIntText(old);
                return 0;
            }
            // A text or block cannot be rewritten as an integer in place, so the new value goes to
            // the end of the record and comes later in the order.
            m->Kill(old);
        }
    }
    return m->AppendInt(this, tag, index, value);
}

// A tag's block is put at index 0. Null data is accepted with length 0 alone; each refusal goes
// through BodyNotKept, so the factory can count it.
int32_t CEsbField::PutBytes(const void* data, int32_t length) {
    if (length < 0 || length > kEsbMaxBodyBytes || (data == nullptr && length > 0)) return BodyNotKept();
    // The common case: a first block of a short-form tag with room for it.
    // The entry is noted before its bytes go in, so that the copy is the
    // last thing done and nothing is kept across it.
    if (CEsbMessage* const m = InlineForNewIndex(0)) {
        const int32_t tag = m->m_tags[this - m->m_fields];
        const auto bytes = static_cast<uint32_t>(length);
        const uint32_t used = m->m_used;
        if (static_cast<uint32_t>(tag) <= 0xFFFFu && bytes <= 0xFFFFu &&
            esb_entry::kShortHeadBytes + bytes <= m->m_capacity - used) {
            uint8_t* p = m->m_record + used;
            p[0] = esb_entry::kBytes;
            EsbPut16(p + 1, static_cast<uint16_t>(tag));
            p[3] = 0;
            EsbPut16(p + 4, static_cast<uint16_t>(bytes));
            NoteDirect(0, used);
            m->m_used = used + esb_entry::kShortHeadBytes + bytes;
            // With length 0 the data may be null, so the copy is left out.
            if (bytes > 0) CopyShort(p + esb_entry::kShortHeadBytes, data, bytes);
            return 0;
        }
    }
    return PutBytesSlow(data, length);
}

[[gnu::noinline]] int32_t CEsbField::PutBytesSlow(const void* data, int32_t length) {
    CEsbMessage* const m = Message();
    if (!HoldsTagIn(m)) return BodyNotKept();
    const int32_t tag = TagIn(m);
    if ((m_present & 1u) != 0) {
        if (const uint8_t* old = m->ScanFor(tag, 0, m_first)) m->Kill(old);
    }
    if (m->AppendBlock(this, tag, 0, esb_entry::kBytes, data, static_cast<uint32_t>(length)) != 0)
        return BodyNotKept();
    return 0;
}

// Out of line: the refusal is rare, and the put's common path stays short.
[[gnu::noinline]] int32_t CEsbField::BodyNotKept() {
    // A message made directly (the sink's among them) has no factory to tell.
    if (CMessageFactory* factory = Message()->m_factory) factory->CountBodyNotKept();
    return 1;
}

// ---- CEsbMessage ----

CEsbMessage::CEsbMessage(CMessageFactory* factory)
    : m_factory(factory),
      m_record(m_inlineBlock + kFrameHeadRoom),
      m_used(kEsbHeaderBytes),
      m_capacity(kInlineBlockBytes - kFrameHeadRoom) {
    // The record begins in the inline block behind the room for a frame head, so a short message
    // needs no heap.
    WriteHeader(m_record, 0, 0);
    // An inline field is given the message itself, while one in a FieldBlock is given the place of
    // the block's owner pointer; the flag tells which.
    for (CEsbField& field : m_fields) field.SetHome(this, false);
}

// Each block is freed once: MoveTo puts a block into retired only as another takes its place in
// heapBlock.
CEsbMessage::Extra::~Extra() {
    for (uint8_t* block : retired) std::free(block);
    std::free(heapBlock);
}

CEsbMessage::~CEsbMessage() { delete m_extra; }

CEsbMessage::Extra* CEsbMessage::GetExtra() {
    if (m_extra == nullptr) m_extra = new (std::nothrow) Extra;
    return m_extra;
}

int32_t CEsbMessage::QueryInterface(const char* id, void** out) {
    if (id != nullptr && (id == kHostMessageId || std::strcmp(id, kHostMessageId) == 0)) {
        if (out != nullptr) *out = this;
        return 1;
    }
    if (out != nullptr) *out = nullptr;
    return 0;
}

CEsbMessage* CEsbMessage::FromInterface(IEsbMessage* message) {
    if (message == nullptr) return nullptr;
    void* self = nullptr;
    // The cast from void* is right because QueryInterface stores a CEsbMessage*, not a pointer to
    // a base.
    return message->QueryInterface(kHostMessageId, &self) == 1 ? static_cast<CEsbMessage*>(self) : nullptr;
}

int32_t CEsbMessage::Release() {
    if (m_factory != nullptr) m_factory->Recycle(this);
    return 1;
}

// Needs m_extra to be there. Ends the life of integer texts and of pointers into retired blocks;
// the current heap block is kept for the next record.
[[gnu::noinline]] void CEsbMessage::ResetExtra(uint32_t /*fieldsMade*/) {
    FreeRetired();
    m_extra->intTexts.clear();
    m_extra->texts.Rewind();
}

int32_t CEsbMessage::Reset(int32_t kind, int32_t code) {
    // A message just handed out by the factory is empty already.
    if (m_used != kEsbHeaderBytes || m_fieldCount != 0 || m_flags != 0) return RewindAndReset(kind, code);
    WriteKindAndCode(kind, code);
    const CMessageFactory* const factory = m_factory;
    if (factory != nullptr && ((kind == plexa_layout::kKindRequest && factory->PacesRequests()) ||
                               (m_lifeStartNs == 0 && factory->RecordingLifetimes())))
        return StartLife(kind);
    return 0;
}

// Empty afterwards, so Reset takes its common path.
[[gnu::noinline]] int32_t CEsbMessage::RewindAndReset(int32_t kind, int32_t code) {
    ResetFields();
    // Reset tests m_used, so without this line the two methods would call each other without end.
    m_used = kEsbHeaderBytes;
    return Reset(kind, code);
}

// Out of line, as RewindAndReset is: the common Reset, of an empty message
// whose clock runs already and that no pacer holds, needs no frame.
[[gnu::noinline]] int32_t CEsbMessage::StartLife(int32_t kind) {
    if (kind == plexa_layout::kKindRequest) m_factory->PaceRequest(this);
    // The factory started the clock when it handed the message out; only a
    // message taken before recording began starts it here (one read a life).
    if (m_lifeStartNs == 0 && m_factory->RecordingLifetimes()) m_lifeStartNs = EsbNowNs();
    return 0;
}

void CEsbMessage::FreeRetired() {
    for (uint8_t* block : m_extra->retired) std::free(block);
    m_extra->retired.clear();
}

// Puts the record into a new heap block with room for recordBytes. On failure the record is as it
// was. Once the record lies on the heap, copy needs keepOld, because the old block is otherwise
// freed before the bytes are read from it.
bool CEsbMessage::MoveTo(uint32_t recordBytes, bool keepOld, bool copy) {
    Extra* extra = GetExtra();
    if (extra == nullptr) return false;
    const size_t blockBytes = static_cast<size_t>(recordBytes) + kFrameHeadRoom;
    auto* block = static_cast<uint8_t*>(std::malloc(blockBytes));
    if (block == nullptr) return false;
    // Null while the record still lies in the inline block, which is part of the message and is
    // not freed.
    uint8_t* old = extra->heapBlock;
    if (old != nullptr && keepOld) {
        try {
            // The old block is listed before anything changes, so if the list cannot grow,
            // dropping the new block undoes it all.
            extra->retired.push_back(old);
        } catch (const std::bad_alloc&) {
            std::free(block);
            return false;
        }
    } else {
        std::free(old);
        old = nullptr;
    }
    uint8_t* record = block + kFrameHeadRoom;
    if (copy) std::memcpy(record, m_record, m_used);
    extra->heapBlock = block;
    extra->heapBlockBytes = static_cast<uint32_t>(blockBytes);
    m_record = record;
    m_capacity = recordBytes;
    return true;
}

// Gives the place for the next entry, or null when the record cannot take it. Callers must use
// that pointer, since the record has moved.
[[gnu::noinline]] uint8_t* CEsbMessage::Grow(uint32_t bytes) {
    // Written as a subtraction because m_used + bytes could wrap round.
    if (bytes > kMostRecordBytes - m_used) return nullptr;
    const uint32_t needed = m_used + bytes;
    // Doubling keeps the number of moves small. With capacity 1000, 900 used and 50000 wanted,
    // 2000 is too little for 50900, so the new capacity is 50900 + 4096 = 54996.
    uint64_t capacity = static_cast<uint64_t>(m_capacity) * 2;
    if (capacity < needed) capacity = static_cast<uint64_t>(needed) + kRoomAfterGrowth;
    if (capacity > kMostRecordBytes) capacity = kMostRecordBytes;
    // The old block stays until the record is rewound: what was read from it stays readable.
    if (!MoveTo(static_cast<uint32_t>(capacity), true, true)) return nullptr;
    return m_record + m_used;
}

int32_t CEsbMessage::AppendInt(CEsbField* field, int32_t tag, int32_t index, int32_t value) {
    if (esb_entry::FitsShort(tag, index)) {
        // Room may move the record, so nothing may hold an address in it across this call; noted
        // offsets remain right.
        uint8_t* p = Room(esb_entry::kShortIntBytes);
        if (p == nullptr) return 1;
        p[0] = esb_entry::kInt;
        EsbPut16(p + 1, static_cast<uint16_t>(tag));
        p[3] = static_cast<uint8_t>(index);
        EsbPut32(p + 4, static_cast<uint32_t>(value));
        field->NoteValue(index, m_used);
        m_used += esb_entry::kShortIntBytes;
        return 0;
    }
    uint8_t* p = Room(esb_entry::kLongIntBytes);
    if (p == nullptr) return 1;
    p[0] = esb_entry::kInt | esb_entry::kLong;
    EsbPut32(p + 1, static_cast<uint32_t>(tag));
    EsbPut32(p + 5, static_cast<uint32_t>(index));
    EsbPut32(p + 9, static_cast<uint32_t>(value));
    field->NoteValue(index, m_used);
    m_used += esb_entry::kLongIntBytes;
    return 0;
}

int32_t CEsbMessage::AppendBlock(CEsbField* field, int32_t tag, int32_t index, uint8_t type, const void* data,
                                 uint32_t length) {
    const uint32_t terminator = type == esb_entry::kText ? 1 : 0;
    // With a short tag and index, a text of 65535 bytes still takes the short form, 6 + 65535 + 1
    // = 65542 bytes; one byte more takes the long form and 13 + 65536 + 1 = 65550.
    const bool isShort = esb_entry::FitsShort(tag, index) && length <= 0xFFFFu;
    const uint32_t head = isShort ? esb_entry::kShortHeadBytes : esb_entry::kLongHeadBytes;
    // Tested before the sum is formed, which then cannot wrap round.
    if (length > kMostRecordBytes - head - terminator) return 1;
    // The bytes may lie in this record: a move keeps the old block, so they stay where they are.
    uint8_t* p = Room(head + length + terminator);
    if (p == nullptr) return 1;
    if (isShort) {
        p[0] = type;
        EsbPut16(p + 1, static_cast<uint16_t>(tag));
        p[3] = static_cast<uint8_t>(index);
        EsbPut16(p + 4, static_cast<uint16_t>(length));
    } else {
        p[0] = type | esb_entry::kLong;
        EsbPut32(p + 1, static_cast<uint32_t>(tag));
        EsbPut32(p + 5, static_cast<uint32_t>(index));
        EsbPut32(p + 9, length);
    }
    if (length > 0) CopyShort(p + head, data, length);
    if (terminator != 0) p[head + length] = 0;
    field->NoteValue(index, m_used);
    m_used += head + length + terminator;
    return 0;
}

namespace {
// Whether the value entry at `p` is of `tag` and `index`; `shortKey`: the
// pair fits the short form, whose tag and index read as `key`.
inline bool IsValueOf(const uint8_t* p, bool shortKey, uint32_t key, int32_t tag, int32_t index) {
    // The type is compared with all its bits, so a dead entry matches neither group and is passed
    // over.
    const uint8_t type = *p;
    // The four bytes read little-endian, shifted past the type, leave the tag in the low 16 bits
    // and the index above: tag 0x0102 with index 3 gives 0x030102, as the key is built.
    if (type == esb_entry::kInt || type == esb_entry::kText || type == esb_entry::kBytes)
        return shortKey && (EsbGet32(p) >> 8) == key;
    // A pair that fits the short form can still stand here, when its text or block is longer than
    // 65535 bytes.
    if (type == (esb_entry::kInt | esb_entry::kLong) || type == (esb_entry::kText | esb_entry::kLong) ||
        type == (esb_entry::kBytes | esb_entry::kLong))
        return static_cast<int32_t>(EsbGet32(p + 1)) == tag && static_cast<int32_t>(EsbGet32(p + 5)) == index;
    return false;
}
}  // namespace

// Looks in three places, the cheapest first: at the tag's first value, just after the last one
// found, and then through the record. Null when the tag has no value at that index.
const uint8_t* CEsbMessage::ScanFor(int32_t tag, int32_t index, uint32_t from) const {
    const bool shortKey = esb_entry::FitsShort(tag, index);
    const uint32_t key = static_cast<uint32_t>(tag) | static_cast<uint32_t>(index) << 16;
    if (from == CEsbField::kFirstFar || from < kEsbHeaderBytes) {
        from = kEsbHeaderBytes;
    } else if (IsValueOf(m_record + from, shortKey, key, tag, index)) {
        // The tag's first value: the one of a tag that has one.
        m_lastFound = from;
        return m_record + from;
    }
    return ScanPastFirst(tag, index, from);
}

const uint8_t* CEsbMessage::ScanPastFirst(int32_t tag, int32_t index, uint32_t from) const {
    const bool shortKey = esb_entry::FitsShort(tag, index);
    const uint32_t key = static_cast<uint32_t>(tag) | static_cast<uint32_t>(index) << 16;
    // Reads tend to follow the record: the entry after the last one found.
    const uint32_t last = m_lastFound;
    if (last >= from && last < m_used) {
        // Reading a record's values in their order thus costs few looks: after the entry at 16 of
        // 8 bytes, the one at 24 is tried.
        const uint32_t next = last + EsbEntrySize(m_record + last);
        if (next < m_used && IsValueOf(m_record + next, shortKey, key, tag, index)) {
            m_lastFound = next;
            return m_record + next;
        }
    }
    return ScanOn(tag, index, from, shortKey, key);
}

// Every value of the tag lies at or after its first one.
[[gnu::noinline]] const uint8_t* CEsbMessage::ScanOn(int32_t tag, int32_t index, uint32_t from, bool shortKey,
                                                     uint32_t key) const {
    for (uint32_t at = from; at < m_used;) {
        const uint32_t size = EsbEntrySize(m_record + at);
        if (IsValueOf(m_record + at, shortKey, key, tag, index)) {
            m_lastFound = at;
            return m_record + at;
        }
        at += size;
    }
    return nullptr;
}

// Drops the note only; the text's own memory stays, as a caller may still hold it.
void CEsbMessage::ForgetIntText(const uint8_t* entry) {
    if (m_extra == nullptr || m_extra->intTexts.empty()) return;
    const auto offset = static_cast<uint32_t>(entry - m_record);
    auto& texts = m_extra->intTexts;
    texts.erase(
        std::remove_if(texts.begin(), texts.end(), [offset](const auto& t) { return t.first == offset; }),
        texts.end());
}

CEsbField* CEsbMessage::FindMade(int32_t tag) const {
    const uint32_t inlineCount =
        m_fieldCount < static_cast<uint32_t>(kInlineFields) ? m_fieldCount : kInlineFields;
    for (uint32_t i = 0; i < inlineCount; ++i)
        if (m_tags[i] == tag) return const_cast<CEsbField*>(&m_fields[i]);
    for (uint32_t made = kInlineFields; made < m_fieldCount; ++made)
        if (TagOfMade(made) == tag) return MadeAt(made);
    return nullptr;
}

// Gives a field for whatever tag is asked, making it when there is none; when memory runs out it
// is the sink, so the result is not null.
IEsbField* CEsbMessage::Field(int32_t tag) {
    const uint32_t count = m_fieldCount;
    const uint32_t inlineCount = count < static_cast<uint32_t>(kInlineFields) ? count : kInlineFields;
    for (uint32_t i = 0; i < inlineCount; ++i)
        if (m_tags[i] == tag) return &m_fields[i];
    if (count <= static_cast<uint32_t>(kInlineFields)) {
        // A new tag with an inline field left: made here, without a call.
        if (count < static_cast<uint32_t>(kInlineFields) && (m_flags & kTagsNotIndexed) == 0) {
            // Nothing is looked up in the record: without kTagsNotIndexed, a tag with no field has
            // no values there.
            m_tags[count] = tag;
            m_fieldCount = count + 1;
            m_fields[count].Empty();
            return &m_fields[count];
        }
        return MakeField(tag);
    }
    return FieldBeyondInline(tag);
}

[[gnu::noinline]] IEsbField* CEsbMessage::FieldBeyondInline(int32_t tag) {
    for (uint32_t made = kInlineFields; made < m_fieldCount; ++made)
        if (TagOfMade(made) == tag) return MadeAt(made);
    return MakeField(tag);
}

// The caller must have looked for the tag first: searches stop at the first field with a tag, so a
// second would never be found.
[[gnu::noinline]] CEsbField* CEsbMessage::MakeField(int32_t tag) {
    if (m_fieldCount >= static_cast<uint32_t>(kInlineFields)) return MakeFieldBeyondInline(tag);
    m_tags[m_fieldCount] = tag;
    CEsbField* field = &m_fields[m_fieldCount++];
    field->Empty();
    // After a load with too many tags, the record may hold values this field does not know of yet.
    if ((m_flags & kTagsNotIndexed) != 0) IndexFromRecord(field, tag);
    return field;
}

[[gnu::noinline]] CEsbField* CEsbMessage::MakeFieldBeyondInline(int32_t tag) {
    Extra* extra = GetExtra();
    if (extra == nullptr) return SinkField();
    // beyond / kBlockFields picks the block and the remainder the field in it; with 8 fields to a
    // block, the tenth tag past the inline ones (beyond = 9) would get field 1 of block 1.
    const uint32_t beyond = m_fieldCount - kInlineFields;
    if (beyond / kBlockFields >= extra->blocks.size()) {
        try {
            std::unique_ptr<FieldBlock> block(new FieldBlock);
            block->owner = this;
            block->firstMade = kInlineFields + static_cast<uint32_t>(extra->blocks.size()) * kBlockFields;
            for (CEsbField& field : block->fields) field.SetHome(&block->owner, true);
            extra->blocks.push_back(std::move(block));
        } catch (const std::bad_alloc&) {
            return SinkField();
        }
    }
    FieldBlock* block = extra->blocks[beyond / kBlockFields].get();
    block->tags[beyond % kBlockFields] = tag;
    CEsbField* field = &block->fields[beyond % kBlockFields];
    field->Empty();
    ++m_fieldCount;
    if ((m_flags & kTagsNotIndexed) != 0) IndexFromRecord(field, tag);
    return field;
}

[[gnu::noinline]] void CEsbMessage::IndexFromRecord(CEsbField* field, int32_t tag) {
    // Goes in record order, so the tag's earliest value is noted first.
    for (uint32_t at = kEsbHeaderBytes; at < m_used;) {
        const EsbEntry e = EsbReadEntry(m_record + at);
        if (!e.dead && e.type <= esb_entry::kBytes && e.tag == tag) field->NoteValue(e.index, at);
        at += e.size;
    }
}

// Reached when memory for a new tag runs out: reads empty, refuses puts.
// Shared by every message: a field of a message that is never used, so it
// never holds a tag and is only ever read.
CEsbField* CEsbMessage::SinkField() {
    // Made once and never deleted, so it is still there for a message used while the program ends.
    static CEsbMessage* const owner = new CEsbMessage;
    return &owner->m_fields[kInlineFields - 1];
}

// A field that was asked for but never given a value counts as none.
const CEsbField* CEsbMessage::FindField(int32_t tag) const {
    if ((m_flags & kTagsNotIndexed) != 0) {
        // Made for the look: a loaded record's tags get fields as they are asked for.
        CEsbField* field = const_cast<CEsbMessage*>(this)->FieldOf(tag);
        return field->m_present != 0 ? field : nullptr;
    }
    const CEsbField* field = FindMade(tag);
    return field != nullptr && field->m_present != 0 ? field : nullptr;
}

// The value is written only on true, so a caller's default survives a missing one.
bool CEsbMessage::ReadInt(int32_t tag, int32_t index, int32_t* value) {
    CEsbField* field = nullptr;
    const uint32_t inlineCount =
        m_fieldCount < static_cast<uint32_t>(kInlineFields) ? m_fieldCount : kInlineFields;
    for (uint32_t i = 0; i < inlineCount && field == nullptr; ++i)
        if (m_tags[i] == tag) field = &m_fields[i];
    // With no more tags than inline fields and all of them indexed, the loop above has seen every
    // tag and the answer is known.
    if (field == nullptr &&
        (m_fieldCount > static_cast<uint32_t>(kInlineFields) || (m_flags & kTagsNotIndexed) != 0))
        field = const_cast<CEsbField*>(FindField(tag));
    if (field == nullptr || (field->m_present & CEsbField::BitOf(index)) == 0) return false;
    const uint8_t* entry = FindValue(tag, index, field->m_first);
    if (entry == nullptr) return false;
    *value = IntOf(entry);
    return true;
}

// Lists each tag once, at the place of its first live value: values of tags 7, 3, 7 give 7, 3. The
// list is built anew at each call.
std::vector<int32_t> CEsbMessage::TagsInOrder() const {
    std::vector<int32_t> tags;
    for (uint32_t at = kEsbHeaderBytes; at < m_used;) {
        const EsbEntry e = EsbReadEntry(m_record + at);
        // Moved on before the continue below, which would else loop on the same entry for ever.
        at += e.size;
        if (e.dead || e.type > esb_entry::kBytes) continue;
        if (std::find(tags.begin(), tags.end(), e.tag) == tags.end()) tags.push_back(e.tag);
    }
    return tags;
}

int32_t CEsbMessage::TagCount() const { return static_cast<int32_t>(TagsInOrder().size()); }

// 0 stands for a position out of range and can also be a real tag, so TagCount is the bound to go
// by.
int32_t CEsbMessage::TagAtPosition(int32_t position) const {
    const std::vector<int32_t> tags = TagsInOrder();
    return position >= 0 && static_cast<size_t>(position) < tags.size() ? tags[static_cast<size_t>(position)]
                                                                        : 0;
}

const CEsbField* CEsbMessage::FieldAtPosition(int32_t position) const {
    const std::vector<int32_t> tags = TagsInOrder();
    if (position < 0 || static_cast<size_t>(position) >= tags.size()) return nullptr;
    return FindField(tags[static_cast<size_t>(position)]);
}

// Stamps are counted as they pass, from 0; past the last one the result is zeros. The dead mark is
// not looked at, because only values are put over.
EsbStamp CEsbMessage::StampAt(int32_t i) const {
    for (uint32_t at = kEsbHeaderBytes; at < m_used;) {
        const EsbEntry e = EsbReadEntry(m_record + at);
        if (e.type == esb_entry::kStamp && i-- == 0) return EsbStamp{e.number, e.ns};
        at += e.size;
    }
    return EsbStamp{0, 0};
}

const char* CEsbMessage::TraceAt(int32_t i) const {
    for (uint32_t at = kEsbHeaderBytes; at < m_used;) {
        const EsbEntry e = EsbReadEntry(m_record + at);
        if (e.type == esb_entry::kTrace && i-- == 0) return reinterpret_cast<const char*>(e.data);
        at += e.size;
    }
    return kEmptyText;
}

int32_t CEsbMessage::TraceLengthAt(int32_t i) const {
    for (uint32_t at = kEsbHeaderBytes; at < m_used;) {
        const EsbEntry e = EsbReadEntry(m_record + at);
        if (e.type == esb_entry::kTrace && i-- == 0) return static_cast<int32_t>(e.length);
        at += e.size;
    }
    return 0;
}

int32_t CEsbMessage::Stamp(int32_t code) {
    // Read before room is made, so that the time of a move does not get into the stamp.
    const int64_t ns = EsbNowNs();
    uint8_t* p = Room(esb_entry::kStampBytes);
    if (p == nullptr) return 1;
    p[0] = esb_entry::kStamp;
    EsbPut32(p + 1, static_cast<uint32_t>(code));
    EsbPut64(p + 5, static_cast<uint64_t>(ns));
    m_used += esb_entry::kStampBytes;
    ++m_stampCount;
    return 0;
}

// Null is refused here, while PutText takes it as an empty text.
int32_t CEsbMessage::AppendTrace(const char* text) {
    if (text == nullptr) return 1;
    const size_t length = std::strlen(text);
    // The common case, a short line with room for it, without a frame: the
    // text's length is the only call.
    if (length <= kInlineCopyBytes && esb_entry::kShortTraceHeadBytes + length + 1 <= m_capacity - m_used) {
        uint8_t* p = m_record + m_used;
        p[0] = esb_entry::kTrace;
        EsbPut16(p + 1, static_cast<uint16_t>(length));
        CopyShort(p + esb_entry::kShortTraceHeadBytes, text, length);
        p[esb_entry::kShortTraceHeadBytes + length] = 0;
        m_used += esb_entry::kShortTraceHeadBytes + static_cast<uint32_t>(length) + 1;
        ++m_traceCount;
        return 0;
    }
    return AppendTraceOf(text, length);
}

[[gnu::noinline]] int32_t CEsbMessage::AppendTraceOf(const char* text, size_t length) {
    const bool isShort = length <= 0xFFFFu;
    const uint32_t head = isShort ? esb_entry::kShortTraceHeadBytes : esb_entry::kLongTraceHeadBytes;
    // Past this test the length fits 32 bits and the casts below lose nothing; a line of 70000
    // bytes takes 5 + 70000 + 1 = 70006.
    if (length > kMostRecordBytes - head - 1) return 1;
    uint8_t* p = Room(head + static_cast<uint32_t>(length) + 1);
    if (p == nullptr) return 1;
    if (isShort) {
        p[0] = esb_entry::kTrace;
        EsbPut16(p + 1, static_cast<uint16_t>(length));
    } else {
        p[0] = esb_entry::kTrace | esb_entry::kLong;
        EsbPut32(p + 1, static_cast<uint32_t>(length));
    }
    CopyShort(p + head, text, length);
    p[head + length] = 0;
    m_used += head + static_cast<uint32_t>(length) + 1;
    ++m_traceCount;
    return 0;
}

const void* CEsbMessage::Serialize(int32_t* length) { return CEsbCodec::Serialize(*this, length); }

// Gives the serialised record with headBytes of writable room directly in front, so a head and
// record go out as one run. Null with length 0 when the head is larger than the room or Serialize
// fails.
void* CEsbMessage::FrameRoom(uint32_t headBytes, int32_t* length) {
    int32_t recordLength = 0;
    const void* record = headBytes <= kFrameHeadRoom ? Serialize(&recordLength) : nullptr;
    if (record == nullptr) {
        if (length != nullptr) *length = 0;
        return nullptr;
    }
    // Both the record's block and Serialize's own buffer keep the room in front.
    if (length != nullptr) *length = recordLength + static_cast<int32_t>(headBytes);
    // For a record of 100 bytes and a head of 8 that fits, the result starts 8 bytes before the
    // record and the length is 108.
    return const_cast<uint8_t*>(static_cast<const uint8_t*>(record)) - headBytes;
}

// Each failure ends in Clear, so a caller does not find half a record.
int32_t CEsbMessage::Load(const void* buffer, int32_t length) {
    if (buffer == nullptr || length < static_cast<int32_t>(kEsbHeaderBytes)) {
        Clear();
        return kEsbLoadTooShort;
    }
    const auto* source = static_cast<const uint8_t*>(buffer);
    const uint32_t magic = EsbGet32(source);
    if (magic != kEsbMagic) {
        Clear();
        return magic == kEsbMagicVersion1 ? kEsbLoadOtherVersion : kEsbLoadBadMagic;
    }
    if (EsbGet32(source + 4) != static_cast<uint32_t>(length)) {
        Clear();
        return kEsbLoadBadLength;
    }
    const int32_t result = LoadRecord(source, static_cast<uint32_t>(length));
    // IndexLoaded may stop midway, with fields noted for entries of a bad record; they must not
    // stay.
    if (result != kEsbLoadOk) Clear();
    return result;
}

int32_t CEsbMessage::LoadRecord(const uint8_t* source, uint32_t size) {
    // Its own record, as Serialize gave it: only checked and indexed.
    if (source == m_record && size <= m_capacity) {
        ResetFields();
        m_used = size;
        return CEsbCodec::IndexLoaded(*this);
    }
    // A buffer in memory this message is about to rewind or reuse (a block
    // value carrying a message, a block left by growth) goes out of the way first.
    const auto within = [source, size](const uint8_t* block, size_t bytes) {
        return block != nullptr && source < block + bytes && source + size > block;
    };
    bool ours = within(m_inlineBlock, sizeof m_inlineBlock);
    if (m_extra != nullptr) {
        // The sizes of retired blocks are not kept, so with one there the buffer is taken to be
        // inside it and copied.
        ours = ours || within(m_extra->heapBlock, m_extra->heapBlockBytes) ||
               m_extra->texts.Contains(source) || !m_extra->retired.empty();
    }
    if (ours) {
        Extra* extra = GetExtra();
        if (extra == nullptr) return kEsbLoadNoMemory;
        try {
            // Copied before ResetFields, which may free or reuse the memory the buffer lies in.
            extra->loadCopy.assign(source, source + size);
        } catch (const std::bad_alloc&) {
            return kEsbLoadNoMemory;
        }
        source = extra->loadCopy.data();
    }
    ResetFields();
    // The old bytes are about to be replaced, so they are neither kept nor copied.
    if (size > m_capacity && !MoveTo(size, false, false)) return kEsbLoadNoMemory;
    // The copy out of the way above means the two ranges do not overlap here, as memcpy needs.
    std::memcpy(m_record, source, size);
    m_used = size;
    return CEsbCodec::IndexLoaded(*this);
}

}  // namespace plexa_host
