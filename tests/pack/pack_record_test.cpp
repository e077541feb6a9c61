// Record packing: what a packer writes, an unpacker reads back, by position
// and by name, with conversions; malformed records are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/pack/management_record.h"
#include "host/pack/pack_service.h"
#include "host/pack/record_format.h"
#include "host/pack/record_packer.h"
#include "host/pack/record_unpacker.h"
#include "interfaces/service_ids.h"

using plexa_host::PackService;
using plexa_host::RecordPacker;
using plexa_host::RecordUnpacker;

namespace {

// Copies the packed bytes out, so a test can go on using them after the packer has been changed or
// released. Nothing may alter the packer between the reads of Data() and Size(), which must
// describe the same state.
std::vector<uint8_t> Bytes(IRecordPacker* packer) {
    const uint8_t* data = static_cast<const uint8_t*>(packer->Data());
    return std::vector<uint8_t>(data, data + packer->Size());
}

// The function list as a service answers it: fields declared 'S', the
// numbers put as integers.
std::vector<uint8_t> FuncListAnswer() {
    // Values fill the declared fields from left to right, row after row: four values over two
    // fields make the rows (0, mf_GetFuncList) and (1, GetMsgsInQ).
    // MalformedHeadersAndCountsAreRefused patches this record by byte offset and counts on an
    // integer as the first value and a text as the second.
    RecordPacker answer;
    answer.DeclareField("function_id", 'S', 255, 4);
    answer.DeclareField("function_name", 'S', 255, 4);
    answer.PutInt(0);
    answer.PutText("mf_GetFuncList");
    answer.PutInt(1);
    answer.PutText("GetMsgsInQ");
    return Bytes(&answer);
}

}  // namespace

TEST(RecordPacker, EveryTypeRoundTrips) {
    PackService service;
    IRecordPacker* packer = service.NewPacker(2);
    ASSERT_NE(packer, nullptr);
    EXPECT_EQ(service.LivePackers(), 1);
    // 300 characters exceed the declared width of 255, and the text must still come back whole:
    // the width travels with the field but does not cut a value.
    const std::string longText(300, 'x');
    packer->Begin();
    packer->DeclareField("count", 'I', 255, 4);
    packer->DeclareField("ratio", 'F', 255, 4);
    packer->DeclareField("flag", 'C', 255, 4);
    packer->DeclareField("name", 'S', 255, 4);
    const int32_t ints[] = {8, INT32_MIN, INT32_MAX};
    const double doubles[] = {1.5, -0.0, std::numeric_limits<double>::max()};
    // A NUL and a byte above 0x7F are ordinary values for a character field and must come back
    // unchanged.
    const char chars[] = {'Y', '\0', '\xB2'};
    const std::string texts[] = {"10001", "", longText};
    // The puts repeat the order of the declarations, because a value finds its field by position
    // alone.
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(packer->PutInt(ints[row]), 0);
        EXPECT_EQ(packer->PutDouble(doubles[row]), 0);
        EXPECT_EQ(packer->PutChar(chars[row]), 0);
        EXPECT_EQ(packer->PutText(texts[row].c_str()), 0);
    }
    packer->Finish();
    // The copy has to be taken before Release, which ends the packer that Data() points into.
    const std::vector<uint8_t> bytes = Bytes(packer);
    packer->Release();
    EXPECT_EQ(service.LivePackers(), 0) << "Release ends a packer from NewPacker";

    RecordUnpacker record;
    ASSERT_EQ(record.Load(bytes.data(), bytes.size()), 0);
    ASSERT_EQ(record.FieldCount(), 4u);
    const char* names[] = {"count", "ratio", "flag", "name"};
    const char types[] = {'I', 'F', 'C', 'S'};
    for (size_t f = 0; f < 4; ++f) {
        EXPECT_EQ(record.FieldAt(f)->name, names[f]);
        EXPECT_EQ(record.FieldAt(f)->type, types[f]);
        EXPECT_EQ(record.FieldAt(f)->width, 255);
        EXPECT_EQ(record.FieldAt(f)->scale, 4);
        EXPECT_EQ(record.FieldIndex(names[f]), static_cast<int32_t>(f));
    }
    EXPECT_EQ(record.FieldAt(4), nullptr);
    EXPECT_EQ(record.RowCount(), 3u);
    for (size_t row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        // The index is spelled size_t{0} because a plain 0 is also a null pointer constant and
        // would be ambiguous with the overload that takes a field name.
        EXPECT_EQ(record.Int(row, size_t{0}), ints[row]);
        const double d = record.Double(row, "ratio");
        // Minus zero compares equal to zero, so the comparison of the values alone would not
        // notice a lost sign.
        EXPECT_EQ(std::signbit(d), std::signbit(doubles[row]));
        EXPECT_EQ(d, doubles[row]);
        EXPECT_EQ(record.Char(row, "flag"), chars[row]);
        EXPECT_EQ(record.Text(row, "name"), texts[row]);
        for (size_t f = 0; f < 4; ++f) EXPECT_EQ(record.ValueType(row, f), types[f]);
    }
}

TEST(RecordPacker, FunctionListAnswerWithoutBeginOrFinish) {
    const std::vector<uint8_t> bytes = FuncListAnswer();
    RecordUnpacker record;
    ASSERT_EQ(record.Load(bytes.data(), bytes.size()), 0);
    ASSERT_EQ(record.FieldCount(), 2u);
    EXPECT_EQ(record.FieldAt(0)->name, "function_id");
    EXPECT_EQ(record.FieldAt(1)->name, "function_name");
    EXPECT_EQ(record.FieldAt(0)->type, 'S');
    ASSERT_EQ(record.RowCount(), 2u);
    EXPECT_EQ(record.ValueType(0, 0), 'I') << "the value keeps the type it was put with";
    EXPECT_EQ(record.Int(0, "function_id"), 0);
    EXPECT_EQ(record.Text(0, "function_name"), "mf_GetFuncList");
    EXPECT_EQ(record.Int(1, "function_id"), 1);
    // The stored value is an integer although its field is declared 'S'; the conversion to text
    // happens on reading.
    EXPECT_EQ(record.Text(1, "function_id"), "1");
    EXPECT_EQ(record.Text(1, "function_name"), "GetMsgsInQ");
    // IntByName takes no row argument and reads from the row chosen here.
    record.SetRow(1);
    EXPECT_EQ(record.IntByName("function_id"), 1);
    // Each column is as wide as its widest cell or heading, with two spaces between columns: 11
    // dashes for function_id, 14 for mf_GetFuncList. The last column gets no padding, so lines
    // carry no trailing blanks.
    EXPECT_EQ(plexa_host::RenderTable(record),
              "function_id  function_name\n"
              "-----------  --------------\n"
              "0            mf_GetFuncList\n"
              "1            GetMsgsInQ\n");
}

TEST(RecordPacker, DeclarationsOnlyAndShortRows) {
    RecordPacker answer;
    answer.DeclareField("MsgInQ", 'S', 255, 4);
    answer.DeclareField("MaxMsgInQ", 'S', 255, 4);
    answer.DeclareField("DealedMsgs", 'S', 255, 4);
    std::vector<uint8_t> bytes = Bytes(&answer);
    RecordUnpacker record;
    ASSERT_EQ(record.Load(bytes.data(), bytes.size()), 0);
    EXPECT_EQ(record.FieldCount(), 3u);
    EXPECT_EQ(record.RowCount(), 0u);
    // With no rows at all, a read by a known field name still gives 0 instead of failing.
    EXPECT_EQ(record.Int(0, "MsgInQ"), 0);
    EXPECT_EQ(plexa_host::RenderTable(record),
              "MsgInQ  MaxMsgInQ  DealedMsgs\n"
              "------  ---------  ----------\n");

    // A field of a type with no value operation gets no value: the row is short.
    RecordPacker body;
    body.Begin();
    body.DeclareField("a", 'I', 255, 4);
    body.DeclareField("x", 'X', 255, 4);
    // One value for two fields: the started row counts as a row, and its missing cell reads as
    // value type 0 and as empty text.
    body.PutInt(8);
    body.Finish();
    bytes = Bytes(&body);
    ASSERT_EQ(record.Load(bytes.data(), bytes.size()), 0);
    EXPECT_EQ(record.FieldAt(1)->type, 'X');
    EXPECT_EQ(record.RowCount(), 1u);
    EXPECT_EQ(record.ValueType(0, 1), 0);
    EXPECT_EQ(record.Text(0, "x"), "");
    EXPECT_EQ(record.Int(0, "a"), 8);

    // Begin starts over; Data follows every change.
    body.Begin();
    // After Begin the record shrinks to its bare header: the fields and values of the earlier body
    // are gone.
    EXPECT_EQ(body.Size(), static_cast<int32_t>(plexa_host::record_format::kHeaderSize));
    // A null text still adds a value. With no field declared it belongs to no column, so the
    // record loads with 0 fields and 1 value.
    body.PutText(nullptr);
    bytes = Bytes(&body);
    ASSERT_EQ(record.Load(bytes.data(), bytes.size()), 0);
    EXPECT_EQ(record.FieldCount(), 0u);
    EXPECT_EQ(record.ValueCount(), 1u);
}

TEST(RecordUnpacker, ConversionsBetweenTypes) {
    RecordPacker packer;
    const char* texts[] = {"  -42xyz", "99999999999", "abc", "2.75", ""};
    // Each text is also the name of its own field. Fields 0 to 4 are declared and filled first,
    // then four more are declared and filled; the nine values still form one row, because values
    // are matched to fields by their position in the whole record.
    for (const char* t : texts) packer.DeclareField(t, 'S', 255, 4);
    for (const char* t : texts) packer.PutText(t);
    packer.DeclareField("i", 'S', 255, 4);
    packer.DeclareField("d", 'S', 255, 4);
    packer.DeclareField("big", 'S', 255, 4);
    packer.DeclareField("c", 'S', 255, 4);
    packer.PutInt(-7);
    packer.PutDouble(-3.9);
    packer.PutDouble(1e300);
    packer.PutChar('A');
    const std::vector<uint8_t> bytes = Bytes(&packer);
    RecordUnpacker r;
    ASSERT_EQ(r.Load(bytes.data(), bytes.size()), 0);
    // Reading a text as an integer skips leading blanks and stops at the first character that is
    // no digit, so "  -42xyz" gives -42. A number too large for 32 bits stops at INT32_MAX, and a
    // text without digits gives 0.
    EXPECT_EQ(r.Int(0, size_t{0}), -42);
    EXPECT_EQ(r.Int(0, 1), INT32_MAX);
    EXPECT_EQ(r.Int(0, 2), 0);
    EXPECT_EQ(r.Double(0, 3), 2.75);
    EXPECT_EQ(r.Double(0, 2), 0.0);
    // A text read as a character gives its first byte, or NUL when it is empty.
    EXPECT_EQ(r.Char(0, 3), '2');
    EXPECT_EQ(r.Char(0, 4), '\0');
    EXPECT_EQ(r.Text(0, "i"), "-7");
    EXPECT_EQ(r.Double(0, "i"), -7.0);
    // A double loses its fraction towards zero, so -3.9 becomes -3 and not -4; 1e300 is held at
    // INT32_MAX.
    EXPECT_EQ(r.Int(0, "d"), -3);
    EXPECT_EQ(r.Text(0, "d"), "-3.9");
    EXPECT_EQ(r.Int(0, "big"), INT32_MAX);
    EXPECT_EQ(r.Int(0, "c"), 65);
    EXPECT_EQ(r.Text(0, "c"), "A");
    EXPECT_EQ(r.Int(0, "nothing"), 0);
    EXPECT_EQ(r.Int(5, "i"), 0) << "a row past the end reads as 0";
    EXPECT_EQ(r.Text(0, nullptr), "");
}

TEST(RecordUnpacker, ManagementRequestAnswersFunctionId) {
    for (int32_t id : {0, 1, 2, 7, -1, INT32_MAX}) {
        RecordUnpacker request;
        ASSERT_EQ(plexa_host::MakeManagementRequest(id, &request), 0);
        // The request is read through the interface and without SetRow, so a fresh record must
        // already stand on its first row.
        IRecordUnpacker* asSeen = &request;
        EXPECT_EQ(asSeen->IntByName("function_id"), id);
        // An unknown name reads as 0, the same result as a real function_id of 0, so a reader
        // cannot tell the two apart by the value.
        EXPECT_EQ(asSeen->IntByName("other"), 0);
    }
}

TEST(RecordUnpacker, EveryCutOfAValidRecordIsRefused) {
    // One value of each type, so that the cuts below fall inside every kind of value as well as
    // inside the header and the field names.
    RecordPacker packer;
    packer.DeclareField("n", 'I', 255, 4);
    packer.DeclareField("f", 'F', 255, 4);
    packer.DeclareField("c", 'C', 255, 4);
    packer.DeclareField("s", 'S', 255, 4);
    packer.PutInt(1);
    packer.PutDouble(2.0);
    packer.PutChar('3');
    packer.PutText("four");
    const std::vector<uint8_t> valid = Bytes(&packer);
    RecordUnpacker record;
    ASSERT_EQ(record.Load(valid.data(), valid.size()), 0);
    for (size_t cut = 0; cut < valid.size(); ++cut) {
        // An exact-size copy, so that a read past the end is caught.
        std::vector<uint8_t> prefix(valid.begin(), valid.begin() + cut);
        // The empty prefix is passed as null with size 0. The record was loaded just before the
        // loop, so the first round also shows that a failed Load drops the earlier contents.
        EXPECT_NE(record.Load(prefix.empty() ? nullptr : prefix.data(), prefix.size()), 0) << cut;
        EXPECT_FALSE(record.Loaded());
        EXPECT_EQ(record.FieldCount(), 0u);
        EXPECT_EQ(record.RowCount(), 0u);
    }
    std::vector<uint8_t> longer = valid;
    longer.push_back(0);
    EXPECT_NE(record.Load(longer.data(), longer.size()), 0) << "bytes after the last value";
}

TEST(RecordUnpacker, MalformedHeadersAndCountsAreRefused) {
    const std::vector<uint8_t> valid = FuncListAnswer();
    // Overwrites bytes in a copy of the valid record and leaves its length alone, so each case
    // differs from a loadable record in one place. The offset plus the new bytes must stay within
    // the record.
    auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> out = valid;
        for (size_t i = 0; i < bytes.size(); ++i) out[at + i] = bytes[i];
        return out;
    };
    // Offset of the first value: a 16-byte header, 11 fixed bytes per field and the two names, 16
    // + 22 + 11 + 13 = 62. That value is an integer of 5 bytes, a tag and four of number, so the
    // text starts at 67 and its length at 68, which is firstValue + 5 + 1. The last two of a
    // field's 11 bytes hold the name length, hence 16 + 9.
    const size_t firstValue = 16 + 2 * 11 + std::strlen("function_id") + std::strlen("function_name");
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"magic", patched(0, {'X'})},
        {"version", patched(4, {2, 0})},
        {"field count past the end", patched(6, {0xFF, 0xFF})},
        {"field count one more", patched(6, {3, 0})},
        {"row count not matching", patched(8, {3, 0, 0, 0})},
        {"value count past the end", patched(12, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"name length past the end", patched(16 + 9, {0xFF, 0xFF})},
        {"unknown value tag", patched(firstValue, {'Q'})},
        {"text length past the end", patched(firstValue + 5 + 1, {0xFF, 0xFF, 0xFF, 0x7F})},
    };
    for (const auto& c : cases) {
        RecordUnpacker record;
        EXPECT_NE(record.Load(c.bytes.data(), c.bytes.size()), 0) << c.what;
        EXPECT_EQ(record.ValueCount(), 0u) << c.what;
    }
    std::string table, error;
    // The table function reports the same refusal by returning false and filling the error text.
    EXPECT_FALSE(plexa_host::RenderAnswerTable(cases[0].bytes.data(), cases[0].bytes.size(), &table, &error));
    EXPECT_NE(error.find("malformed"), std::string::npos);
}

TEST(PackService, AnswersItsIdentifierAndOnlyKindTwo) {
    PackService service;
    void* out = nullptr;
    EXPECT_EQ(service.QueryInterface(plexa_ids::kPackService, &out), 1);
    // The comparison is with the interface pointer because out is a void*: the address of an
    // interface inside an object need not be the address of the object.
    EXPECT_EQ(out, static_cast<IPackService*>(&service));
    EXPECT_EQ(service.QueryInterface("com.orvane.plexa.QXPACKSVR", &out), 0);
    // out still held the service from the call before, so this shows that a refused query
    // overwrites it with null.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(service.NewPacker(1), nullptr);
    EXPECT_EQ(service.LivePackers(), 0);
    // AddRef keeps a packer alive past one Release.
    IRecordPacker* packer = service.NewPacker(2);
    // A new packer starts with one reference, so the counts run 2, 1, 0, and the packer stays live
    // until the last Release.
    EXPECT_EQ(packer->AddRef(), 2);
    EXPECT_EQ(packer->Release(), 1);
    EXPECT_EQ(service.LivePackers(), 1);
    EXPECT_EQ(packer->Release(), 0);
    EXPECT_EQ(service.LivePackers(), 0);
    // A host-owned answer packer survives its Release.
    RecordPacker answer;
    // This packer lives on the stack, so Release must not delete it, however often it is called.
    answer.Release();
    answer.Release();
    EXPECT_EQ(answer.DeclareField("still", 'S', 255, 4), 0);
}

TEST(RecordPacker, RefusesWhatTheLayoutCannotHoldAndAddsNothing) {
    RecordPacker packer;
    for (size_t i = 0; i < plexa_host::record_format::kMaxFields; ++i)
        ASSERT_EQ(packer.DeclareField("f", 'S', 255, 4), 0);
    // The size is noted when the record is full, so that a refused declaration can be shown to
    // leave no partial bytes behind.
    const int32_t full = packer.Size();
    EXPECT_EQ(packer.DeclareField("one too many", 'S', 255, 4), 1);
    EXPECT_EQ(packer.Size(), full);
    EXPECT_EQ(packer.FieldCount(), plexa_host::record_format::kMaxFields);

    // Starting over empties the field list; otherwise the long name would be refused for the field
    // count and not for its length.
    packer.Begin();
    const std::string longName(plexa_host::record_format::kMaxNameLength + 1, 'n');
    EXPECT_EQ(packer.DeclareField(longName.c_str(), 'S', 255, 4), 1);
    // Skipping the first character leaves exactly kMaxNameLength characters, the upper edge that
    // is still accepted.
    EXPECT_EQ(packer.DeclareField(longName.c_str() + 1, 'S', 255, 4), 0) << "the longest name fits";
    EXPECT_EQ(packer.FieldCount(), 1u);
    RecordUnpacker record;
    ASSERT_EQ(record.Load(packer.Data(), packer.Size()), 0);
    EXPECT_EQ(record.FieldAt(0)->name.size(), plexa_host::record_format::kMaxNameLength);
}
