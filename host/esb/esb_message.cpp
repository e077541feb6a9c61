#include "host/esb/esb_message.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "common/config_number.h"
#include "host/esb/esb_codec.h"
#include "host/esb/message_factory.h"
#include "interfaces/message_layout.h"

namespace plexa_host {

namespace {
const char kEmptyText[] = "";
// A request gathers one stamp (the core's, when it is pushed) and two trace
// lines (pushed and popped); the tables start there.
constexpr int32_t kFirstStampCapacity = 1;
constexpr int32_t kFirstTraceCapacity = 2;
constexpr int32_t kTableCapacityLimit = 8;

// A table's first capacity in a new life: what it had grown to in the last,
// at least `least`.
int32_t FirstTableCapacity(int32_t lastCapacity, int32_t least) {
    return lastCapacity < least                 ? least
           : lastCapacity > kTableCapacityLimit ? kTableCapacityLimit
                                                : lastCapacity;
}

// The decimal text of `number`, without a NUL; its length (11 at most). The
// buffer has room for CopyShort's 16-byte moves.
size_t FormatDecimal(int32_t number, char (&out)[16]) {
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
}  // namespace

const char CEsbMessage::kHostMessageId[] = "com.orvane.plexa.host.esbmessage";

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

EsbValueType CEsbField::TypeAt(int32_t index) const {
    const EsbValue* value = Find(index);
    return value != nullptr ? value->type : EsbValueType::kNone;
}

bool CEsbField::Reserve(int32_t capacity) {
    if (capacity <= m_capacity) return true;
    void* memory = Message()->m_arena.Allocate(sizeof(EsbValue) * static_cast<size_t>(capacity));
    if (memory == nullptr) return false;
    EsbValue* values = static_cast<EsbValue*>(memory);
    if (m_count > 0) std::memcpy(values, m_values, sizeof(EsbValue) * static_cast<size_t>(m_count));
    m_values = values;
    m_capacity = capacity;
    return true;
}

EsbValue* CEsbField::NewSlot(int32_t index) {
    int32_t capacity = m_capacity * 2;
    if (m_capacity == 0) capacity = m_firstCapacity != 0 ? m_firstCapacity : kFirstValueCapacity;
    if (!Reserve(capacity)) return nullptr;
    return Append(index);
}

const char* CEsbField::TextAt(int32_t index) {
    EsbValue* value = const_cast<EsbValue*>(Find(index));
    if (value == nullptr) return kEmptyText;
    if (value->type == EsbValueType::kText) return value->data;
    if (value->type != EsbValueType::kInt) return kEmptyText;
    if (value->data == nullptr) return IntAsText(value);
    return value->data;
}

// Out of line, so that reading a text needs no frame for the digits.
[[gnu::noinline]] const char* CEsbField::IntAsText(EsbValue* value) {
    char digits[16];
    const size_t written = FormatDecimal(value->number, digits);
    char* text = Message()->CopyText(digits, written);
    if (text == nullptr) return kEmptyText;
    value->data = text;
    value->length = static_cast<int32_t>(written);
    return text;
}

int32_t CEsbField::IntAt(int32_t index) {
    const EsbValue* value = Find(index);
    if (value == nullptr) return 0;
    if (value->type == EsbValueType::kInt) return value->number;
    if (value->type == EsbValueType::kText) return PLEXA2::ParseConfigNumber(value->data);
    return 0;
}

const void* CEsbField::BytesAt(int32_t* length, int32_t index) {
    const EsbValue* value = Find(index);
    if (value == nullptr || value->type != EsbValueType::kBytes) {
        if (length != nullptr) *length = 0;
        return nullptr;
    }
    if (length != nullptr) *length = value->length;
    return value->data;
}

int32_t CEsbField::StoreText(EsbValue* value, const char* text, size_t length) {
    char* copy = length <= static_cast<size_t>(INT32_MAX) ? Message()->CopyText(text, length) : nullptr;
    if (copy == nullptr) {
        value->type = EsbValueType::kNone;
        return 1;
    }
    value->type = EsbValueType::kText;
    value->length = static_cast<int32_t>(length);
    value->number = 0;
    value->data = copy;
    return 0;
}

int32_t CEsbField::PutText(const char* text, int32_t index) {
    if (text == nullptr) text = kEmptyText;
    EsbValue* value = QuickSlot(index);
    if (value == nullptr) return PutTextSlow(text, index);
    return StoreText(value, text, std::strlen(text));
}

[[gnu::noinline]] int32_t CEsbField::PutTextSlow(const char* text, int32_t index) {
    EsbValue* value = Slot(index);
    if (value == nullptr) return 1;
    return StoreText(value, text, std::strlen(text));
}

int32_t CEsbField::PutInt(int32_t number, int32_t index) {
    EsbValue* value = QuickSlot(index);
    if (value == nullptr) return PutIntSlow(number, index);
    StoreInt(value, number);
    return 0;
}

[[gnu::noinline]] int32_t CEsbField::PutIntSlow(int32_t number, int32_t index) {
    EsbValue* value = Slot(index);
    if (value == nullptr) return 1;
    StoreInt(value, number);
    return 0;
}

int32_t CEsbField::PutBytes(const void* data, int32_t length) {
    if (length < 0 || length > kEsbMaxBodyBytes || (data == nullptr && length > 0))
        return BodyNotKept(nullptr);
    EsbValue* value = QuickSlot(0);
    if (value == nullptr) value = Slot(0);
    if (value == nullptr) return BodyNotKept(nullptr);
    // One spare byte keeps even a block NUL-terminated for careless readers.
    char* copy = static_cast<char*>(Message()->m_arena.Allocate(static_cast<size_t>(length) + 1));
    if (copy == nullptr) return BodyNotKept(value);
    if (length > 0) std::memcpy(copy, data, static_cast<size_t>(length));
    copy[length] = '\0';
    value->type = EsbValueType::kBytes;
    value->length = length;
    value->number = 0;
    value->data = copy;
    return 0;
}

// Out of line: the refusal is rare, and the put's common path stays short.
[[gnu::noinline]] int32_t CEsbField::BodyNotKept(EsbValue* value) {
    // The slot taken for the block holds nothing.
    if (value != nullptr) value->type = EsbValueType::kNone;
    // A message made directly (the sink's among them) has no factory to tell.
    if (CMessageFactory* factory = Message()->m_factory) factory->CountBodyNotKept();
    return 1;
}

// ---- CEsbMessage ----

CEsbMessage::CEsbMessage(CMessageFactory* factory)
    : m_factory(factory), m_arena(m_arenaBlock, sizeof(m_arenaBlock)) {
    for (CEsbField& field : m_inline) field.SetHome(this, false);
}

CEsbMessage::~CEsbMessage() { std::free(m_wire); }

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
    return message->QueryInterface(kHostMessageId, &self) == 1 ? static_cast<CEsbMessage*>(self) : nullptr;
}

int32_t CEsbMessage::Release() {
    if (m_factory != nullptr) m_factory->Recycle(this);
    return 1;
}

void CEsbMessage::Clear() {
    m_kind = 0;
    m_code = 0;
    const int32_t inlineCount = m_fieldCount < kInlineFields ? m_fieldCount : kInlineFields;
    for (int32_t position = 0; position < inlineCount; ++position) m_inline[position].Empty();
    for (int32_t beyond = 0; beyond < m_fieldCount - kInlineFields; ++beyond) MoreFieldAt(beyond)->Empty();
    m_fieldCount = 0;
    m_pendingCount = 0;
    // The tables' capacities stay as hints for the next life.
    m_stampCount = 0;
    m_stamps = nullptr;
    m_traceCount = 0;
    m_trace = nullptr;
    m_arena.Rewind();
}

int32_t CEsbMessage::Reset(int32_t kind, int32_t code) {
    // A message just handed out by the factory is empty already.
    if (m_fieldCount != 0 || m_pendingCount != 0 || m_stampCount != 0 || m_traceCount != 0 ||
        m_arena.UsedBytes() != 0)
        Clear();
    m_kind = kind;
    m_code = code;
    if (kind == plexa_layout::kKindRequest && m_factory != nullptr) m_factory->PaceRequest(this);
    // The factory started the clock when it handed the message out; only a
    // message taken before recording began starts it here (one read a life).
    if (m_lifeStartNs == 0 && m_factory != nullptr && m_factory->RecordingLifetimes())
        m_lifeStartNs = EsbNowNs();
    return 0;
}

CEsbField* CEsbMessage::AddField(int32_t tag) {
    const int32_t position = m_fieldCount;
    if (position < kInlineFields) return AddInlineField(tag);
    CEsbField* field = AddMoreField(position - kInlineFields, tag);
    if (field == nullptr) return nullptr;
    m_fieldCount = position + 1;
    return field;
}

CEsbField* CEsbMessage::AddMoreField(int32_t beyond, int32_t tag) {
    const size_t at = static_cast<size_t>(beyond);
    try {
        if (m_moreFields == nullptr) m_moreFields.reset(new MoreFields);
        std::vector<int32_t>& tags = m_moreFields->tags;
        if (at >= tags.size()) tags.push_back(tag);
        auto& blocks = m_moreFields->blocks;
        if (at >= blocks.size() * static_cast<size_t>(kInlineFields)) {
            std::unique_ptr<FieldBlock> block(new FieldBlock);
            block->owner = this;
            for (CEsbField& field : block->fields) field.SetHome(&block->owner, true);
            blocks.push_back(std::move(block));
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    m_moreFields->tags[at] = tag;
    return MoreFieldAt(beyond);
}

bool CEsbMessage::TakePending(CEsbField* field) {
    // HoldsTag said the object is an inline one at or past the tag count.
    const auto place = static_cast<int32_t>(field - m_inline);
    const int32_t pending = place - m_fieldCount;
    if (pending >= m_pendingCount) return false;
    AddPendingFields(pending + 1);
    return true;
}

[[gnu::noinline]] CEsbField* CEsbMessage::AddPendingFields(int32_t count) {
    CEsbField* field = nullptr;
    for (int32_t i = 0; i < count; ++i) field = AddInlineField(m_pendingTags[i]);
    m_pendingCount -= count;
    for (int32_t i = 0; i < m_pendingCount; ++i) m_pendingTags[i] = m_pendingTags[i + count];
    return field;
}

// Reached when memory for a new tag runs out: reads empty, refuses puts.
// Shared by every message: a field of a message that is never used, so it
// never holds a tag and is only ever read.
CEsbField* CEsbMessage::SinkField() {
    static CEsbMessage* const owner = new CEsbMessage;
    return &owner->m_inline[0];
}

// A new tag is not added yet: its field is handed out as pending and the
// first put adds the tag, so that a reader of a tag the message lacks (the
// answer's check for a registration mark, for one) writes nothing into it.
IEsbField* CEsbMessage::Field(int32_t tag) {
    if (CEsbField* field = FindInline(tag)) return field;
    if (m_pendingCount == 0 && m_fieldCount < kInlineFields) {
        m_pendingTags[0] = tag;
        m_pendingCount = 1;
        return &m_inline[m_fieldCount];
    }
    return LaterField(tag);
}

[[gnu::noinline]] IEsbField* CEsbMessage::LaterField(int32_t tag) {
    if (m_pendingCount != 0) {
        const int32_t pending = PendingIndex(tag);
        if (pending >= 0) return &m_inline[m_fieldCount + pending];
        // No room for one more: those given out may still be in use, so
        // their tags are added and keep their places.
        if (m_pendingCount == kMostPending || m_fieldCount + m_pendingCount == kInlineFields)
            AddPendingFields(m_pendingCount);
    }
    if (m_fieldCount >= kInlineFields) return FieldBeyondInline(tag);
    const int32_t position = m_fieldCount + m_pendingCount;
    m_pendingTags[m_pendingCount++] = tag;
    return &m_inline[position];
}

CEsbField* CEsbMessage::FieldBeyondInline(int32_t tag) {
    for (int32_t i = kInlineFields; i < m_fieldCount; ++i) {
        if (m_moreFields->tags[static_cast<size_t>(i - kInlineFields)] == tag) return FieldAtPosition(i);
    }
    CEsbField* field = AddField(tag);
    return field != nullptr ? field : SinkField();
}

const CEsbField* CEsbMessage::FindField(int32_t tag) const {
    for (int32_t i = 0; i < m_fieldCount; ++i) {
        if (TagAtPosition(i) == tag) return FieldAtPosition(i);
    }
    return nullptr;
}

bool CEsbMessage::AddStamp(int32_t code, int64_t ns) {
    if (m_stampCount == m_stampCapacity || m_stamps == nullptr) {
        const int32_t capacity =
            m_stamps == nullptr ? FirstTableCapacity(m_stampCapacity, kFirstStampCapacity) : m_stampCapacity * 2;
        void* memory = m_arena.Allocate(sizeof(EsbStamp) * static_cast<size_t>(capacity));
        if (memory == nullptr) return false;
        if (m_stampCount > 0)
            std::memcpy(memory, m_stamps, sizeof(EsbStamp) * static_cast<size_t>(m_stampCount));
        m_stamps = static_cast<EsbStamp*>(memory);
        m_stampCapacity = capacity;
    }
    m_stamps[m_stampCount++] = EsbStamp{code, ns};
    return true;
}

bool CEsbMessage::AddTrace(const char* text, size_t length) {
    if (length > static_cast<size_t>(INT32_MAX)) return false;
    char* copy = CopyText(text, length);
    if (copy == nullptr) return false;
    return AddTraceInPlace(copy, static_cast<int32_t>(length));
}

bool CEsbMessage::AddTraceToNewTable(const char* text, int32_t length) {
    const int32_t capacity =
        m_trace == nullptr ? FirstTableCapacity(m_traceCapacity, kFirstTraceCapacity) : m_traceCapacity * 2;
    void* memory = m_arena.Allocate(sizeof(TraceLine) * static_cast<size_t>(capacity));
    if (memory == nullptr) return false;
    if (m_traceCount > 0) std::memcpy(memory, m_trace, sizeof(TraceLine) * static_cast<size_t>(m_traceCount));
    m_trace = static_cast<TraceLine*>(memory);
    m_traceCapacity = capacity;
    m_trace[m_traceCount++] = TraceLine{text, length};
    return true;
}

int32_t CEsbMessage::Stamp(int32_t code) { return AddStamp(code, EsbNowNs()) ? 0 : 1; }

int32_t CEsbMessage::AppendTrace(const char* text) {
    if (text == nullptr) return 1;
    return AddTrace(text, std::strlen(text)) ? 0 : 1;
}

bool CEsbMessage::ReserveWire(size_t bytes) {
    const size_t held = WireCapacity();
    if (bytes <= held) return true;
    size_t capacity = held == 0 ? 1024 : held;
    while (capacity < bytes) capacity *= 2;
    void* memory = std::realloc(m_wire, sizeof(size_t) + capacity);
    if (memory == nullptr) return false;
    m_wire = static_cast<uint8_t*>(memory);
    std::memcpy(m_wire, &capacity, sizeof capacity);
    return true;
}

const void* CEsbMessage::Serialize(int32_t* length) { return CEsbCodec::Serialize(*this, length); }

int32_t CEsbMessage::Load(const void* buffer, int32_t length) {
    return CEsbCodec::Load(*this, buffer, length);
}

}  // namespace plexa_host
