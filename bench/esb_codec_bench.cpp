// The benchmark mode's codec cycle (reset, 20 writes with a 200-byte block,
// serialise, load, 22 reads) on the host messaging facility, and the same
// cycle written with protobuf and with FlatBuffers, each twice: in the
// facility's own shape (tags with values by index, found by scanning) and
// with a schema written for this one message.
#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "esb_codec.pb.h"
#include "esb_codec_generated.h"
#include "host/esb/message_factory.h"

namespace {

// Payload size of the block written under tag 8. The protobuf versions serialise into a fixed
// 4096-byte buffer, so a larger block needs that buffer enlarged along with it.
constexpr int32_t kPackSize = 200;
const char kServer[] = "norvsvr#1";
const char kService[] = "norvclient";
const char kTest[] = "test";

// The one factory is shared by all benchmark threads. It is built on first use, and the language
// guarantees that threads arriving together wait for that single construction.
plexa_host::CMessageFactory& Factory() {
    static plexa_host::CMessageFactory factory;
    return factory;
}

// Forces a read of the text's first character, so a getter that only returns a pointer still has
// to yield readable memory. The text must not be null.
void Keep(const char* text) { benchmark::DoNotOptimize(text[0]); }

// ---- the host messaging facility ----

void EsbCycle(IEsbMessage* m, const std::vector<char>& filler) {
    // This is the reference cycle: the other four functions repeat its writes and reads in the
    // same order, so a change here has to be made in each of them. The two arguments are what
    // those versions store as kind and code.
    m->Reset(0, 100);
    // The value comes first and the index second: this stores 2 at index 0. PbPutInt takes them
    // the other way round, so the same write there is PbPutInt(f46, 0, 2).
    m->Field(46)->PutInt(2, 0);
    m->Field(4)->PutInt(6, 0);
    for (int32_t tag : {9, 10}) {
        IEsbField* f = m->Field(tag);
        f->PutText(kServer, 2);
        f->PutText(kService, 3);
        f->PutText(kTest, 0);
        f->PutText(kTest, 1);
        f->PutInt(1, 4);
        f->PutInt(1, 5);
    }
    IEsbField* f100 = m->Field(100);
    f100->PutText(kServer, 1);
    f100->PutText(kService, 2);
    // Index 0 of this field is written as a number but read back with TextAt below, so the cycle
    // includes one read of a number as text.
    f100->PutInt(1, 0);
    f100->PutInt(1, 3);
    f100->PutInt(1, 4);
    m->Field(8)->PutBytes(filler.data(), static_cast<int32_t>(filler.size()));

    int32_t length = 0;
    const void* wire = m->Serialize(&length);
    // Loads into the very message that was just serialised, so one object plays both sender and
    // receiver. The protobuf versions parse into a second message instead.
    m->Load(wire, length);

    // Tags 5 and 6 were never written, so two of these four reads ask for something absent. The
    // total is 4 reads here, 12 for tags 9 and 10, 5 for tag 100 and 1 for tag 8, which makes 22.
    for (int32_t tag : {5, 6, 46, 4}) benchmark::DoNotOptimize(m->Field(tag)->IntAt(0));
    for (int32_t tag : {9, 10}) {
        IEsbField* f = m->Field(tag);
        Keep(f->TextAt(2));
        Keep(f->TextAt(3));
        Keep(f->TextAt(0));
        Keep(f->TextAt(1));
        benchmark::DoNotOptimize(f->IntAt(4));
        benchmark::DoNotOptimize(f->IntAt(5));
    }
    f100 = m->Field(100);
    Keep(f100->TextAt(1));
    Keep(f100->TextAt(2));
    Keep(f100->TextAt(0));
    benchmark::DoNotOptimize(f100->IntAt(3));
    benchmark::DoNotOptimize(f100->IntAt(4));
    benchmark::DoNotOptimize(m->Field(8)->BytesAt(&length, 0));
}

void BM_CodecCycle_Esb(benchmark::State& state) {
    const std::vector<char> filler(kPackSize, 0);
    // Each benchmark thread takes its message before the timed loop and releases it afterwards, so
    // the cost of taking one from the factory stays out of the result.
    IEsbMessage* m = Factory().NewMessage();
    for (auto _ : state) EsbCycle(m, filler);
    m->Release();
    state.SetItemsProcessed(state.iterations());
}

// ---- protobuf ----

// One arena per thread, rewound every cycle; its first block is ours, so a
// cycle allocates nothing once warm, as the facility's message does.
struct PbArena {
    // Must stay declared before the arena: members are initialised in order, and the arena's
    // initialiser calls Options(), which reads this vector. Destruction runs in reverse, so the
    // memory also outlives the arena that uses it.
    std::vector<char> block = std::vector<char>(64 * 1024);
    google::protobuf::Arena arena{Options()};
    google::protobuf::ArenaOptions Options() {
        google::protobuf::ArenaOptions options;
        options.initial_block = block.data();
        options.initial_block_size = block.size();
        return options;
    }
};

// Taking the array by reference keeps its size known, so sizeof gives 16 and not the size of a
// pointer. The longest value, -2147483648, needs 11 characters and the terminator.
void FormatInt(int32_t number, char (&text)[16]) { std::snprintf(text, sizeof text, "%d", number); }

void BM_CodecCycle_ProtobufTyped(benchmark::State& state) {
    const std::vector<char> filler(kPackSize, 0);
    PbArena pb;
    // Allocated once per thread and reused by every cycle. SerializeToArray is told the message's
    // size, not this buffer's, so the message must fit in 4096 bytes; it holds a 200-byte block
    // and a few short strings.
    std::vector<uint8_t> wire(4096);
    for (auto _ : state) {
        // Ends the life of both messages of the previous cycle, the written one and the parsed
        // one. Nothing obtained from them may be kept past this point, and neither is ever deleted
        // by hand.
        pb.arena.Reset();
        auto* m = google::protobuf::Arena::CreateMessage<plexa_bench::PbTyped>(&pb.arena);
        m->set_kind(0);
        m->set_code(100);
        m->set_tag46(2);
        m->set_tag4(6);
        // Tags 9 and 10 carry the same six values, so one loop fills both sub-messages; the
        // mutable getters create them and mark them present.
        for (plexa_bench::PbAddress* a : {m->mutable_tag9(), m->mutable_tag10()}) {
            a->set_text2(kServer);
            a->set_text3(kService);
            a->set_text0(kTest);
            a->set_text1(kTest);
            a->set_int4(1);
            a->set_int5(1);
        }
        m->set_tag100_1(kServer);
        m->set_tag100_2(kService);
        m->set_tag100_0(1);
        m->set_tag100_3(1);
        m->set_tag100_4(1);
        m->set_tag8(filler.data(), filler.size());

        const size_t size = m->ByteSizeLong();
        m->SerializeToArray(wire.data(), static_cast<int>(size));
        auto* r = google::protobuf::Arena::CreateMessage<plexa_bench::PbTyped>(&pb.arena);
        r->ParseFromArray(wire.data(), static_cast<int>(size));

        // Tags 5 and 6 were not set, so these two return the field defaults, matching the absent
        // reads in EsbCycle.
        benchmark::DoNotOptimize(r->tag5());
        benchmark::DoNotOptimize(r->tag6());
        benchmark::DoNotOptimize(r->tag46());
        benchmark::DoNotOptimize(r->tag4());
        for (const plexa_bench::PbAddress* a : {&r->tag9(), &r->tag10()}) {
            Keep(a->text2().c_str());
            Keep(a->text3().c_str());
            Keep(a->text0().c_str());
            Keep(a->text1().c_str());
            benchmark::DoNotOptimize(a->int4());
            benchmark::DoNotOptimize(a->int5());
        }
        Keep(r->tag100_1().c_str());
        Keep(r->tag100_2().c_str());
        // EsbCycle reads this number as text, so the typed version has to format it itself: 1
        // becomes the text "1".
        char text[16];
        FormatInt(r->tag100_0(), text);
        Keep(text);
        benchmark::DoNotOptimize(r->tag100_3());
        benchmark::DoNotOptimize(r->tag100_4());
        benchmark::DoNotOptimize(r->tag8().data());
    }
    state.SetItemsProcessed(state.iterations());
}

// Appends without looking for an existing entry. Adding the same index twice would leave both in
// the message, and PbFind would return the first.
void PbPutInt(plexa_bench::PbField* f, int32_t index, int32_t number) {
    auto* v = f->add_values();
    v->set_index(index);
    v->set_number(number);
}
void PbPutText(plexa_bench::PbField* f, int32_t index, const char* text) {
    auto* v = f->add_values();
    v->set_index(index);
    v->set_text(text);
}
// Scans in the order the fields were added and returns the first match, or null. With the order
// 46, 4, 9, 10, 100, 8, finding tag 8 visits all six fields, and so does missing tag 5 or 6.
const plexa_bench::PbField* PbFind(const plexa_bench::PbTagged& m, int32_t tag) {
    for (const auto& f : m.fields()) {
        if (f.tag() == tag) return &f;
    }
    return nullptr;
}
// Accepts a null field, so lookups can be nested: PbFind(PbFind(m, 8), 0) gives null when either
// the tag or the index is absent.
const plexa_bench::PbValue* PbFind(const plexa_bench::PbField* f, int32_t index) {
    if (f == nullptr) return nullptr;
    for (const auto& v : f->values()) {
        if (v.index() == index) return &v;
    }
    return nullptr;
}
// Gives 0 for an absent field, an absent index and a value that is not a number alike, so a caller
// can't tell these from a stored 0.
int32_t PbIntAt(const plexa_bench::PbField* f, int32_t index) {
    const auto* v = PbFind(f, index);
    return v != nullptr && v->has_number() ? v->number() : 0;
}
// Text is used as it is and a number is formatted first, which is the path index 0 of tag 100
// takes. An absent value or one holding only data is passed over.
void PbKeepTextAt(const plexa_bench::PbField* f, int32_t index) {
    const auto* v = PbFind(f, index);
    if (v == nullptr) return;
    if (v->has_text()) {
        Keep(v->text().c_str());
    } else if (v->has_number()) {
        char text[16];
        FormatInt(v->number(), text);
        Keep(text);
    }
}

void BM_CodecCycle_ProtobufTagged(benchmark::State& state) {
    const std::vector<char> filler(kPackSize, 0);
    PbArena pb;
    std::vector<uint8_t> wire(4096);
    for (auto _ : state) {
        pb.arena.Reset();
        // The written message and the parsed one below share the arena, so both stay valid until
        // the next cycle's Reset.
        auto* m = google::protobuf::Arena::CreateMessage<plexa_bench::PbTagged>(&pb.arena);
        m->set_kind(0);
        m->set_code(100);
        auto* f46 = m->add_fields();
        f46->set_tag(46);
        PbPutInt(f46, 0, 2);
        auto* f4 = m->add_fields();
        f4->set_tag(4);
        PbPutInt(f4, 0, 6);
        for (int32_t tag : {9, 10}) {
            auto* f = m->add_fields();
            f->set_tag(tag);
            PbPutText(f, 2, kServer);
            PbPutText(f, 3, kService);
            PbPutText(f, 0, kTest);
            PbPutText(f, 1, kTest);
            PbPutInt(f, 4, 1);
            PbPutInt(f, 5, 1);
        }
        auto* f100 = m->add_fields();
        f100->set_tag(100);
        PbPutText(f100, 1, kServer);
        PbPutText(f100, 2, kService);
        PbPutInt(f100, 0, 1);
        PbPutInt(f100, 3, 1);
        PbPutInt(f100, 4, 1);
        auto* f8 = m->add_fields();
        f8->set_tag(8);
        // The block is an ordinary value at index 0 that holds data in place of a number or text,
        // which is why the read side finds it with the same PbFind.
        auto* body = f8->add_values();
        body->set_index(0);
        body->set_data(filler.data(), filler.size());

        const size_t size = m->ByteSizeLong();
        m->SerializeToArray(wire.data(), static_cast<int>(size));
        auto* r = google::protobuf::Arena::CreateMessage<plexa_bench::PbTagged>(&pb.arena);
        r->ParseFromArray(wire.data(), static_cast<int>(size));

        // Every read searches for its tag again, but for tags 9, 10 and 100 below the field is
        // looked up once and only the index is searched for each value.
        for (int32_t tag : {5, 6, 46, 4}) benchmark::DoNotOptimize(PbIntAt(PbFind(*r, tag), 0));
        for (int32_t tag : {9, 10}) {
            const auto* f = PbFind(*r, tag);
            PbKeepTextAt(f, 2);
            PbKeepTextAt(f, 3);
            PbKeepTextAt(f, 0);
            PbKeepTextAt(f, 1);
            benchmark::DoNotOptimize(PbIntAt(f, 4));
            benchmark::DoNotOptimize(PbIntAt(f, 5));
        }
        const auto* r100 = PbFind(*r, 100);
        PbKeepTextAt(r100, 1);
        PbKeepTextAt(r100, 2);
        PbKeepTextAt(r100, 0);
        benchmark::DoNotOptimize(PbIntAt(r100, 3));
        benchmark::DoNotOptimize(PbIntAt(r100, 4));
        const auto* block = PbFind(PbFind(*r, 8), 0);
        benchmark::DoNotOptimize(block != nullptr ? block->data().data() : nullptr);
    }
    state.SetItemsProcessed(state.iterations());
}

// ---- FlatBuffers ----
// "Load" is the verifier: like the facility's Load it checks an untrusted
// buffer before anything reads it.

void BM_CodecCycle_FlatBuffersTyped(benchmark::State& state) {
    using namespace plexa_bench;
    // Unsigned bytes here, where the other versions use char, so that CreateVector produces the
    // byte vector the schema's field takes.
    const std::vector<uint8_t> filler(kPackSize, 0);
    flatbuffers::FlatBufferBuilder fbb(4096);
    for (auto _ : state) {
        // Empties the builder but keeps its buffer, so later cycles reuse the memory. It also
        // invalidates the previous cycle's wire pointer and everything read through it.
        fbb.Clear();
        flatbuffers::Offset<FbAddress> addresses[2];
        for (auto& address : addresses) {
            // FlatBuffers does not allow a string or vector to be created while a table is open.
            // All four strings must therefore exist before FbAddressBuilder starts its table, and
            // only their offsets are added to it.
            auto t2 = fbb.CreateString(kServer);
            auto t3 = fbb.CreateString(kService);
            auto t0 = fbb.CreateString(kTest);
            auto t1 = fbb.CreateString(kTest);
            FbAddressBuilder a(fbb);
            a.add_text2(t2);
            a.add_text3(t3);
            a.add_text0(t0);
            a.add_text1(t1);
            a.add_int4(1);
            a.add_int5(1);
            address = a.Finish();
        }
        auto s1 = fbb.CreateString(kServer);
        auto s2 = fbb.CreateString(kService);
        auto body = fbb.CreateVector(filler);
        // Opens the root table, so both addresses, both strings and the body vector have to be
        // finished by now. Moving any of those creations below this line breaks the nesting rule.
        FbTypedBuilder b(fbb);
        b.add_kind(0);
        b.add_code(100);
        b.add_tag46(2);
        b.add_tag4(6);
        b.add_tag9(addresses[0]);
        b.add_tag10(addresses[1]);
        b.add_tag100_1(s1);
        b.add_tag100_2(s2);
        b.add_tag100_0(1);
        b.add_tag100_3(1);
        b.add_tag100_4(1);
        b.add_tag8(body);
        fbb.Finish(b.Finish());

        // Points into the builder's own buffer. Nothing is copied or unpacked: the reads below go
        // straight to these bytes, so they must come before the next Clear.
        const uint8_t* wire = fbb.GetBufferPointer();
        const size_t size = fbb.GetSize();
        flatbuffers::Verifier verifier(wire, size);
        // The null argument means that no file identifier is compared; only the structure of the
        // buffer is checked.
        if (!verifier.VerifyBuffer<FbTyped>(nullptr)) state.SkipWithError("verify");
        const FbTyped* r = flatbuffers::GetRoot<FbTyped>(wire);

        benchmark::DoNotOptimize(r->tag5());
        benchmark::DoNotOptimize(r->tag6());
        benchmark::DoNotOptimize(r->tag46());
        benchmark::DoNotOptimize(r->tag4());
        for (const FbAddress* a : {r->tag9(), r->tag10()}) {
            // The text getters return null for a field that was left out. Each text was added
            // above, so they are used here without a test.
            Keep(a->text2()->c_str());
            Keep(a->text3()->c_str());
            Keep(a->text0()->c_str());
            Keep(a->text1()->c_str());
            benchmark::DoNotOptimize(a->int4());
            benchmark::DoNotOptimize(a->int5());
        }
        Keep(r->tag100_1()->c_str());
        Keep(r->tag100_2()->c_str());
        char text[16];
        FormatInt(r->tag100_0(), text);
        Keep(text);
        benchmark::DoNotOptimize(r->tag100_3());
        benchmark::DoNotOptimize(r->tag100_4());
        benchmark::DoNotOptimize(r->tag8()->data());
    }
    state.SetItemsProcessed(state.iterations());
}

// One value to write, as a row of a constant table. When text is set, the number is ignored.
struct FbValueSpec {
    int32_t index;
    const char* text;  // null: the number
    int32_t number;
};

// Builds one tagged field from the first count rows of setups and returns its offset. It creates
// strings, tables and a vector, so the caller must not have a table open.
flatbuffers::Offset<plexa_bench::FbField> FbBuildField(flatbuffers::FlatBufferBuilder& fbb, int32_t tag,
                                                       const FbValueSpec* setups, int count) {
    using namespace plexa_bench;
    // Room for 8 values, which count must not exceed; the longest table passed in has 6 rows.
    flatbuffers::Offset<FbValue> values[8];
    for (int i = 0; i < count; ++i) {
        flatbuffers::Offset<flatbuffers::String> text;
        // Created before the value's table is opened, since the two may not be nested. For a
        // number the offset stays empty and is not used.
        if (setups[i].text != nullptr) text = fbb.CreateString(setups[i].text);
        FbValueBuilder v(fbb);
        v.add_index(setups[i].index);
        if (setups[i].text != nullptr) {
            // The type tells readers which member is filled: 1 for a number, 2 for text, and 3 for
            // the data block built in the benchmark below. FbIntAt and FbKeepTextAt test for these
            // same numbers.
            v.add_type(2);
            v.add_text(text);
        } else {
            v.add_type(1);
            v.add_number(setups[i].number);
        }
        values[i] = v.Finish();
    }
    // The vector is an argument, so it is complete before CreateFbField opens its table.
    return CreateFbField(fbb, tag, fbb.CreateVector(values, static_cast<size_t>(count)));
}

// A linear scan like PbFind's, returning the first match or null. The message must carry a fields
// vector, because it is dereferenced directly.
const plexa_bench::FbField* FbFind(const plexa_bench::FbTagged* m, int32_t tag) {
    for (const auto* f : *m->fields()) {
        if (f->tag() == tag) return f;
    }
    return nullptr;
}
// Handles a null field, so a missing tag passes through nested lookups as null.
const plexa_bench::FbValue* FbFind(const plexa_bench::FbField* f, int32_t index) {
    if (f == nullptr || f->values() == nullptr) return nullptr;
    for (const auto* v : *f->values()) {
        if (v->index() == index) return v;
    }
    return nullptr;
}
// Goes by the stored type, so a text value yields 0 just as an absent one does.
int32_t FbIntAt(const plexa_bench::FbField* f, int32_t index) {
    const auto* v = FbFind(f, index);
    return v != nullptr && v->type() == 1 ? v->number() : 0;
}
// Same choice as in PbKeepTextAt, made on the type number: text directly, a number after
// formatting, anything else skipped.
void FbKeepTextAt(const plexa_bench::FbField* f, int32_t index) {
    const auto* v = FbFind(f, index);
    if (v == nullptr) return;
    if (v->type() == 2 && v->text() != nullptr) {
        Keep(v->text()->c_str());
    } else if (v->type() == 1) {
        char text[16];
        FormatInt(v->number(), text);
        Keep(text);
    }
}

void BM_CodecCycle_FlatBuffersTagged(benchmark::State& state) {
    using namespace plexa_bench;
    const std::vector<uint8_t> filler(kPackSize, 0);
    flatbuffers::FlatBufferBuilder fbb(4096);
    // The tables are built once, outside the timed loop. Rows keep the write order of EsbCycle,
    // and the counts passed to FbBuildField must match their lengths.
    const FbValueSpec v46[] = {{0, nullptr, 2}};
    const FbValueSpec v4[] = {{0, nullptr, 6}};
    const FbValueSpec v9[] = {{2, kServer, 0}, {3, kService, 0}, {0, kTest, 0},
                              {1, kTest, 0},   {4, nullptr, 1},  {5, nullptr, 1}};
    const FbValueSpec v100[] = {
        {1, kServer, 0}, {2, kService, 0}, {0, nullptr, 1}, {3, nullptr, 1}, {4, nullptr, 1}};
    for (auto _ : state) {
        fbb.Clear();
        flatbuffers::Offset<FbField> fields[6];
        fields[0] = FbBuildField(fbb, 46, v46, 1);
        fields[1] = FbBuildField(fbb, 4, v4, 1);
        fields[2] = FbBuildField(fbb, 9, v9, 6);
        // Tag 10 reuses the table of tag 9, as their values are the same.
        fields[3] = FbBuildField(fbb, 10, v9, 6);
        fields[4] = FbBuildField(fbb, 100, v100, 5);
        {
            // The block is built by hand because FbValueSpec can describe only text or a number.
            // As before, the vector comes first and the value's table second.
            auto data = fbb.CreateVector(filler);
            FbValueBuilder v(fbb);
            v.add_index(0);
            v.add_type(3);
            v.add_data(data);
            auto block = v.Finish();
            // The address of the single offset serves as an array of one, giving the field a
            // one-element vector.
            fields[5] = CreateFbField(fbb, 8, fbb.CreateVector(&block, 1));
        }
        auto fieldVector = fbb.CreateVector(fields, 6);
        // The root is created last because it refers to the finished vector of fields; 0 and 100
        // are the kind and code.
        fbb.Finish(CreateFbTagged(fbb, 0, 100, fieldVector));

        const uint8_t* wire = fbb.GetBufferPointer();
        const size_t size = fbb.GetSize();
        flatbuffers::Verifier verifier(wire, size);
        if (!verifier.VerifyBuffer<FbTagged>(nullptr)) state.SkipWithError("verify");
        const FbTagged* r = flatbuffers::GetRoot<FbTagged>(wire);

        for (int32_t tag : {5, 6, 46, 4}) benchmark::DoNotOptimize(FbIntAt(FbFind(r, tag), 0));
        for (int32_t tag : {9, 10}) {
            const auto* f = FbFind(r, tag);
            FbKeepTextAt(f, 2);
            FbKeepTextAt(f, 3);
            FbKeepTextAt(f, 0);
            FbKeepTextAt(f, 1);
            benchmark::DoNotOptimize(FbIntAt(f, 4));
            benchmark::DoNotOptimize(FbIntAt(f, 5));
        }
        const auto* r100 = FbFind(r, 100);
        FbKeepTextAt(r100, 1);
        FbKeepTextAt(r100, 2);
        FbKeepTextAt(r100, 0);
        benchmark::DoNotOptimize(FbIntAt(r100, 3));
        benchmark::DoNotOptimize(FbIntAt(r100, 4));
        const auto* block = FbFind(FbFind(r, 8), 0);
        // Both the value and its data may be null in FlatBuffers, so each is tested before the
        // pointer is taken.
        benchmark::DoNotOptimize(block != nullptr && block->data() != nullptr ? block->data()->data()
                                                                              : nullptr);
    }
    state.SetItemsProcessed(state.iterations());
}

// Up to the machine's cores, to show how each scales.
void Threads(benchmark::internal::Benchmark* b) {
    b->Threads(1)->Threads(2)->Threads(4)->Threads(8);
    // May be 0 when the count is unknown, in which case no further run is added. With 16 cores the
    // runs use 1, 2, 4, 8 and 16 threads; with 8 or fewer they stop at 8.
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    if (cores > 8) b->Threads(cores);
    // Rates are based on elapsed time instead of processor time, so time that threads spend
    // waiting for each other counts against the result.
    b->UseRealTime();
}

}  // namespace

// All five take the same thread counts through Apply, which keeps their results comparable row by
// row.
BENCHMARK(BM_CodecCycle_Esb)->Apply(Threads);
BENCHMARK(BM_CodecCycle_ProtobufTyped)->Apply(Threads);
BENCHMARK(BM_CodecCycle_ProtobufTagged)->Apply(Threads);
BENCHMARK(BM_CodecCycle_FlatBuffersTyped)->Apply(Threads);
BENCHMARK(BM_CodecCycle_FlatBuffersTagged)->Apply(Threads);

BENCHMARK_MAIN();
