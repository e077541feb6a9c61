#include "host/esb/esb_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/esb/esb_codec.h"

using plexa_host::CEsbField;
using plexa_host::CEsbMessage;
using plexa_host::EsbValueType;

namespace {

std::vector<uint8_t> Bytes(const void* data, int32_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + length);
}

std::vector<uint8_t> SerializeCopy(CEsbMessage& m) {
    int32_t length = 0;
    const void* wire = m.Serialize(&length);
    EXPECT_NE(wire, nullptr);
    return Bytes(wire, length);
}

// Everything observable of a message, as text, so two messages compare in
// one assertion and a difference shows where it is.
std::string Describe(const CEsbMessage& m) {
    std::string out = "kind " + std::to_string(m.Kind()) + " code " + std::to_string(m.Code()) + "\n";
    for (int32_t f = 0; f < m.TagCount(); ++f) {
        const CEsbField* field = m.FieldAtPosition(f);
        if (field->ValueCount() == 0) continue;
        out += "tag " + std::to_string(m.TagAtPosition(f)) + ":";
        for (int32_t v = 0; v < field->ValueCount(); ++v) {
            const auto& value = field->ValueAt(v);
            out += " [" + std::to_string(value.index) + " t" + std::to_string(int(value.type)) + " ";
            if (value.type == EsbValueType::kInt) {
                out += std::to_string(value.number);
            } else {
                out += std::to_string(value.length) + ":" + std::string(value.data, value.length);
            }
            out += "]";
        }
        out += "\n";
    }
    for (int32_t s = 0; s < m.StampCount(); ++s) {
        out += "stamp " + std::to_string(m.StampAt(s).code) + "@" + std::to_string(m.StampAt(s).ns) + "\n";
    }
    for (int32_t t = 0; t < m.TraceCount(); ++t) out += "trace " + std::string(m.TraceAt(t)) + "\n";
    return out;
}

// A message with every kind of content: all value types, index gaps and a
// negative index, an empty and a large block, long texts, stamps and trace.
void BuildRich(CEsbMessage& m, int32_t blockBytes) {
    m.Reset(7, -42);
    IEsbField* a = m.Field(1);
    a->PutInt(123, 0);
    a->PutInt(-2147483647 - 1, 5);
    a->PutText("five", 9);
    a->PutInt(2147483647, -3);
    m.Field(2)->PutText(std::string(300, 'x').c_str(), 0);
    m.Field(2)->PutText("", 1);
    std::vector<uint8_t> block(static_cast<size_t>(blockBytes));
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
    m.Field(8)->PutBytes(block.data(), blockBytes);
    m.Field(9)->PutBytes(nullptr, 0);
    m.Field(-100)->PutText("negative tag", 0);
    m.Stamp(52);
    m.Stamp(53);
    m.AppendTrace("Push To svc at:1");
    m.AppendTrace(std::string(300, 't').c_str());
}

TEST(EsbMessage, MissingValuesReadEmptyAndFieldIsNeverNull) {
    CEsbMessage m;
    m.Reset(0, 100);
    IEsbField* field = m.Field(77);
    ASSERT_NE(field, nullptr);
    EXPECT_STREQ(field->TextAt(0), "");
    EXPECT_EQ(field->IntAt(3), 0);
    int32_t length = -1;
    EXPECT_EQ(field->BytesAt(&length, 0), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(m.Field(77), field) << "the same tag gives the same accessor";
}

// A reader of a tag the message lacks (an answer checked for the
// registration mark) adds nothing; the accessor it got still writes to that
// tag later, whatever other tags were reached in between, and the values go
// into the record in the order they were put.
TEST(EsbMessage, ReadingAnAbsentTagAddsNoTag) {
    CEsbMessage m;
    m.Reset(0, 1);
    m.Field(12)->PutInt(7, 0);
    const std::vector<uint8_t> before = SerializeCopy(m);
    EXPECT_EQ(m.Field(3)->IntAt(0), 0);
    EXPECT_EQ(m.FieldOf(12)->TypeAt(0), EsbValueType::kInt);
    EXPECT_EQ(m.TagCount(), 1);
    EXPECT_EQ(static_cast<const CEsbMessage&>(m).FindField(3), nullptr);
    int32_t value = -1;
    EXPECT_FALSE(m.ReadInt(3, 0, &value));
    EXPECT_EQ(SerializeCopy(m), before) << "a read writes nothing into the record";

    IEsbField* mark = m.Field(3);
    IEsbField* code = m.Field(5);  // another new tag while the first accessor is kept
    EXPECT_EQ(code->IntAt(0), 0);
    EXPECT_EQ(m.TagCount(), 1) << "two tags only read";
    IEsbField* body = m.Field(8);
    body->PutBytes("ab", 2);
    mark->PutInt(3, 0);
    code->PutText("2", 0);
    EXPECT_EQ(m.Field(3), mark);
    EXPECT_EQ(m.Field(5), code);
    EXPECT_EQ(m.Field(3)->IntAt(0), 3);
    EXPECT_EQ(m.Field(5)->IntAt(0), 2);
    int32_t length = 0;
    const char* bytes = static_cast<const char*>(m.Field(8)->BytesAt(&length, 0));
    EXPECT_EQ(std::string(bytes, length), "ab");

    CEsbMessage written;
    written.Reset(0, 1);
    written.Field(12)->PutInt(7, 0);
    written.Field(8)->PutBytes("ab", 2);
    written.Field(3)->PutInt(3, 0);
    written.Field(5)->PutText("2", 0);
    EXPECT_EQ(SerializeCopy(m), SerializeCopy(written)) << "the values in the order they were put";

    // A writer reaching the tag an accessor was given out for shares it.
    m.Reset(0, 1);
    IEsbField* read = m.Field(40);
    EXPECT_EQ(m.TagCount(), 0);
    EXPECT_EQ(m.FieldOf(40), read);
    read->PutInt(9, 1);
    EXPECT_EQ(m.Field(40)->IntAt(1), 9);
    EXPECT_EQ(m.TagCount(), 1);
}

// An accessor kept from an earlier life reads nothing and writes nothing.
TEST(EsbMessage, AnAccessorOfAnEarlierLifeIsInert) {
    CEsbMessage m;
    m.Reset(0, 1);
    IEsbField* stale = m.Field(9);
    stale->PutInt(4, 0);
    m.Reset(0, 2);
    EXPECT_EQ(stale->IntAt(0), 0);
    EXPECT_NE(stale->PutInt(5, 0), 0);
    EXPECT_EQ(m.TagCount(), 0);
    EXPECT_EQ(SerializeCopy(m).size(), plexa_host::kEsbHeaderBytes);
}

TEST(EsbMessage, IntegerAndTextConversions) {
    struct Case {
        const char* text;
        int32_t number;
    };
    const Case texts[] = {{"1", 1},
                          {"  -17abc", -17},
                          {"+5", 5},
                          {"abc", 0},
                          {"", 0},
                          {"99999999999", 2147483647},
                          {"-99999999999", -2147483647 - 1},
                          {"\t42 7", 42}};
    CEsbMessage m;
    m.Reset(0, 0);
    IEsbField* field = m.Field(9);
    for (int32_t i = 0; i < static_cast<int32_t>(sizeof texts / sizeof texts[0]); ++i) {
        field->PutText(texts[i].text, i);
        EXPECT_EQ(field->IntAt(i), texts[i].number) << '"' << texts[i].text << '"';
        EXPECT_STREQ(field->TextAt(i), texts[i].text);
    }
    const int32_t numbers[] = {0, 1, -1, 2147483647, -2147483647 - 1};
    for (int32_t i = 0; i < 5; ++i) {
        field->PutInt(numbers[i], 100 + i);
        EXPECT_EQ(field->TextAt(100 + i), std::to_string(numbers[i]));
        EXPECT_EQ(field->TextAt(100 + i), field->TextAt(100 + i)) << "formatted once, kept";
        EXPECT_EQ(field->IntAt(100 + i), numbers[i]);
    }
    // A block is neither text nor number; only a block has bytes.
    field->PutBytes("raw", 3);
    EXPECT_STREQ(field->TextAt(0), "");
    EXPECT_EQ(field->IntAt(0), 0);
    int32_t length = -1;
    EXPECT_EQ(field->BytesAt(&length, 100), nullptr);
    EXPECT_EQ(length, 0);
}

TEST(EsbMessage, PutOverwritesAndResetClears) {
    CEsbMessage m;
    m.Reset(1, 2);
    m.Field(3)->PutText("first", 0);
    m.Field(3)->PutInt(9, 0);
    EXPECT_EQ(m.Field(3)->IntAt(0), 9);
    EXPECT_EQ(static_cast<const CEsbMessage&>(m).FindField(3)->ValueCount(), 1);
    m.Stamp(52);
    m.AppendTrace("line");
    m.Reset(4, 5);
    EXPECT_EQ(m.Kind(), 4);
    EXPECT_EQ(m.Code(), 5);
    EXPECT_EQ(m.TagCount(), 0);
    EXPECT_EQ(m.StampCount(), 0);
    EXPECT_EQ(m.TraceCount(), 0);
    EXPECT_EQ(m.Field(3)->IntAt(0), 0);
}

// A small index first written at a position the direct slots cannot hold
// is found by a scan: overwritten in place, not appended again, and gone
// with the next life.
TEST(EsbMessage, SmallIndexPastTheDirectSlotsIsOverwrittenInPlace) {
    CEsbMessage m;
    for (int32_t life = 0; life < 2; ++life) {
        m.Reset(1, life);
        IEsbField* field = m.Field(7);
        for (int32_t index = 100; index < 120; ++index) field->PutInt(index, index);
        field->PutInt(1, 3);
        field->PutText("again", 3);
        field->PutInt(2, 0);
        const CEsbField* held = static_cast<const CEsbMessage&>(m).FindField(7);
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->ValueCount(), 22);
        EXPECT_EQ(std::string(field->TextAt(3)), "again");
        EXPECT_EQ(field->IntAt(0), 2);
        EXPECT_EQ(field->IntAt(119), 119);
        EXPECT_EQ(held->TypeAt(4), EsbValueType::kNone);
        EXPECT_EQ(held->TypeAt(5), EsbValueType::kNone);
    }
}

TEST(EsbMessage, RefusesBadPuts) {
    CEsbMessage m;
    m.Reset(0, 0);
    EXPECT_NE(m.Field(8)->PutBytes(nullptr, 4), 0);
    EXPECT_NE(m.Field(8)->PutBytes("x", -1), 0);
    EXPECT_EQ(m.FieldOf(8)->TypeAt(0), EsbValueType::kNone);
    EXPECT_NE(m.AppendTrace(nullptr), 0);
    EXPECT_EQ(m.TraceCount(), 0);
}

TEST(EsbMessage, CopiesTextsAndBytes) {
    CEsbMessage m;
    m.Reset(0, 0);
    char text[] = "original";
    char block[] = {1, 2, 3};
    m.Field(1)->PutText(text, 0);
    m.Field(2)->PutBytes(block, 3);
    m.AppendTrace(text);
    text[0] = 'X';
    block[0] = 9;
    EXPECT_STREQ(m.Field(1)->TextAt(0), "original");
    EXPECT_STREQ(m.TraceAt(0), "original");
    int32_t length = 0;
    EXPECT_EQ(static_cast<const char*>(m.Field(2)->BytesAt(&length, 0))[0], 1);
}

TEST(EsbMessage, StampsCarryCodeAndRisingClock) {
    CEsbMessage m;
    m.Reset(0, 0);
    m.Stamp(52);
    m.Stamp(7);
    ASSERT_EQ(m.StampCount(), 2);
    EXPECT_EQ(m.StampAt(0).code, 52);
    EXPECT_EQ(m.StampAt(1).code, 7);
    EXPECT_GT(m.StampAt(0).ns, 0);
    EXPECT_GE(m.StampAt(1).ns, m.StampAt(0).ns);
}

TEST(EsbMessage, ManyTagsAndValuesKeepTheirAccessors) {
    CEsbMessage m;
    m.Reset(0, 0);
    std::vector<IEsbField*> fields;
    for (int32_t tag = 0; tag < 100; ++tag) fields.push_back(m.Field(tag * 3));
    for (int32_t tag = 0; tag < 100; ++tag) {
        for (int32_t index = 0; index < 20; ++index) fields[tag]->PutInt(tag * 1000 + index, index * 2);
    }
    for (int32_t tag = 0; tag < 100; ++tag) {
        EXPECT_EQ(m.Field(tag * 3), fields[tag]);
        EXPECT_EQ(fields[tag]->IntAt(38), tag * 1000 + 19);
        EXPECT_EQ(fields[tag]->IntAt(37), 0);
    }
}

// One message rebuilt again and again in different shapes: a position that
// held many values now holds few and the other way round, value counts past
// what a small index table can point at, more tags than sit in the message
// itself, and stamp and trace tables that shrink and grow between lives.
TEST(EsbMessage, RebuiltInOtherShapesKeepsEveryValue) {
    struct Shape {
        int32_t tags;
        int32_t values;
        int32_t stamps;
        int32_t traces;
    };
    const Shape shapes[] = {{5, 1, 1, 2}, {3, 300, 0, 0}, {12, 2, 9, 20},
                            {1, 1, 2, 1}, {20, 40, 0, 3}, {5, 1, 1, 2}};
    CEsbMessage m;
    for (const Shape& shape : shapes) {
        m.Reset(1, shape.values);
        for (int32_t tag = 0; tag < shape.tags; ++tag) {
            IEsbField* field = m.Field(100 + tag);
            // Descending indexes: the small ones come last, at high positions.
            for (int32_t v = shape.values - 1; v >= 0; --v) {
                if (v % 3 == 0) {
                    field->PutText(("t" + std::to_string(tag * 1000 + v)).c_str(), v);
                } else {
                    field->PutInt(tag * 1000 + v, v);
                }
            }
        }
        for (int32_t s = 0; s < shape.stamps; ++s) m.Stamp(s);
        for (int32_t t = 0; t < shape.traces; ++t) m.AppendTrace(("line " + std::to_string(t)).c_str());

        const std::string what = std::to_string(shape.tags) + " tags of " + std::to_string(shape.values);
        ASSERT_EQ(m.TagCount(), shape.tags) << what;
        for (int32_t tag = 0; tag < shape.tags; ++tag) {
            IEsbField* field = m.Field(100 + tag);
            ASSERT_EQ(m.FieldOf(100 + tag)->ValueCount(), shape.values) << what;
            for (int32_t v = 0; v < shape.values; ++v) {
                if (v % 3 == 0) {
                    ASSERT_EQ(std::string(field->TextAt(v)), "t" + std::to_string(tag * 1000 + v)) << what;
                } else {
                    ASSERT_EQ(field->IntAt(v), tag * 1000 + v) << what;
                }
            }
            EXPECT_EQ(field->IntAt(shape.values), 0) << what;
        }
        ASSERT_EQ(m.StampCount(), shape.stamps) << what;
        for (int32_t s = 0; s < shape.stamps; ++s) EXPECT_EQ(m.StampAt(s).code, s) << what;
        ASSERT_EQ(m.TraceCount(), shape.traces) << what;
        for (int32_t t = 0; t < shape.traces; ++t)
            EXPECT_EQ(std::string(m.TraceAt(t)), "line " + std::to_string(t)) << what;

        const std::vector<uint8_t> wire = SerializeCopy(m);
        CEsbMessage copy;
        ASSERT_EQ(copy.Load(wire.data(), static_cast<int32_t>(wire.size())), 0) << what;
        EXPECT_EQ(Describe(copy), Describe(m)) << what;
    }
}

// Serialize hands out the record as it was written: its length is the
// record's, and what Load makes of it serialises to the same bytes, for the
// densest entries (empty texts and blocks, integers, empty trace lines,
// stamps, tags and indexes of the long form) as for the rest.
TEST(EsbMessage, TheWireIsTheRecord) {
    struct Shape {
        const char* what;
        int32_t tags;
        int32_t ints;
        int32_t emptyTexts;
        bool emptyBlock;
        int32_t stamps;
        int32_t emptyTraces;
        int32_t firstTag;
    };
    const Shape shapes[] = {{"one integer", 1, 1, 0, false, 0, 0, 1},
                            {"empty texts", 3, 0, 40, false, 0, 0, 1},
                            {"empty blocks over many tags", 30, 0, 0, true, 0, 0, 1},
                            {"integers at many indexes", 12, 300, 0, false, 0, 0, 1},
                            {"stamps and empty trace lines", 1, 1, 0, false, 60, 60, 1},
                            {"tags of the long form", 4, 3, 3, true, 1, 1, 70000},
                            {"everything", 20, 7, 7, true, 9, 9, -5}};
    for (const Shape& shape : shapes) {
        CEsbMessage m;
        m.Reset(1, 2);
        for (int32_t tag = 0; tag < shape.tags; ++tag) {
            IEsbField* field = m.Field(shape.firstTag + tag);
            int32_t index = 0;
            for (int32_t i = 0; i < shape.ints; ++i) field->PutInt(i, index++);
            for (int32_t i = 0; i < shape.emptyTexts; ++i) field->PutText("", index++);
            if (shape.emptyBlock) field->PutBytes(nullptr, 0);
        }
        for (int32_t s = 0; s < shape.stamps; ++s) m.Stamp(s);
        for (int32_t t = 0; t < shape.emptyTraces; ++t) m.AppendTrace("");
        int32_t length = 0;
        const void* wire = m.Serialize(&length);
        ASSERT_NE(wire, nullptr) << shape.what;
        // A block put over the integer at index 0 leaves that one out.
        if (shape.emptyBlock && shape.ints > 0) {
            EXPECT_LT(static_cast<size_t>(length), m.RecordBytes()) << shape.what;
        } else {
            EXPECT_EQ(static_cast<size_t>(length), m.RecordBytes()) << shape.what;
        }
        const std::vector<uint8_t> bytes = Bytes(wire, length);

        CEsbMessage copy;
        ASSERT_EQ(copy.Load(bytes.data(), length), 0) << shape.what;
        EXPECT_EQ(Describe(copy), Describe(m)) << shape.what;
        EXPECT_EQ(SerializeCopy(copy), bytes) << shape.what;
    }
}

class EsbRoundTrip : public ::testing::TestWithParam<int32_t> {};

TEST_P(EsbRoundTrip, LoadRebuildsEveryPart) {
    CEsbMessage original;
    BuildRich(original, GetParam());
    const std::vector<uint8_t> wire = SerializeCopy(original);

    CEsbMessage copy;
    ASSERT_EQ(copy.Load(wire.data(), static_cast<int32_t>(wire.size())), 0);
    EXPECT_EQ(Describe(copy), Describe(original));
    EXPECT_EQ(SerializeCopy(copy), wire) << "the copy serialises to the same bytes";

    int32_t length = 0;
    const void* bytes = copy.Field(8)->BytesAt(&length, 0);
    ASSERT_EQ(length, GetParam());
    EXPECT_EQ(Bytes(bytes, length), Bytes(original.Field(8)->BytesAt(&length, 0), length));
    EXPECT_NE(copy.Field(9)->BytesAt(&length, 0), nullptr) << "an empty block is still a block";
    EXPECT_EQ(length, 0);
    EXPECT_EQ(copy.Field(2)->TextAt(0), std::string(300, 'x'));
    EXPECT_EQ(copy.Field(1)->IntAt(-3), 2147483647);
    EXPECT_EQ(copy.Field(1)->TextAt(0), std::string("123"));
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, EsbRoundTrip, ::testing::Values(0, 1, 200, 65536));

TEST(EsbMessage, LoadsFromItsOwnBuffers) {
    CEsbMessage m;
    BuildRich(m, 200);
    const std::string before = Describe(m);
    int32_t length = 0;
    const void* wire = m.Serialize(&length);
    ASSERT_EQ(m.Load(wire, length), 0);
    EXPECT_EQ(Describe(m), before);

    // A serialised message carried as a block of the very message it is
    // loaded into.
    CEsbMessage inner;
    BuildRich(inner, 10);
    const std::vector<uint8_t> innerWire = SerializeCopy(inner);
    m.Field(50)->PutBytes(innerWire.data(), static_cast<int32_t>(innerWire.size()));
    const void* block = m.Field(50)->BytesAt(&length, 0);
    ASSERT_EQ(m.Load(block, length), 0);
    EXPECT_EQ(Describe(m), Describe(inner));
}

TEST(EsbMessage, OverwritingWithoutResetStillSerialises) {
    // Every overwrite leaves its old copy in the record until Reset; the
    // serialised form holds only the latest values.
    CEsbMessage m;
    m.Reset(0, 0);
    std::vector<char> block(64 * 1024, 'b');
    for (int i = 0; i < 200; ++i) {
        block[0] = static_cast<char>(i);
        m.Field(8)->PutBytes(block.data(), static_cast<int32_t>(block.size()));
        m.Field(9)->PutText("again", 0);
    }
    const std::vector<uint8_t> wire = SerializeCopy(m);
    // The header, the block in the long form and the text in the short one.
    EXPECT_EQ(wire.size(), plexa_host::kEsbHeaderBytes + 13 + block.size() + 7 + 5);
    CEsbMessage copy;
    ASSERT_EQ(copy.Load(wire.data(), static_cast<int32_t>(wire.size())), 0);
    int32_t length = 0;
    const char* bytes = static_cast<const char*>(copy.Field(8)->BytesAt(&length, 0));
    ASSERT_EQ(length, static_cast<int32_t>(block.size()));
    EXPECT_EQ(bytes[0], static_cast<char>(199));
}

TEST(EsbMessage, EmptyMessageRoundTrips) {
    CEsbMessage m;
    m.Reset(0, 0);
    m.Field(4);  // reached, never written: not part of the wire
    const std::vector<uint8_t> wire = SerializeCopy(m);
    EXPECT_EQ(wire.size(), plexa_host::kEsbHeaderBytes);
    CEsbMessage copy;
    EXPECT_EQ(copy.Load(wire.data(), static_cast<int32_t>(wire.size())), 0);
    EXPECT_EQ(copy.TagCount(), 0);
}

// Refusals leave the message empty and valid: it takes new values at once.
void ExpectRefusedAndEmpty(CEsbMessage& m, const std::vector<uint8_t>& wire, const std::string& what) {
    m.Reset(3, 3);
    m.Field(1)->PutText("stale", 0);
    EXPECT_NE(m.Load(wire.empty() ? nullptr : wire.data(), static_cast<int32_t>(wire.size())), 0) << what;
    EXPECT_EQ(m.TagCount(), 0) << what;
    EXPECT_EQ(m.Kind(), 0) << what;
    EXPECT_EQ(m.StampCount(), 0) << what;
    EXPECT_EQ(m.TraceCount(), 0) << what;
    EXPECT_STREQ(m.Field(1)->TextAt(0), "") << what;
    m.Field(1)->PutInt(5, 0);
    EXPECT_EQ(m.Field(1)->IntAt(0), 5) << what;
}

TEST(EsbMessage, LoadRefusesEveryTruncation) {
    CEsbMessage original;
    BuildRich(original, 40);
    const std::vector<uint8_t> wire = SerializeCopy(original);
    // Where each entry ends: a cut there with the total patched to match is
    // the record of the entries before it.
    std::vector<size_t> ends;
    for (size_t at = plexa_host::kEsbHeaderBytes; at < wire.size(); at += plexa_host::EsbEntrySize(&wire[at]))
        ends.push_back(at);
    CEsbMessage m;
    int prefixes = 0;
    for (size_t cut = 0; cut < wire.size(); ++cut) {
        // A buffer of exactly the cut length, so a read past it is caught by
        // AddressSanitizer.
        std::vector<uint8_t> truncated(wire.begin(), wire.begin() + static_cast<long>(cut));
        ExpectRefusedAndEmpty(m, truncated, "cut at " + std::to_string(cut));
        // The same cut with the length field patched to match: the entries
        // themselves must be found short.
        if (cut >= plexa_host::kEsbHeaderBytes) {
            const uint32_t length = static_cast<uint32_t>(cut);
            std::memcpy(truncated.data() + 4, &length, 4);
            if (std::find(ends.begin(), ends.end(), cut) == ends.end()) {
                ExpectRefusedAndEmpty(m, truncated, "patched cut at " + std::to_string(cut));
            } else {
                EXPECT_EQ(m.Load(truncated.data(), static_cast<int32_t>(cut)), 0) << "cut at an entry's end";
                EXPECT_EQ(SerializeCopy(m), truncated);
                ++prefixes;
            }
        }
    }
    EXPECT_EQ(prefixes, static_cast<int>(ends.size()));
}

TEST(EsbMessage, LoadRefusesCorruptHeadersTypesAndLengths) {
    CEsbMessage original;
    original.Reset(1, 2);
    original.Field(5)->PutText("abc", 0);
    original.Field(5)->PutInt(4, 1);
    original.Field(6)->PutBytes("zz", 2);
    original.Stamp(52);
    original.AppendTrace("t");
    original.Field(70000)->PutText("far", 1);
    const std::vector<uint8_t> wire = SerializeCopy(original);
    // Layout of this message: header 16; the text at 16 (tag at 17, index
    // at 19, length at 20, its 0 byte at 25); the integer at 26 (index at
    // 29); the block at 34 (tag at 35); the stamp at 42; the trace line at 55
    // (length at 56, its 0 byte at 59); the long text at 60 (length at 69).
    ASSERT_EQ(wire.size(), 16u + 10 + 8 + 8 + 13 + 5 + 17);

    struct Patch {
        const char* what;
        size_t offset;
        uint32_t value;
        size_t width;
        int32_t result;
    };
    using namespace plexa_host;
    const Patch patches[] = {
        {"magic", 0, 0x12345678u, 4, kEsbLoadBadMagic},
        {"version 1", 0, kEsbMagicVersion1, 4, kEsbLoadOtherVersion},
        {"total length", 4, 1000, 4, kEsbLoadBadLength},
        {"text length", 20, 4, 2, kEsbLoadUnterminated},
        {"text length huge", 20, 0xFFFF, 2, kEsbLoadTruncated},
        {"long text length", 69, 4, 4, kEsbLoadTruncated},
        {"long text length huge", 69, 0xFFFFFFF0u, 4, kEsbLoadTruncated},
        {"duplicate index", 29, 0, 1, kEsbLoadDuplicate},
        {"duplicate tag", 35, 5, 2, kEsbLoadDuplicate},
        {"trace line length", 56, 2, 2, kEsbLoadUnterminated},
        {"trace line length huge", 56, 0xFFFF, 2, kEsbLoadTruncated},
        {"value type", 16, 0x07, 1, kEsbLoadBadType},
        {"a put-over value's mark", 26, 0x81, 1, kEsbLoadBadType},
        {"text without its 0 byte", 25, 'x', 1, kEsbLoadUnterminated},
        {"trace line without its 0 byte", 59, 'x', 1, kEsbLoadUnterminated},
    };
    CEsbMessage m;
    for (const Patch& patch : patches) {
        std::vector<uint8_t> bad = wire;
        std::memcpy(bad.data() + patch.offset, &patch.value, patch.width);
        ExpectRefusedAndEmpty(m, bad, patch.what);
        EXPECT_EQ(m.Load(bad.data(), static_cast<int32_t>(bad.size())), patch.result) << patch.what;
    }
    std::vector<uint8_t> trailing = wire;
    trailing.push_back(0);
    const uint32_t longer = static_cast<uint32_t>(trailing.size());
    std::memcpy(trailing.data() + 4, &longer, 4);
    ExpectRefusedAndEmpty(m, trailing, "trailing byte");
    ExpectRefusedAndEmpty(m, {}, "null buffer");

    // The unpatched buffer still loads, so each refusal above came from its patch.
    EXPECT_EQ(m.Load(wire.data(), static_cast<int32_t>(wire.size())), 0);
    EXPECT_EQ(Describe(m), Describe(original));
}

// Many tags, or many values in one tag, are checked for repeats another way
// than a few: a repeat of the first entry by the last is found either way.
TEST(EsbMessage, LoadRefusesRepeatsAmongManyTagsAndValues) {
    struct Case {
        const char* what;
        int32_t indexes;  // of tag 1
        int32_t tags;     // more tags with one value each
        int32_t repeatIndex;
    };
    // Indexes past 30 and tags past those a load indexes are checked by key.
    const Case cases[] = {{"the last index repeats the first", 40, 40, 0},
                          {"the last index repeats one past the direct ones", 40, 40, 31},
                          {"the last tag repeats the first among many tags", 2, 300, 0}};
    for (const Case& c : cases) {
        CEsbMessage original;
        original.Reset(1, 2);
        for (int32_t index = 0; index < c.indexes; ++index) original.Field(1)->PutInt(index, index);
        for (int32_t tag = 2; tag <= c.tags; ++tag) original.Field(tag)->PutInt(tag, 0);
        const std::vector<uint8_t> wire = SerializeCopy(original);
        // Every value is an integer of the short form, 8 bytes: tag 1's from
        // 16, then the other tags', the last one at the end.
        ASSERT_EQ(wire.size(), 16u + 8 * (c.indexes + c.tags - 1)) << c.what;
        CEsbMessage m;
        std::vector<uint8_t> bad = wire;
        if (c.tags > 100) {
            const uint16_t first = 1;
            std::memcpy(bad.data() + wire.size() - 8 + 1, &first, 2);
        } else {
            bad[16 + 8 * (c.indexes - 1) + 3] = static_cast<uint8_t>(c.repeatIndex);
        }
        ExpectRefusedAndEmpty(m, bad, c.what);
        EXPECT_EQ(m.Load(wire.data(), static_cast<int32_t>(wire.size())), 0) << c.what;
        EXPECT_EQ(Describe(m), Describe(original)) << c.what;
    }
}

TEST(EsbMessage, QueryInterfaceFindsOnlyTheHostMessage) {
    CEsbMessage m;
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(m.QueryInterface("com.orvane.plexa.other", &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(CEsbMessage::FromInterface(&m), &m);
    EXPECT_EQ(m.AddRef(), 1);
}

}  // namespace
