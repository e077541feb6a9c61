// Request bodies: the input parameters packed once per sender, or the filler.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "client/body_packing.h"
#include "host/esb/esb_message.h"
#include "host/pack/record_unpacker.h"
#include "interfaces/iesb_message.h"
#include "tests/client/client_fixture.h"
#include "tests/support/sanitized_build.h"

namespace {

using client_test::ClientChain;
using client_test::MessageLog;
using client_test::RecordingPacker;
using client_test::RecordingPackService;
using client_test::WaitUntil;

// Runs a client built from XML text and checks which bytes end up in tag 8 of its requests. Order
// and conversion of values are checked by handing PackBody a packer that logs its calls; the other
// body tests start a chain and compare the bodies a request hook recorded. Hooks, logs and pack
// services are declared before the chain, because the chain calls into them until its destructor
// has run. Chain tests go through Initialise, Start, a wait for enough requests and Stop, and most
// results are read after Stop, when no sender adds to them. The last tests cover a body that
// cannot be made, one that cannot be stored, and the moment the packer is taken.
std::string WithParams(const std::string& args, const std::string& ins) {
    return "<plugin><args thread_num=\"2\" reg_wait_time=\"0\" " + args + "/><sub id=\"9\"><inparams>" + ins +
           "</inparams></sub></plugin>";
}

// Initialise alone loads the parameters, so the client is never started and no sender packs
// anything alongside. The expected 42 shows that PackBody hands back what Finish returned instead
// of a result of its own.
std::vector<std::string> PackedCalls(const std::string& ins) {
    ClientChain chain(WithParams("", ins));
    EXPECT_EQ(chain.Initialise(), 0);
    RecordingPacker packer;
    EXPECT_EQ(chain.Client().PackBody(&packer), 42) << "the result of Finish";
    return packer.Calls();
}

// All declarations come before the first value, and both runs follow the XML order. Each logged
// declaration reads name, type, width, scale, so count gives "count I 255 4" and later "Int 8".
TEST(ClientPacking, DeclarationsThenValuesInOrder) {
    EXPECT_EQ(PackedCalls(R"(<in name="count" value="8" type="I"/><in name="acct" value="10001" type="S"/>)"),
              (std::vector<std::string>{"Begin", "Declare count I 255 4", "Declare acct S 255 4", "Int 8",
                                        "Text 10001", "Finish"}));
}

// Eight fields are declared but only six values follow: f with type X and g with no type are
// declared and get no value. "Y" goes out as its character code 89 and an empty C as 0. "abc" as F
// becomes 0. Type "Int" is declared as I, and " -12x" gives -12, so the leading blank is skipped
// and reading stops at the x.
TEST(ClientPacking, EachTypeItsValue) {
    EXPECT_EQ(PackedCalls(R"(<in name="a" value="Y" type="C"/><in name="b" value="" type="C"/>
                             <in name="c" value="1.5" type="F"/><in name="d" value="abc" type="F"/>
                             <in name="e" value=" -12x" type="Int"/><in name="f" value="v" type="X"/>
                             <in name="g" value="w"/><in name="h" value="last" type="S"/>)"),
              (std::vector<std::string>{
                  "Begin", "Declare a C 255 4", "Declare b C 255 4", "Declare c F 255 4", "Declare d F 255 4",
                  "Declare e I 255 4", "Declare f X 255 4", "Declare g \\0 255 4", "Declare h S 255 4",
                  "Char 89", "Char 0", "Double 1.5", "Double 0", "Int -12", "Text last", "Finish"}));
}

// The parameter is the send_flag text put into the XML: "0" for the asynchronous sender, "2" for
// the synchronous one.
class PackedBody : public ::testing::TestWithParam<const char*> {};

TEST_P(PackedBody, EveryRequestCarriesThePackedRecord) {
    MessageLog requests;
    plexa_host::AnswerOptions options;
    options.onRequest = requests.Hook();
    RecordingPackService packService;
    ClientChain chain(WithParams(std::string("send_flag=\"") + GetParam() +
                                     R"(" sendthread_num="2" send_num="3" sleeptime="0" pack_size="4")",
                                 R"(<in name="n" value="8" type="I"/>)"),
                      options, &packService);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    // Both senders under way, so that both took their packer.
    ASSERT_TRUE(WaitUntil([&] {
        // Counts requests per sender. The number is taken from tag 12 when the request has one,
        // otherwise from tag 19, and the mask keeps the index inside the two-element array.
        size_t sent[2] = {0, 0};
        for (const auto& r : requests.Records()) ++sent[(r.hasTag12 ? r.tag12 : r.tag19) & 1];
        // Three requests from each sender, not six in total: one fast sender could reach a total
        // before the other had taken its packer, and the count of two packers below would then
        // depend on timing.
        return sent[0] >= 3 && sent[1] >= 3;
    }));
    // The release is expected when a sender ends, so the packers can be judged only after the
    // stop.
    chain.Stop();
    ASSERT_EQ(packService.PackerCount(), 2u);
    EXPECT_EQ(packService.Kinds(), (std::vector<int32_t>{2, 2}));
    // The recording packer's bytes are its own calls, each ended by ';'. A body equal to this text
    // therefore proves that the finished record was sent and that nothing was added to it.
    const std::string packed = "Begin;Declare n I 255 4;Int 8;Finish;";
    for (size_t i = 0; i < 2; ++i) {
        // Each sender has sent at least three requests by now, so packing per request would have
        // left twelve or more calls here instead of four.
        EXPECT_EQ(packService.Packer(i)->Calls().size(), 4u) << "packed once, before the loop";
        EXPECT_EQ(packService.Packer(i)->Releases(), 1) << "released when the sender ends";
    }
    for (const auto& r : requests.Records()) EXPECT_EQ(r.body, packed);
}

INSTANTIATE_TEST_SUITE_P(Client, PackedBody, ::testing::Values("0", "2"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param[0] == '0' ? "async" : "sync");
                         });

// With no sub node there is nothing to pack, yet the single sender still asks for a packer and
// must give it back. The empty call list shows that not even Begin reaches it.
TEST(ClientPacking, WithoutParametersThePackerIsStillTakenAndTheFillerSent) {
    MessageLog requests;
    plexa_host::AnswerOptions options;
    options.onRequest = requests.Hook();
    RecordingPackService packService;
    ClientChain chain(
        R"(<plugin><args reg_wait_time="0" send_num="2" sleeptime="0" pack_size="3"/></plugin>)", options,
        &packService);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    // With send_num 2, four requests go beyond the first window, so the filler is also checked on
    // requests sent after answers came back.
    ASSERT_TRUE(WaitUntil([&] { return requests.Size() >= 4; }));
    chain.Stop();
    ASSERT_EQ(packService.PackerCount(), 1u);
    EXPECT_TRUE(packService.Packer(0)->Calls().empty());
    EXPECT_EQ(packService.Packer(0)->Releases(), 1);
    // The filler is pack_size bytes of value 1, here three. It holds no zero byte, so comparing
    // with a plain literal covers its whole length.
    for (const auto& r : requests.Records()) EXPECT_EQ(r.body, "\x01\x01\x01");
}

// The null passed as pack service is a chosen value and leaves the host without one; leaving the
// argument out would select the host's own service.
TEST(ClientPacking, NoPackServiceSendsTheFillerAndSaysSoOnce) {
    MessageLog requests;
    plexa_host::AnswerOptions options;
    options.onRequest = requests.Hook();
    ClientChain chain(WithParams(R"(sendthread_num="3" send_num="2" sleeptime="0" pack_size="2")",
                                 R"(<in name="n" value="8" type="I"/><in name="m" value="x" type="S"/>)"),
                      options, nullptr);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    ASSERT_TRUE(WaitUntil([&] { return requests.Size() >= 6; }));
    chain.Stop();
    // The whole text is compared, so a second notice from another of the three senders would fail
    // the test. The 2 is the number of in elements, not of senders.
    EXPECT_EQ(chain.Diagnostics().Text(),
              "norvclient: no packer for the 2 input parameters; the requests carry the pack_size filler\n");
    for (const auto& r : requests.Records()) EXPECT_EQ(r.body, "\x01\x01");
}

TEST(ClientPacking, TheHostPackerRecordTravelsInTag8) {
    MessageLog requests;
    plexa_host::AnswerOptions options;
    options.onRequest = requests.Hook();
    ClientChain chain(
        WithParams(R"(send_flag="2" synprint_count="1000000")",
                   R"(<in name="count" value="8" type="I"/><in name="acct" value="10001" type="S"/>
                                    <in name="flag" value="Y" type="C"/><in name="rate" value="1.5" type="F"/>)"),
        options);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    ASSERT_TRUE(WaitUntil([&] { return requests.Size() >= 3; }));
    chain.Stop();
    for (const auto& r : requests.Records()) {
        plexa_host::RecordUnpacker record;
        ASSERT_EQ(record.Load(r.body.data(), r.body.size()), 0);
        ASSERT_EQ(record.FieldCount(), 4u);
        const char* names[] = {"count", "acct", "flag", "rate"};
        const char types[] = {'I', 'S', 'C', 'F'};
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(record.FieldAt(k)->name, names[k]);
            EXPECT_EQ(record.FieldAt(k)->type, types[k]);
            EXPECT_EQ(record.FieldAt(k)->width, 255);
            EXPECT_EQ(record.FieldAt(k)->scale, 4);
        }
        ASSERT_EQ(record.RowCount(), 1u);
        EXPECT_EQ(record.Int(0, "count"), 8);
        EXPECT_EQ(record.Text(0, "acct"), "10001");
        EXPECT_EQ(record.Char(0, "flag"), 'Y');
        EXPECT_EQ(record.Double(0, "rate"), 1.5);
    }
}

using plexa_test::kSanitized;

// What the answering side found in tag 8 of each request: its length and
// whether every byte was the filler's.
class BodyLengths {
public:
    std::function<void(IEsbMessage*)> Hook() {
        return [this](IEsbMessage* message) {
            int32_t length = -1;
            const void* bytes = message->Field(8)->BytesAt(&length, 0);
            // A block of a GiB is not read whole: its first and last bytes stand for it.
            const auto* first = static_cast<const unsigned char*>(bytes);
            const bool zeroes = length <= 0 || (first[0] == 0 && first[length - 1] == 0);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lengths.push_back(bytes != nullptr ? length : -1);
            m_allZero = m_allZero && zeroes;
        };
    }
    std::vector<int32_t> Lengths() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lengths;
    }
    bool AllZero() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_allZero;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int32_t> m_lengths;  // -1: no block at all
    bool m_allZero = true;
};

class BodyUpToTheLimit : public ::testing::TestWithParam<int64_t> {};

// Every pack_size up to the host message's limit arrives whole; one past it
// is not kept, and the host counts the request that went without it.
TEST_P(BodyUpToTheLimit, ArrivesWithItsLengthOrIsCountedAsNotKept) {
    const int64_t packSize = GetParam();
    if (kSanitized && packSize >= plexa_host::kEsbMaxBodyBytes)
        GTEST_SKIP() << "a sanitizer shadows or fills every byte of a GiB filler";
    const bool keepable = packSize <= plexa_host::kEsbMaxBodyBytes;
    BodyLengths bodies;
    plexa_host::AnswerOptions options;
    options.onRequest = bodies.Hook();
    // One request, held: a body of a GiB is copied once. The synchronous
    // sender's filler is zeroed by the system, so it costs no pass either.
    options.holdAnswers = true;
    ClientChain chain(R"(<plugin><args thread_num="1" send_flag="2" reg_wait_time="0" pack_size=")" +
                          std::to_string(packSize) + R"("/></plugin>)",
                      options);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    ASSERT_TRUE(WaitUntil([&] { return chain.Answer().HeldCount() == 1; }));
    EXPECT_EQ(bodies.Lengths(), std::vector<int32_t>{keepable ? static_cast<int32_t>(packSize) : -1});
    EXPECT_TRUE(bodies.AllZero());
    EXPECT_EQ(chain.Factory().BodiesNotKept(), keepable ? 0 : 1);
    chain.Stop();
    EXPECT_EQ(chain.Diagnostics().Text(), "");
}

INSTANTIATE_TEST_SUITE_P(Client, BodyUpToTheLimit,
                         ::testing::Values(0, 1, 200, 300, 600, 4096, (1 << 20) + 3,
                                           plexa_host::kEsbMaxBodyBytes,
                                           int64_t{plexa_host::kEsbMaxBodyBytes} + 1),
                         [](const ::testing::TestParamInfo<int64_t>& info) {
                             return std::to_string(info.param);
                         });

#if defined(__linux__)
// Leaves this process 512 MB of address space beyond what it maps now, so
// that a filler of 2 GB cannot be had.
void LimitAddressSpace() {
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    statm >> pages;
    const rlim_t limit =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (512ull << 20);
    rlimit bound{limit, limit};
    setrlimit(RLIMIT_AS, &bound);
}
#endif

// The report is searched for as a pattern in the child's stderr, so it need only match part of the
// output.
struct FillerCase {
    const char* name;
    const char* sendFlag;
    const char* report;
};

// GoogleTest runs suites whose names end in DeathTest before the others, so keep the suffix when
// renaming.
class ClientFillerDeathTest : public ::testing::TestWithParam<FillerCase> {};

TEST_P(ClientFillerDeathTest, AFillerThatCannotBeAllocatedEndsItsThreadWithAMessage) {
#if !defined(__linux__)
    GTEST_SKIP() << "needs an address-space limit";
#else
    if (kSanitized) GTEST_SKIP() << "sanitizers reserve more address space than any limit allows";
    // The statement starts threads, and this style runs the test binary afresh for the child
    // instead of carrying on in a bare fork, which would copy only the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const FillerCase& c = GetParam();
    // The exit code tells where the child stopped: 2 for a failed Initialise, 3 when the two
    // reports did not come, 1 for a failed check, 0 for success. The inner block destroys the
    // chain before HasFailure is read, so the destructor's own checks count too. The diagnostics
    // are copied to stderr because the client writes them to a file, while EXPECT_EXIT looks at
    // stderr.
    EXPECT_EXIT(
        {
            LimitAddressSpace();
            {
                ClientChain chain(std::string("<plugin><args reg_wait_time=\"0\" sendthread_num=\"2\" "
                                              "pack_size=\"2000000000\" send_flag=\"") +
                                  c.sendFlag + "\"/></plugin>");
                if (chain.Initialise() != 0) std::exit(2);
                chain.Start();
                if (!WaitUntil([&] { return chain.Diagnostics().Lines().size() == 2; })) std::exit(3);
                chain.Stop();
                std::fputs(chain.Diagnostics().Text().c_str(), stderr);
            }
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), c.report);
#endif
}

// Both threads of a run report, in either order; each case looks for the line of just one of them.
INSTANTIATE_TEST_SUITE_P(
    Client, ClientFillerDeathTest,
    ::testing::Values(
        FillerCase{"async", "0",
                   "norvclient: sender 1 cannot allocate a filler of pack_size 2000000000 bytes and ends"},
        FillerCase{"sync", "2",
                   "norvclient: sender 0 cannot allocate a filler of pack_size 2000000000 bytes and ends"},
        FillerCase{
            "benchmark", "1",
            "norvclient: benchmark thread 1 cannot allocate a filler of pack_size 2000000000 bytes and "
            "ends"}),
    [](const ::testing::TestParamInfo<FillerCase>& info) { return info.param.name; });

// A host message whose PutBytes result and BytesAt lengths mean what that
// host chose: the sender must rely on neither.
class ChosenResultField final : public IEsbField {
public:
    int32_t QueryInterface(const char*, void** out) override {
        *out = nullptr;
        return 0;
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    const char* TextAt(int32_t) override { return ""; }
    int32_t IntAt(int32_t) override { return 0; }
    const void* BytesAt(int32_t* length, int32_t) override {
        ++reads;
        *length = 0;  // not what was put
        return nullptr;
    }
    int32_t Reserved6() override { return 0; }
    int32_t PutText(const char*, int32_t) override { return 0; }
    int32_t PutInt(int32_t, int32_t) override { return 0; }
    int32_t PutBytes(const void* data, int32_t length) override {
        puts.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
        return result;
    }

    int32_t result = 0;  // what PutBytes returns
    std::vector<std::string> puts;
    int reads = 0;
};

// Lives on the test's stack, so AddRef and Release count nothing and never delete it.
class ChosenResultMessage final : public IEsbMessage {
public:
    int32_t QueryInterface(const char*, void** out) override {
        *out = nullptr;
        return 0;
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    // Other tags share one separate field, so writing them cannot overwrite the body under test.
    IEsbField* Field(int32_t tag) override { return tag == 8 ? &body : &other; }
    int32_t Load(const void*, int32_t) override { return 0; }
    int32_t Reserved5() override { return 0; }
    const void* Serialize(int32_t* length) override {
        *length = 0;
        return nullptr;
    }
    int32_t Stamp(int32_t) override { return 0; }
    int32_t Reset(int32_t, int32_t) override { return 0; }
    int32_t Reserved9() override { return 0; }
    int32_t Reserved10() override { return 0; }
    int32_t Reserved11() override { return 0; }
    int32_t Reserved12() override { return 0; }
    int32_t Reserved13() override { return 0; }
    int32_t Reserved14() override { return 0; }
    int32_t Reserved15() override { return 0; }
    int32_t AppendTrace(const char*) override { return 0; }

    ChosenResultField body;
    ChosenResultField other;
};

TEST(ClientPacking, TheBodyIsPutWithItsLengthAndNothingIsReadBack) {
    ClientChain chain(R"(<plugin><args pack_size="6"/></plugin>)", {}, nullptr);
    ASSERT_EQ(chain.Initialise(), 0);
    CRequestBody body;
    ASSERT_TRUE(body.Prepare(&chain.Client(), 0, 1));
    for (const int32_t result : {0, 1, 6, -1}) {
        SCOPED_TRACE(result);
        ChosenResultMessage message;
        message.body.result = result;
        body.WriteInto(&message);
        body.WriteInto(&message);
        EXPECT_EQ(message.body.puts, std::vector<std::string>(2, std::string(6, '\x01')));
        EXPECT_EQ(message.body.reads + message.other.reads, 0);
    }
    EXPECT_EQ(chain.Diagnostics().Text(), "");
}

// The asynchronous sender sleeps reg_wait_time before it asks for its packer.
TEST(ClientPacking, AsyncSenderTakesItsPackerAfterTheRegistrationWait) {
    RecordingPackService packService;
    ClientChain chain(R"(<plugin><args send_num="2" reg_wait_time="600000"/></plugin>)", {}, &packService);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    // The watch below has to begin once the registration has arrived, otherwise a slow start could
    // pass for the wait.
    ASSERT_TRUE(WaitUntil([&] { return chain.Answer().Registrations() == 1; }));
    // Before the wait the packer would come within microseconds of the answer.
    EXPECT_FALSE(WaitUntil([&] { return packService.PackerCount() != 0; }, std::chrono::milliseconds(300)));
    chain.Stop();  // ends the sleep; the sender never got to its packer
    EXPECT_EQ(packService.PackerCount(), 0u);
    EXPECT_EQ(chain.Answer().Counts(0).requests, 0u);
}

}  // namespace
