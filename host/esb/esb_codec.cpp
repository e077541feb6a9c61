/*
 * Turns a message's record into bytes that can be handed out, and checks a loaded record before
 * anything reads it. Both directions walk the same entries from the end of the header, each
 * entry's size giving the start of the next. Serialize hands out the record itself unless values
 * in it were put over, and then packs the live entries into a buffer kept with the message.
 * IndexLoaded must come before the entry readers are used on foreign bytes, since EsbReadEntry and
 * the size functions check no bounds. It also fills the fields that later reads use.
 */
#include "host/esb/esb_codec.h"

#include <algorithm>
#include <new>
#include <vector>

#include "host/esb/esb_message.h"

namespace plexa_host {

using namespace esb_entry;

// Sizes the entries that the inline EsbEntrySize passes on: the long forms and the short trace
// line. The length's place differs by type, at byte 9 behind a long tag and index but at byte 1 in
// a trace line. A long text of 70000 bytes gives 13 + 70000 + 1 = 70014.
uint32_t EsbLongEntrySize(const uint8_t* p) {
    switch (*p & ~kDead) {
        case kTrace:
            return kShortTraceHeadBytes + EsbGet16(p + 1) + 1;
        case kInt | kLong:
            return kLongIntBytes;
        case kText | kLong:
            return kLongHeadBytes + EsbGet32(p + 9) + 1;
        case kBytes | kLong:
            return kLongHeadBytes + EsbGet32(p + 9);
        default:  // kTrace | kLong
            return kLongTraceHeadBytes + EsbGet32(p + 1) + 1;
    }
}

// The data pointer leads into the record itself, so the result is good only while that block
// stays.
EsbEntry EsbReadEntry(const uint8_t* p) {
    EsbEntry e{};
    const uint8_t type = *p & ~kDead;
    e.dead = (*p & kDead) != 0;
    // With kLong off, kInt, kText and kBytes are 1, 2 and 3, so callers can tell a value from a
    // stamp or trace line by type <= kBytes.
    e.type = type & ~kLong;
    e.size = EsbEntrySize(p);
    switch (type) {
        case kInt:
        case kText:
        case kBytes:
            e.tag = EsbGet16(p + 1);
            e.index = p[3];
            if (type == kInt) {
                e.number = static_cast<int32_t>(EsbGet32(p + 4));
            } else {
                e.length = EsbGet16(p + 4);
                e.data = p + kShortHeadBytes;
            }
            break;
        case kInt | kLong:
        case kText | kLong:
        case kBytes | kLong:
            e.tag = static_cast<int32_t>(EsbGet32(p + 1));
            e.index = static_cast<int32_t>(EsbGet32(p + 5));
            if (type == (kInt | kLong)) {
                e.number = static_cast<int32_t>(EsbGet32(p + 9));
            } else {
                e.length = EsbGet32(p + 9);
                e.data = p + kLongHeadBytes;
            }
            break;
        case kStamp:
            e.number = static_cast<int32_t>(EsbGet32(p + 1));
            e.ns = static_cast<int64_t>(EsbGet64(p + 5));
            break;
        case kTrace:
            e.length = EsbGet16(p + 1);
            e.data = p + kShortTraceHeadBytes;
            break;
        default:  // kTrace | kLong
            e.length = EsbGet32(p + 1);
            e.data = p + kLongTraceHeadBytes;
            break;
    }
    return e;
}

// The bytes stay the message's own and change with it, so a caller that keeps them must copy. When
// memory for the packed form runs out, the result is null and the length 0.
const void* CEsbCodec::Serialize(CEsbMessage& m, int32_t* length) {
    // Puts move m_used on but leave the header's total alone, so it is brought up to date here.
    if ((m.m_flags & CEsbMessage::kHasDeadEntries) == 0) {
        // The common case: the record as it is.
        EsbPut32(m.m_record + 4, m.m_used);
        if (length != nullptr) *length = static_cast<int32_t>(m.m_used);
        return m.m_record;
    }
    // Values put over by values of other sizes are left out, into a buffer
    // with the same room in front as the record's block.
    CEsbMessage::Extra* extra = m.GetExtra();
    try {
        if (extra == nullptr) throw std::bad_alloc();
        extra->wire.resize(CEsbMessage::kFrameHeadRoom + m.m_used);
    } catch (const std::bad_alloc&) {
        if (length != nullptr) *length = 0;
        return nullptr;
    }
    uint8_t* const start = extra->wire.data() + CEsbMessage::kFrameHeadRoom;
    std::memcpy(start, m.m_record, kEsbHeaderBytes);
    uint8_t* out = start + kEsbHeaderBytes;
    for (uint32_t at = kEsbHeaderBytes; at < m.m_used;) {
        const uint8_t* p = m.m_record + at;
        const uint32_t size = EsbEntrySize(p);
        if ((*p & kDead) == 0) {
            std::memcpy(out, p, size);
            out += size;
        }
        at += size;
    }
    // A header, a dead 8-byte integer and a live text of 3 bytes take 16 + 8 + 10 = 34 in the
    // record; the total here is 26.
    const auto total = static_cast<uint32_t>(out - start);
    EsbPut32(start + 4, total);
    if (length != nullptr) *length = static_cast<int32_t>(total);
    return start;
}

namespace {

// A value's tag and index as one key, for the repeat check by sorting.
uint64_t KeyOf(int32_t tag, int32_t index) {
    // The inner casts keep a negative number from spreading its sign: tag 1 with index -1 gives
    // 0x00000001FFFFFFFF, not a key whose upper half is all ones.
    return static_cast<uint64_t>(static_cast<uint32_t>(tag)) << 32 | static_cast<uint32_t>(index);
}

// Up to this many values checked by sorting are checked against each other
// directly instead.
constexpr size_t kPairwiseMost = 16;

}  // namespace

int32_t CEsbCodec::IndexLoaded(CEsbMessage& m) {
    const uint8_t* const record = m.m_record;
    const uint32_t end = m.m_used;
    CEsbMessage::Extra* extra = m.m_extra;
    if (extra != nullptr) extra->loadKeys.clear();
    // Values whose repeats the fields cannot tell (an index beyond 0..30, or
    // every value once the tags are too many to index) are checked by key.
    const auto keep = [&m, &extra](int32_t tag, int32_t index) {
        if (extra == nullptr && (extra = m.GetExtra()) == nullptr) return false;
        try {
            extra->loadKeys.push_back(KeyOf(tag, index));
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    };
    bool indexed = true;
    // Tag 0 as the start needs no special case: lastField is null then, so a first value of tag 0
    // still makes its field.
    int32_t lastTag = 0;
    CEsbField* lastField = nullptr;
    uint32_t stamps = 0;
    uint32_t traces = 0;
    for (uint32_t at = kEsbHeaderBytes; at < end;) {
        const uint8_t* p = record + at;
        // Both this and size are 64 bits wide, so a head plus the largest length cannot wrap round
        // and pass the test against what is left.
        const uint64_t left = end - at;
        uint64_t size = 0;
        bool value = false;
        int32_t tag = 0;
        int32_t index = 0;
        // The byte is compared whole, so one with kDead set is refused as a bad type and a loaded
        // record has no dead entries.
        switch (*p) {
            case kInt:
            case kText:
            case kBytes:
                if (left < kShortIntBytes && *p == kInt) return kEsbLoadTruncated;
                // The length at bytes 4 and 5 may be read only once these 6 bytes are known to be
                // there.
                if (left < kShortHeadBytes) return kEsbLoadTruncated;
                tag = EsbGet16(p + 1);
                index = p[3];
                size =
                    *p == kInt ? kShortIntBytes : kShortHeadBytes + uint64_t{EsbGet16(p + 4)} + (*p == kText);
                if (size > left) return kEsbLoadTruncated;
                if (*p == kText && p[size - 1] != 0) return kEsbLoadUnterminated;
                value = true;
                break;
            case kInt | kLong:
            case kText | kLong:
            case kBytes | kLong:
                if (left < kLongIntBytes) return kEsbLoadTruncated;
                tag = static_cast<int32_t>(EsbGet32(p + 1));
                index = static_cast<int32_t>(EsbGet32(p + 5));
                if (*p == (kInt | kLong)) {
                    size = kLongIntBytes;
                } else {
                    const uint32_t length = EsbGet32(p + 9);
                    if (length > static_cast<uint32_t>(INT32_MAX)) return kEsbLoadTruncated;
                    size = kLongHeadBytes + uint64_t{length} + (*p == (kText | kLong));
                }
                if (size > left) return kEsbLoadTruncated;
                if (*p == (kText | kLong) && p[size - 1] != 0) return kEsbLoadUnterminated;
                value = true;
                break;
            case kStamp:
                if (left < kStampBytes) return kEsbLoadTruncated;
                size = kStampBytes;
                ++stamps;
                break;
            case kTrace:
            case kTrace | kLong: {
                const bool isLong = *p != kTrace;
                const uint32_t head = isLong ? kLongTraceHeadBytes : kShortTraceHeadBytes;
                if (left < head) return kEsbLoadTruncated;
                const uint32_t length = isLong ? EsbGet32(p + 1) : EsbGet16(p + 1);
                if (length > static_cast<uint32_t>(INT32_MAX)) return kEsbLoadTruncated;
                size = head + uint64_t{length} + 1;
                if (size > left) return kEsbLoadTruncated;
                if (p[size - 1] != 0) return kEsbLoadUnterminated;
                ++traces;
                break;
            }
            default:
                return kEsbLoadBadType;
        }
        if (value) {
            if (indexed && m.m_fieldCount >= CEsbMessage::kLoadIndexedTags && m.FindMade(tag) == nullptr) {
                // Too many tags to index as they come: every value is checked
                // by key, those before this one too, and fields are made as
                // they are asked for.
                indexed = false;
                m.ResetFields();
                m.m_flags |= CEsbMessage::kTagsNotIndexed;
                if (extra != nullptr) extra->loadKeys.clear();
                // These entries have passed the checks already, so EsbReadEntry may be used on
                // them. The value at `at` is not among them; its key is added below.
                for (uint32_t before = kEsbHeaderBytes; before < at;) {
                    const EsbEntry e = EsbReadEntry(record + before);
                    if (e.type <= kBytes && !keep(e.tag, e.index)) return kEsbLoadNoMemory;
                    before += e.size;
                }
            }
            if (!indexed) {
                if (!keep(tag, index)) return kEsbLoadNoMemory;
            } else {
                // A tag's values usually come together.
                CEsbField* field = tag == lastTag ? lastField : m.FindMade(tag);
                if (field == nullptr) {
                    field = m.MakeField(tag);
                    if (!field->HoldsTag()) return kEsbLoadNoMemory;  // the sink
                }
                lastTag = tag;
                lastField = field;
                // An index from 0 to 30 has a bit of its own, so a set bit proves a repeat. The
                // others share one bit, which proves nothing, and go by key.
                const uint32_t bit = CEsbField::BitOf(index);
                if (bit != CEsbField::kOtherIndexes && (field->m_present & bit) != 0)
                    return kEsbLoadDuplicate;
                if (bit == CEsbField::kOtherIndexes && !keep(tag, index)) return kEsbLoadNoMemory;
                field->NoteValue(index, at);
            }
        }
        at += static_cast<uint32_t>(size);
    }
    m.m_stampCount = stamps;
    m.m_traceCount = traces;
    if (extra != nullptr && extra->loadKeys.size() > 1) {
        std::vector<uint64_t>& keys = extra->loadKeys;
        if (keys.size() <= kPairwiseMost) {
            for (size_t i = 0; i < keys.size(); ++i)
                for (size_t j = i + 1; j < keys.size(); ++j)
                    if (keys[i] == keys[j]) return kEsbLoadDuplicate;
        } else {
            // Sorting brings equal keys side by side, and the keys carry no offsets, so their
            // order may be lost.
            std::sort(keys.begin(), keys.end());
            if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) return kEsbLoadDuplicate;
        }
    }
    return kEsbLoadOk;
}

}  // namespace plexa_host
