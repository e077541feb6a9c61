// Start registers the client down the chain; the answer starts the test.
#include <string>
#include <thread>
#include <vector>

#include "client/client_console.h"
#include "interfaces/iesb_message.h"
#include "tests/client/client_fixture.h"

namespace {

using client_test::ClientChain;
using client_test::MessageLog;
using client_test::WaitUntil;
using namespace std::chrono_literals;

// Checks the handshake that starts a test run: Start sends a registration down the chain, and the
// answer to it lets the senders go. The answering service can hold back or refuse that answer, or
// send it again on demand, so each test sees the client before and after it. Console lines,
// request counts, live messages and thread counts serve as evidence. Where something must not
// happen, a test first waits for a known event, then sleeps briefly and looks, since absence
// cannot be waited for.
std::string Plugin(const std::string& args) {
    return "<plugin><args thread_num=\"2\" " + args + "/></plugin>";
}

// With sendthread_num 0 the registration is the only message the client originates, so the live
// count can fall to zero and the request log must stay empty.
TEST(ClientRegistration, StartSendsTheRegistrationDownTheChain) {
    MessageLog registrations;
    MessageLog requests;
    plexa_host::AnswerOptions options;
    options.onRegistration = registrations.Hook();
    options.onRequest = requests.Hook();
    ClientChain chain(Plugin(R"(sendthread_num="0")"), options);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    ASSERT_TRUE(WaitUntil([&] { return chain.Answer().Registrations() == 1; }));
    const auto records = registrations.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, 2);
    EXPECT_EQ(records[0].code, 2);
    // This is the server identity from the public node, not from the plug-in's own XML.
    EXPECT_EQ(records[0].address1, "svr#7");
    EXPECT_EQ(records[0].address2, "client");
    EXPECT_EQ(chain.Console().Text(), norv_console::kAsyncTestStart);
    // Answered, and with no sender nothing goes out.
    EXPECT_TRUE(WaitUntil([&] { return chain.Factory().LiveMessageCount() == 0; }));
    chain.Stop();
    EXPECT_EQ(requests.Size(), 0u);
}

// The asynchronous mode prints its start line already at Start, before the answer, but sends
// nothing until the answer arrives.
TEST(ClientRegistration, AsyncSendersWaitForTheAnswer) {
    plexa_host::AnswerOptions options;
    options.answerRegistration = false;
    options.holdAnswers = true;
    ClientChain chain(Plugin(R"(sendthread_num="2" send_num="3" reg_wait_time="0" sleeptime="0")"), options);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    EXPECT_EQ(client_test::GbkToUtf8(chain.Console().Text()), "异步测试！！！\n");
    ASSERT_TRUE(WaitUntil([&] { return chain.Answer().Registrations() == 1; }));
    // Gives a sender that wrongly ignored the missing answer time to show itself; reg_wait_time 0
    // means no delay of its own could hide it.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(chain.Answer().Counts(0).requests, 0u);
    EXPECT_EQ(chain.Answer().Counts(1).requests, 0u);

    ASSERT_EQ(chain.Answer().SendRegistrationAnswer(), 0);
    // Held answers keep each window full, so the count settles at 2 senders times send_num 3 = 6.
    // The per-sender checks then rule out a split such as 4 and 2.
    EXPECT_TRUE(WaitUntil([&] { return chain.Answer().HeldCount() == 6; }));
    EXPECT_EQ(chain.Answer().Counts(0).requests, 3u);
    EXPECT_EQ(chain.Answer().Counts(1).requests, 3u);
}

struct ModeLine {
    const char* name;
    const char* sendFlag;
    const char* line;
};

class RegistrationAnswerLine : public ::testing::TestWithParam<ModeLine> {};

// Unlike the asynchronous mode, these two modes stay silent at Start and print their line when the
// answer comes.
TEST_P(RegistrationAnswerLine, PrintedAtTheAnswerNotAtStart) {
    const ModeLine& mode = GetParam();
    plexa_host::AnswerOptions options;
    options.answerRegistration = false;
    options.holdAnswers = true;
    ClientChain chain(Plugin(std::string("send_flag=\"") + mode.sendFlag +
                             R"(" sendthread_num="2" reg_wait_time="0" synprint_count="1000000")"),
                      options);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    ASSERT_TRUE(WaitUntil([&] { return chain.Answer().Registrations() == 1; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(chain.Console().Text(), "");
    ASSERT_EQ(chain.Answer().SendRegistrationAnswer(), 0);
    ASSERT_TRUE(WaitUntil([&] { return !chain.Console().Text().empty(); }));
    EXPECT_EQ(client_test::GbkToUtf8(chain.Console().Lines().at(0)), mode.line);
}

INSTANTIATE_TEST_SUITE_P(Client, RegistrationAnswerLine,
                         ::testing::Values(ModeLine{"sync", "2", "同步测试开始………………\n"},
                                           ModeLine{"benchmark", "1", "EsbMessage 测试开始………………\n"}),
                         [](const ::testing::TestParamInfo<ModeLine>& info) { return info.param.name; });

// A synchronous sender waits for its answer before sending again, so with answers held three
// senders leave exactly three requests.
TEST(ClientRegistration, SyncSendersStartOnlyAtTheAnswer) {
    plexa_host::AnswerOptions options;
    options.answerRegistration = false;
    options.holdAnswers = true;
    ClientChain chain(Plugin(R"(send_flag="2" sendthread_num="3" reg_wait_time="0")"), options);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    ASSERT_TRUE(WaitUntil([&] { return chain.Answer().Registrations() == 1; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(chain.Answer().HeldCount(), 0);
    ASSERT_EQ(chain.Answer().SendRegistrationAnswer(), 0);
    EXPECT_TRUE(WaitUntil([&] { return chain.Answer().HeldCount() == 3; }));
}

TEST(ClientRegistration, RefusedRegistrationIsReleased) {
    plexa_host::AnswerOptions options;
    options.refuseRegistration = true;
    ClientChain chain(Plugin(R"(send_flag="2" sendthread_num="2" reg_wait_time="0")"), options);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    // Checked without waiting: the refused message must already be released when Start returns, as
    // no answer will come to release it later.
    EXPECT_EQ(chain.Factory().LiveMessageCount(), 0);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(chain.Console().Text(), "");
    EXPECT_EQ(chain.Answer().Counts(0).requests, 0u);
}

// The same kind of message as a registration answer, but with 7 in tag 5 where 2 is needed. The
// service's own answer is turned off, so this is the only one the client gets.
TEST(ClientRegistration, Tag5OtherThan2StartsNothing) {
    plexa_host::AnswerOptions options;
    options.answerRegistration = false;
    ClientChain chain(Plugin(R"(send_flag="2" sendthread_num="2" reg_wait_time="0")"), options);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    chain.DeliverToClient([](IEsbMessage* message) {
        message->Reset(1, 2);
        message->Field(3)->PutInt(3, 0);
        message->Field(5)->PutInt(7, 0);
    });
    // Released by the handler: nothing else holds a message in this chain.
    EXPECT_TRUE(WaitUntil([&] { return chain.Factory().LiveMessageCount() == 0; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(chain.Console().Text(), "");
    EXPECT_EQ(chain.Answer().Counts(0).requests, 0u);
}

// The parameter is the send_flag: "1" for the benchmark, "2" for the synchronous mode.
class SecondRegistrationAnswer : public ::testing::TestWithParam<const char*> {};

// Each answer prints its mode's start line; the threads already running are
// not started again.
TEST_P(SecondRegistrationAnswer, PrintsTheLineAgainAndStartsNothingThatRuns) {
    // Taken before the chain exists, so that the client's threads can be counted as a difference;
    // 0 means the platform gives no count.
    const int before = client_test::ThreadCount();
    plexa_host::AnswerOptions options;
    options.holdAnswers = true;
    ClientChain chain(Plugin(std::string("send_flag=\"") + GetParam() +
                             R"(" sendthread_num="2" reg_wait_time="0" synprint_count="1000000")"),
                      options);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    ASSERT_TRUE(WaitUntil([&] { return chain.Console().Lines().size() == 1; }));
    // Two workers and two test threads (where the platform counts threads).
    if (before > 0) {
        // Waiting for the full count matters, because the start line can appear before both test
        // threads run, and a baseline taken too early would make the later comparison fail.
        ASSERT_TRUE(WaitUntil([&] { return client_test::ThreadCount() == before + 4; }));
    }
    const int threads = client_test::ThreadCount();
    const std::string line = chain.Console().Lines().at(0);
    ASSERT_EQ(chain.Answer().SendRegistrationAnswer(), 0);
    ASSERT_EQ(chain.Answer().SendRegistrationAnswer(), 0);
    // One line from the first answer and two from the repeats make three. The sleep after it
    // leaves time for a surplus line or thread to show up.
    ASSERT_TRUE(WaitUntil([&] { return chain.Console().Lines().size() >= 3; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(chain.Console().Lines(), std::vector<std::string>(3, line));
    EXPECT_EQ(client_test::ThreadCount(), threads);
}

INSTANTIATE_TEST_SUITE_P(Client, SecondRegistrationAnswer, ::testing::Values("1", "2"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param[0] == '1' ? "benchmark" : "sync");
                         });

TEST(ClientRegistration, NoMessageForTheRegistrationStartsNothing) {
    ClientChain chain(Plugin(R"(sendthread_num="2")"));
    ASSERT_EQ(chain.Initialise(), 0);
    // With 1 every new message fails; the 0 set after Start turns the failures off again.
    chain.Factory().FailEveryNthNewMessage(1);
    const int threads = client_test::ThreadCount();
    const auto before = std::chrono::steady_clock::now();
    chain.Start();  // gives up after a second
    const auto took = std::chrono::steady_clock::now() - before;
    chain.Factory().FailEveryNthNewMessage(0);
    // Start blocks while it retries for about a second; 990 ms leaves a little room for clock
    // rounding.
    EXPECT_GE(took, 990ms);
    EXPECT_EQ(chain.Diagnostics().Text(),
              "norvclient: no message from the factory for the registration; the test does not start\n");
    EXPECT_EQ(chain.Console().Text(), "");
    EXPECT_EQ(chain.Answer().Registrations(), 0u);
    // The two workers run; no sender was started.
    if (threads > 0) {
        // The baseline was read after Initialise, so the two extra threads are the thread_num
        // workers that Start launches even when registration fails.
        EXPECT_EQ(client_test::ThreadCount(), threads + 2);
    }
    // A single failure would mean that Start merely slept and gave up; two or more show that it
    // asked the factory again.
    EXPECT_GE(chain.Factory().FailedNewMessages(), 2) << "asked again";
}

}  // namespace
