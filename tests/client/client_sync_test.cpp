// The synchronous test: one request at a time per sender, reports every
// synprint_count answers.
#include <string>
#include <thread>

#include "interfaces/iesb_message.h"
#include "tests/client/client_fixture.h"

namespace {

using client_test::ClientChain;
using client_test::MessageLog;
using client_test::WaitUntil;
using namespace std::chrono_literals;

// Runs the client's synchronous senders against an answering service that can hold, drop, refuse
// or misaddress. Plugin supplies the common settings; its argument must not repeat an attribute
// already set there, as XML forbids duplicates. A test fills the options, builds the chain, calls
// Initialise and Start, and waits for a condition instead of a fixed time. Results come from the
// requests a MessageLog records, the lines on the console and the service's counts. Tests that go
// through the recorded requests call Stop first.
std::string Plugin(const std::string& args) {
    return "<plugin><args thread_num=\"2\" send_flag=\"2\" reg_wait_time=\"0\" " + args +
           "/><sub id=\"77\"/></plugin>";
}

struct Report {
    int thread;
    long long tick;
    long long packets;
    long long speed;
};

// Other console lines, such as the opening line or "TransferMsg err", do not match and are left
// out, so an index into the result counts reports only.
std::vector<Report> Reports(const std::vector<std::string>& lines) {
    std::vector<Report> reports;
    for (const std::string& line : lines) {
        long long v[4];
        if (client_test::MatchLine(line, "Thread:%lld  Tick:%lld  Packet:%lld speed:%lld\n", v)) {
            reports.push_back({static_cast<int>(v[0]), v[1], v[2], v[3]});
        }
    }
    return reports;
}

// Keeps the recorded order, so element k is the sender's request k counted from 0, refused
// requests included.
std::vector<int32_t> Tag11Of(const MessageLog& log, int32_t sender) {
    std::vector<int32_t> values;
    for (const auto& r : log.Records()) {
        if (r.tag19 == sender) values.push_back(r.tag11);
    }
    return values;
}

TEST(ClientSync, SequenceNumbersAndReportsEveryThirdAnswer) {
    // Declared before the chain and so destroyed after it: the hook given to the service refers to
    // this log while requests arrive.
    MessageLog requests;
    plexa_host::AnswerOptions options;
    options.onRequest = requests.Hook();
    ClientChain chain(Plugin(R"(synprint_count="3" pack_size="5")"), options);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    ASSERT_TRUE(WaitUntil([&] { return Reports(chain.Console().Lines()).size() >= 4; }));
    chain.Stop();

    const auto tag11 = Tag11Of(requests, 0);
    ASSERT_GE(tag11.size(), 12u);
    // The count starts at 1, and each answer adds one. Requests carry 1 and 2; the second answer
    // makes it 3, which prints a report and sets it to 0. The next three requests carry 0, 1 and 2
    // before the count is 3 again.
    const int32_t expected[] = {1, 2, 0};
    for (size_t k = 0; k < tag11.size(); ++k) EXPECT_EQ(tag11[k], expected[k % 3]) << k;
    for (const auto& r : requests.Records()) {
        EXPECT_EQ(r.kind, 0);
        EXPECT_EQ(r.code, 77);
        EXPECT_TRUE(r.hasTag19);
        EXPECT_FALSE(r.hasTag12);
        EXPECT_EQ(r.address1, "svr#7");
        EXPECT_EQ(r.address2, "client");
        // Without input parameters the body is pack_size zero bytes.
        EXPECT_EQ(r.body, std::string(5, '\0'));
    }
    for (const Report& report : Reports(chain.Console().Lines())) {
        EXPECT_EQ(report.thread, 0);
        EXPECT_EQ(report.packets, 3);
        // Integer division, as in the client's own figure: 3 packets in 7 ticks give 428.
        EXPECT_EQ(report.speed, 3 * 1000 / report.tick);
    }
    const auto lines = chain.ConsoleUtf8();
    EXPECT_EQ(lines.at(0), "同步测试开始………………\n");
}

TEST(ClientSync, SynprintCountOneReportsPacketTwoThenOne) {
    MessageLog requests;
    plexa_host::AnswerOptions options;
    options.onRequest = requests.Hook();
    ClientChain chain(Plugin(R"(synprint_count="1" pack_size="0")"), options);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    ASSERT_TRUE(WaitUntil([&] { return Reports(chain.Console().Lines()).size() >= 4; }));
    chain.Stop();
    const auto reports = Reports(chain.Console().Lines());
    // The count is 1 when the first request goes out, and its answer makes it 2, already past the
    // limit of 1. After the reset to 0 each answer brings it to 1, so all later reports say 1.
    EXPECT_EQ(reports[0].packets, 2);
    for (size_t k = 1; k < reports.size(); ++k) EXPECT_EQ(reports[k].packets, 1) << k;
    const auto tag11 = Tag11Of(requests, 0);
    ASSERT_GE(tag11.size(), 4u);
    EXPECT_EQ(tag11[0], 1);
    for (size_t k = 1; k < tag11.size(); ++k) EXPECT_EQ(tag11[k], 0) << k;
    // pack_size 0 and no input parameters: an empty body.
    for (const auto& r : requests.Records()) EXPECT_EQ(r.body, "");
}

TEST(ClientSync, AnAnswerNamingSender3WakesOnlySender3) {
    plexa_host::AnswerOptions options;
    options.holdAnswers = true;
    ClientChain chain(Plugin(R"(sendthread_num="5")"), options);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    plexa_host::CAnswerService& answer = chain.Answer();
    ASSERT_TRUE(WaitUntil([&] { return answer.HeldCount() == 5; }));
    // All five senders wait at this point. One held answer is let go, addressed to sender 3.
    ASSERT_EQ(answer.AnswerHeld(1, 3), 1);
    ASSERT_TRUE(WaitUntil([&] { return answer.Counts(3).requests == 2; }));
    // Gives a wrongly woken sender time to send its second request; without the pause the check
    // could pass too early.
    std::this_thread::sleep_for(100ms);
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(answer.Counts(i).requests, i == 3 ? 2u : 1u) << i;
}

TEST(ClientSync, RefusedRequestsAreNeitherWaitedForNorCounted) {
    MessageLog requests;
    plexa_host::AnswerOptions options;
    options.onRequest = requests.Hook();
    options.refuseEvery = 2;
    // The large synprint_count keeps the number from being reset during the test, so it only
    // grows.
    ClientChain chain(Plugin(R"(synprint_count="1000000")"), options);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    ASSERT_TRUE(WaitUntil([&] { return requests.Size() >= 8; }));
    chain.Stop();
    // Request 2k is refused and carries the same number as request 2k+1.
    const auto tag11 = Tag11Of(requests, 0);
    // Only an accepted and answered request moves the number on. The integer division gives 1, 2,
    // 2, 3, 3 for k = 0 to 4: request 1 is refused and request 2 repeats its number.
    for (size_t k = 0; k + 1 < tag11.size(); ++k)
        EXPECT_EQ(tag11[k], static_cast<int32_t>((k + 1) / 2 + 1)) << k;
    size_t errors = 0;
    for (const std::string& line : chain.Console().Lines()) errors += line == "TransferMsg err\n" ? 1 : 0;
    // Every second request is refused, so eight requests contain four refusals.
    EXPECT_GE(errors, 4u);
}

struct MisaddressCase {
    int32_t senders;
    int32_t index;  // what every answer names
};

class SyncMisaddressed : public ::testing::TestWithParam<MisaddressCase> {};

TEST_P(SyncMisaddressed, AnswerWakesNobody) {
    const int32_t senders = GetParam().senders;
    plexa_host::AnswerOptions options;
    options.misaddressEvery = 1;
    options.misaddressIndex = GetParam().index;
    ClientChain chain(Plugin("sendthread_num=\"" + std::to_string(senders) + "\""), options);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    const auto requests = [&] {
        uint64_t sum = 0;
        for (int32_t i = 0; i < senders; ++i) sum += chain.Answer().Counts(i).requests;
        return sum;
    };
    // Every first answer goes astray, and every sender waits for it.
    ASSERT_TRUE(WaitUntil([&] {
        return chain.Answer().Misaddressed() == static_cast<uint64_t>(senders) &&
               chain.Factory().LiveMessageCount() == 0;
    }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(requests(), static_cast<uint64_t>(senders));
    EXPECT_TRUE(Reports(chain.Console().Lines()).empty());
}

// Past the last sender: 2 at two senders, 100 at a hundred, where the
// senders' arrays end.
INSTANTIATE_TEST_SUITE_P(Client, SyncMisaddressed,
                         ::testing::Values(MisaddressCase{2, 1000}, MisaddressCase{2, -1},
                                           MisaddressCase{2, 2}, MisaddressCase{100, 100}),
                         [](const ::testing::TestParamInfo<MisaddressCase>& info) {
                             const int32_t index = info.param.index;
                             return std::to_string(info.param.senders) + "_senders_index_" +
                                    (index < 0 ? std::string("minus_1") : std::to_string(index));
                         });

// True drops each answer, false holds them all back; in both cases the senders wait for something
// that does not arrive.
class SyncStop : public ::testing::TestWithParam<bool> {};

TEST_P(SyncStop, EndsSendersWaitingForAnswersThatNeverCome) {
    plexa_host::AnswerOptions options;
    options.dropEvery = GetParam() ? 1 : 0;
    options.holdAnswers = !GetParam();
    // Every answer would be reported: the wake-up at the stop must not be taken for one.
    ClientChain chain(Plugin(R"(sendthread_num="3" synprint_count="1")"), options);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    ASSERT_TRUE(WaitUntil([&] {
        return chain.Answer().Counts(0).requests + chain.Answer().Counts(1).requests +
                   chain.Answer().Counts(2).requests ==
               3;
    }));
    chain.Stop();  // the fixture checks that every thread ended
    EXPECT_TRUE(Reports(chain.Console().Lines()).empty());
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(chain.Client().m_packetCount[i], 1) << "no answer counted, sender " << i;
}

INSTANTIATE_TEST_SUITE_P(Client, SyncStop, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "dropped" : "held");
});

TEST(ClientSync, StopDuringTheWaitBeforeTheStart) {
    // Written out in full because Plugin already sets reg_wait_time to 0.
    ClientChain chain(R"(<plugin><args send_flag="2" sendthread_num="2" reg_wait_time="600000"/></plugin>)");
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    // The first console text shows that the client has begun, so Stop meets it in the wait before
    // the first request.
    ASSERT_TRUE(WaitUntil([&] { return !chain.Console().Text().empty(); }));
    const auto before = std::chrono::steady_clock::now();
    chain.Stop();
    // A generous bound for slow machines, still far below the configured wait, so passing means
    // that Stop cut the wait short.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 60s);
    EXPECT_EQ(chain.Answer().Counts(0).requests, 0u);
}

}  // namespace
