// The asynchronous windowed test: window, round lines, faults and stop.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "client/client_console.h"
#include "interfaces/iesb_message.h"
#include "plexa_os/clock.h"
#include "plexa_os/thread_wait.h"
#include "tests/client/client_fixture.h"

namespace {

using client_test::ClientChain;
using client_test::MessageLog;
using client_test::WaitUntil;
using namespace std::chrono_literals;

// The caller's text lands inside the args element, so it must consist of attributes alone. The sub
// id 1001 is the code that RequestsCarryTheirFieldsInEveryRound expects to find on the requests.
std::string Plugin(const std::string& args) {
    return "<plugin><args thread_num=\"2\" reg_wait_time=\"0\" " + args + "/><sub id=\"1001\"/></plugin>";
}

// The members follow the order of the three numbers in a round's end line, so RoundLines can fill
// them by position.
struct RoundLine {
    int sender;
    long long interval;
    long long speed;
};

// The round lines among the console lines (as UTF-8); anything else is left.
std::vector<RoundLine> RoundLines(const std::vector<std::string>& lines) {
    std::vector<RoundLine> rounds;
    for (const std::string& line : lines) {
        // MatchLine takes an array of exactly four. The round line has three numbers, so v[3]
        // stays at -1 and is not used.
        long long v[4];
        if (client_test::MatchLine(line, "线程号：%lld，时间间隔：%lld  Speed:%lld\n", v)) {
            rounds.push_back({static_cast<int>(v[0]), v[1], v[2]});
        }
    }
    return rounds;
}

// Whole lines are compared, and the lines keep their line break, so wanted must end in "\n" or the
// count is 0.
size_t CountLines(const std::vector<std::string>& lines, const std::string& wanted) {
    size_t count = 0;
    for (const std::string& line : lines) count += line == wanted ? 1 : 0;
    return count;
}

// The numbers run like this: requests 1 to 3 go out, and 3 in flight is past transfer_num 2, so
// the sender waits. Two answers bring it down to 1, which is wait_num, and requests 4 and 5
// follow. The round ends after the last three answers, five in all.
TEST(ClientAsync, FullWindowWaitsUntilTheAnswerThatBringsItToWaitNum) {
    plexa_host::AnswerOptions options;
    options.holdAnswers = true;
    // The sleeptime of 60000 keeps a second round from starting while the first one is examined.
    ClientChain chain(Plugin(R"(send_num="5" transfer_num="2" wait_num="1" sleeptime="60000")"), options);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    plexa_host::CAnswerService& answer = chain.Answer();
    ASSERT_TRUE(WaitUntil([&] { return answer.HeldCount() == 3; }));
    // In flight 3 > transfer_num 2: the sender waits.
    std::this_thread::sleep_for(100ms);
    // The pause before this gives a sender that wrongly goes on the time to send a fourth request.
    // Without it the check could pass simply by being early.
    EXPECT_EQ(answer.Counts(0).requests, 3u);
    EXPECT_EQ(client_test::WindowOf(chain.Client(), 0).waiting, 1);

    ASSERT_EQ(answer.AnswerHeld(1), 1);  // in flight 2: still waiting
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(answer.Counts(0).requests, 3u);

    ASSERT_EQ(answer.AnswerHeld(1), 1);  // in flight 1 = wait_num: released
    ASSERT_TRUE(WaitUntil([&] { return answer.Counts(0).requests == 5; }));
    // Requests 4 and 5 bring it to 3 again: waiting once more.
    ASSERT_TRUE(WaitUntil([&] { return answer.HeldCount() == 3; }));
    // All five requests are out by now but two are answered, so a round line here would mean that
    // the round ended on sending rather than on answers.
    EXPECT_TRUE(RoundLines(chain.ConsoleUtf8()).empty());
    ASSERT_EQ(answer.AnswerHeld(3), 3);
    ASSERT_TRUE(WaitUntil([&] { return RoundLines(chain.ConsoleUtf8()).size() == 1; }));
    const RoundLine round = RoundLines(chain.ConsoleUtf8())[0];
    EXPECT_EQ(round.sender, 0);
    // This is whole-number division, as in the client: with an interval of 104 ms, 5000 / 104
    // gives 48. The interval can't be 0, because equal clock readings count as 1.
    EXPECT_EQ(round.speed, 5 * 1000 / round.interval);
    EXPECT_EQ(chain.ConsoleUtf8().at(1), "线程：0开始发送\n");
}

TEST(ClientAsync, RequestsCarryTheirFieldsInEveryRound) {
    // The hook keeps a pointer to this log, so the log is declared before the chain and outlives
    // it.
    MessageLog requests;
    plexa_host::AnswerOptions options;
    options.onRequest = requests.Hook();
    ClientChain chain(
        Plugin(R"(sendthread_num="2" send_num="4" transfer_num="10" pack_size="16" sleeptime="0")"), options);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    // Waiting for three finished rounds from both senders shows that the fields are right after a
    // restart of the round too, not just in the first one.
    ASSERT_TRUE(WaitUntil([&] {
        int rounds[2] = {0, 0};
        for (const RoundLine& round : RoundLines(chain.ConsoleUtf8())) ++rounds[round.sender];
        return rounds[0] >= 3 && rounds[1] >= 3;
    }));
    // The senders are stopped before the log and the console are read, so that both hold still
    // while they are compared.
    chain.Stop();

    std::vector<std::vector<int32_t>> sequences(2);
    for (const auto& r : requests.Records()) {
        EXPECT_EQ(r.kind, 0);
        EXPECT_EQ(r.code, 1001);
        ASSERT_TRUE(r.hasTag12);
        EXPECT_FALSE(r.hasTag19);
        // This has to be an ASSERT, because tag12 is used as an index into two sequences just
        // below.
        ASSERT_TRUE(r.tag12 == 0 || r.tag12 == 1) << r.tag12;
        EXPECT_EQ(r.address1, "svr#7");
        EXPECT_EQ(r.address2, "client");
        EXPECT_EQ(r.body, std::string(16, '\x01'));
        sequences[r.tag12].push_back(r.tag11);
    }
    for (const auto& sequence : sequences) {
        ASSERT_GE(sequence.size(), 12u);
        // Tag 11 numbers the requests within a round and starts over at the next: with send_num 4
        // the sixth record, k = 5, must carry 1. The order can be relied on because the records
        // are sorted out per sender first.
        for (size_t k = 0; k < sequence.size(); ++k) EXPECT_EQ(sequence[k], static_cast<int32_t>(k % 4)) << k;
    }
    // Every round line counts its four answers, per sender in order of rounds.
    const auto lines = chain.ConsoleUtf8();
    EXPECT_EQ(lines.at(0), "异步测试！！！\n");
    for (const RoundLine& round : RoundLines(lines)) EXPECT_EQ(round.speed, 4 * 1000 / round.interval);
    EXPECT_EQ(CountLines(lines, "err\n"), 0u);
    // There may be more start lines than end lines, since the stop can catch a sender in the
    // middle of a round. Hence a lower bound and no exact count.
    EXPECT_GE(CountLines(lines, "线程：0开始发送\n"), 3u);
    EXPECT_GE(CountLines(lines, "线程：1开始发送\n"), 3u);
}

TEST(ClientAsync, AnAnswerPastTheCountPrintsErrAndIsNotBooked) {
    // The third answer of the round comes twice; the copy finds no request waiting.
    plexa_host::AnswerOptions options;
    options.duplicateEvery = 3;
    // The XML is written out because Plugin fixes thread_num at 2 and adds a sub, while this chain
    // has thread_num 1 and no sub.
    ClientChain chain(
        "<plugin><args thread_num=\"1\" reg_wait_time=\"0\" send_num=\"3\" transfer_num=\"10\" "
        "sleeptime=\"60000\"/></plugin>",
        options);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    ASSERT_TRUE(WaitUntil([&] { return CountLines(chain.ConsoleUtf8(), "err\n") == 1; }));
    const auto lines = chain.ConsoleUtf8();
    ASSERT_EQ(RoundLines(lines).size(), 1u);
    // The err line comes last: the third answer ends the round and prints its line, and then the
    // copy arrives.
    EXPECT_EQ(lines.back(), "err\n");
    // The end of the round set both counts back to 0. A copy that was booked would leave received
    // at 1 or drive inFlight to -1.
    EXPECT_EQ(client_test::WindowOf(chain.Client(), 0).received, 0);
    EXPECT_EQ(client_test::WindowOf(chain.Client(), 0).inFlight, 0);
}

TEST(ClientAsync, RefusedRequestsDoNotHoldTheirRound) {
    // Requests 2, 4, 6, ... are refused: each round of 5 ends on its accepted answers.
    plexa_host::AnswerOptions options;
    options.refuseEvery = 2;
    options.holdAnswers = true;
    ClientChain chain(Plugin(R"(send_num="5" transfer_num="100" sleeptime="60000")"), options);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    plexa_host::CAnswerService& answer = chain.Answer();
    // Of the five requests, 2 and 4 are refused while 1, 3 and 5 are held. Both counts are awaited
    // so that the whole round has been sent before the window is read.
    ASSERT_TRUE(WaitUntil([&] { return answer.RefusedByService() == 2 && answer.HeldCount() == 3; }));
    EXPECT_EQ(client_test::WindowOf(chain.Client(), 0).inFlight, 3);
    // The target began at 5 and each refusal took one off, so three answers are enough to end the
    // round.
    EXPECT_EQ(client_test::WindowOf(chain.Client(), 0).target, 3);
    ASSERT_EQ(answer.AnswerHeld(3), 3);
    ASSERT_TRUE(WaitUntil([&] { return RoundLines(chain.ConsoleUtf8()).size() == 1; }));
    const auto lines = chain.ConsoleUtf8();
    const RoundLine round = RoundLines(lines)[0];
    // The speed counts the accepted requests: with an interval of 100 ms it is 3000 / 100 = 30,
    // not 50.
    EXPECT_EQ(round.speed, 3 * 1000 / round.interval);
    EXPECT_EQ(CountLines(lines, "TransferMsg err\n"), 2u);
}

TEST(ClientAsync, EveryRequestRefusedStillEndsEachRound) {
    plexa_host::AnswerOptions options;
    options.refuseEvery = 1;
    // With refuseEvery at 1 the round's target drops from 3 to 0, so the round has to end without
    // a single answer coming in to trigger it.
    ClientChain chain(Plugin(R"(send_num="3" transfer_num="0" wait_num="0" sleeptime="0")"), options);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    // A window of 0 would wait for answers that cannot come; it must not.
    ASSERT_TRUE(WaitUntil([&] { return RoundLines(chain.ConsoleUtf8()).size() >= 2; }));
    chain.Stop();
    // No answers were counted, so 0 * 1000 divided by whatever the interval was gives 0.
    for (const RoundLine& round : RoundLines(chain.ConsoleUtf8())) EXPECT_EQ(round.speed, 0);
}

TEST(ClientAsync, NegativeWindowSettingsOpenWhenEveryAnswerIsIn) {
    // wait_num -5 can never be reached by a count of requests in flight.
    ClientChain chain(Plugin(R"(send_num="3" transfer_num="-1" wait_num="-5" sleeptime="0")"));
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    ASSERT_TRUE(WaitUntil([&] { return RoundLines(chain.ConsoleUtf8()).size() >= 2; }));
    chain.Stop();
    for (const RoundLine& round : RoundLines(chain.ConsoleUtf8()))
        EXPECT_EQ(round.speed, 3 * 1000 / round.interval);
}

TEST(ClientAsync, StepsWithoutAMessageDoNotHoldTheirRound) {
    plexa_host::AnswerOptions options;
    // Holding back the registration answer keeps the sender at its start, so the message fault can
    // be set up before the first step runs.
    options.answerRegistration = false;
    ClientChain chain(Plugin(R"(send_num="4" transfer_num="100" sleeptime="60000")"), options);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    ASSERT_TRUE(WaitUntil([&] { return chain.Answer().Registrations() == 1; }));
    // Calls from here: the registration answer gets one, then the four steps
    // find none, one, none, one.
    chain.Factory().FailEveryNthNewMessage(2);
    ASSERT_EQ(chain.Answer().SendRegistrationAnswer(), 0);
    ASSERT_TRUE(WaitUntil([&] { return RoundLines(chain.ConsoleUtf8()).size() == 1; }));
    // The fault is switched off as soon as the round is over, so that it can't hit messages made
    // later.
    chain.Factory().FailEveryNthNewMessage(0);
    const RoundLine round = RoundLines(chain.ConsoleUtf8())[0];
    // The answering side counts an answer once the client took it, which can
    // be after the client booked it and ended the round.
    EXPECT_TRUE(WaitUntil([&] { return chain.Answer().Counts(0).answers == 2u; }))
        << chain.Answer().Counts(0).answers;
    // Two of the four steps had no message to send, and each took one off the target: 4 - 2 = 2.
    EXPECT_EQ(client_test::WindowOf(chain.Client(), 0).target, 2);
    EXPECT_EQ(round.speed, 2 * 1000 / round.interval);
}

// One place where a sender can be waiting when the stop comes. The number of held requests tells
// the test that the sender has got there, and answerRegistration set to false leaves it waiting at
// the very start.
struct StopCase {
    const char* name;
    const char* args;
    int32_t heldBeforeStop;
    bool answerRegistration;
};

class AsyncStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(AsyncStop, EndsAWaitingSender) {
    plexa_host::AnswerOptions options;
    options.holdAnswers = true;
    options.answerRegistration = GetParam().answerRegistration;
    ClientChain chain(Plugin(GetParam().args), options);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    ASSERT_TRUE(WaitUntil([&] { return chain.Answer().HeldCount() == GetParam().heldBeforeStop; }));
    // The held count is reached just before the sender begins to wait, and in the start_event case
    // it is 0 from the outset. The short pause lets the sender settle into its wait.
    std::this_thread::sleep_for(20ms);
    chain.Stop();  // returns: the fixture then checks that no thread is left
    // An unchanged count shows that the stop woke the sender without letting it send another
    // request.
    EXPECT_EQ(chain.Answer().HeldCount(), GetParam().heldBeforeStop);
}

// In "window" the sender waits with 3 in flight past a limit of 2, in "round_event" it has sent
// all 3 and waits for the answers, and in "start_event" it still waits for the registration. The
// names become part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Client, AsyncStop,
    ::testing::Values(StopCase{"window", R"(send_num="10" transfer_num="2" wait_num="1")", 3, true},
                      StopCase{"round_event", R"(send_num="3" transfer_num="10")", 3, true},
                      StopCase{"start_event", R"(send_num="3")", 0, false}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

TEST(ClientAsync, StopDuringTheSleepBetweenRounds) {
    ClientChain chain(Plugin(R"(send_num="2" transfer_num="10" sleeptime="600000")"));
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    // The round line is printed when the round ends, so from here the sender is in its sleep of
    // ten minutes or about to enter it.
    ASSERT_TRUE(WaitUntil([&] { return RoundLines(chain.ConsoleUtf8()).size() == 1; }));
    const auto before = std::chrono::steady_clock::now();
    chain.Stop();
    // The limit of 60 s is far below the sleep of 600 s but leaves plenty of room for a slow
    // machine.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 60s) << "the sleep must end at the stop";
}

struct MisaddressCase {
    int32_t senders;
    int32_t index;  // what every answer names
};

class MisaddressedAnswer : public ::testing::TestWithParam<MisaddressCase> {};

TEST_P(MisaddressedAnswer, IsReleasedWithoutTouchingAnySender) {
    const int32_t senders = GetParam().senders;
    plexa_host::AnswerOptions options;
    options.misaddressEvery = 1;
    options.misaddressIndex = GetParam().index;
    ClientChain chain(
        Plugin("sendthread_num=\"" + std::to_string(senders) + R"(" send_num="3" transfer_num="10")"),
        options);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    ASSERT_TRUE(WaitUntil([&] {
        for (int32_t i = 0; i < senders; ++i)
            if (chain.Answer().Counts(i).answers != 3) return false;
        return chain.Factory().LiveMessageCount() == 0;
    }));
    for (int32_t i = 0; i < senders; ++i) {
        EXPECT_EQ(client_test::WindowOf(chain.Client(), i).received, 0) << i;
        EXPECT_EQ(client_test::WindowOf(chain.Client(), i).inFlight, 3) << i;
    }
    const auto lines = chain.ConsoleUtf8();
    EXPECT_TRUE(RoundLines(lines).empty());
    EXPECT_EQ(CountLines(lines, "err\n"), 0u);
}

// Past the last sender: 2 at two senders, 100 at a hundred, where the
// senders' arrays end.
INSTANTIATE_TEST_SUITE_P(Client, MisaddressedAnswer,
                         ::testing::Values(MisaddressCase{2, 1000}, MisaddressCase{2, -1},
                                           MisaddressCase{2, 2}, MisaddressCase{2, 99},
                                           MisaddressCase{2, 100}, MisaddressCase{100, 100}),
                         [](const ::testing::TestParamInfo<MisaddressCase>& info) {
                             const int32_t index = info.param.index;
                             return std::to_string(info.param.senders) + "_senders_index_" +
                                    (index < 0 ? std::string("minus_1") : std::to_string(index));
                         });

TEST(ClientAsync, SendNumBelowOneSendsNothingUntilStop) {
    ClientChain chain(Plugin(R"(sendthread_num="2" send_num="0")"));
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    ASSERT_TRUE(WaitUntil([&] { return chain.Answer().Registrations() == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(chain.Answer().Counts(0).requests, 0u);
    // Not even a round's start line may appear: a send_num of 0 must keep the sender from entering
    // a round, not make it run empty ones.
    EXPECT_EQ(chain.ConsoleUtf8(), std::vector<std::string>{"异步测试！！！\n"});
}

// The registration answer is what lets the senders start. When it comes again while a sender waits
// on a full window, it must not wake that sender, or a fourth request would go out.
TEST(ClientAsync, SecondRegistrationAnswerDoesNotOpenAFullWindow) {
    plexa_host::AnswerOptions options;
    options.holdAnswers = true;
    ClientChain chain(Plugin(R"(send_num="10" transfer_num="2" wait_num="1")"), options);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    ASSERT_TRUE(WaitUntil([&] { return chain.Answer().HeldCount() == 3; }));
    ASSERT_EQ(chain.Answer().SendRegistrationAnswer(), 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(chain.Answer().Counts(0).requests, 3u);
}

// The answering side keeps a request on the sender's own thread, inside
// Forward, until the test lets it go.
class ForwardGate {
public:
    // The hook announces that it is inside before it blocks, so WaitInside can't miss it. Once the
    // gate is open it stays open, and later requests pass straight through. The hook points to
    // this gate, which must therefore outlive the chain.
    std::function<void(IEsbMessage*)> Hook() {
        return [this](IEsbMessage*) {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_inside;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
        };
    }
    // This has no time limit, so it returns only if a request really reaches the hook.
    void WaitInside() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_inside > 0; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Opens it after `limit` unless it was opened before; whether it was not.
    bool OpenAfter(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // wait_for returns the state of m_open at the end: true if the test opened the gate in
        // time, false if the limit ran out. The gate is then opened in both cases, so a held
        // sender gets free either way.
        const bool openedByTest = m_changed.wait_for(lock, limit, [this] { return m_open; });
        m_open = true;
        m_changed.notify_all();
        return !openedByTest;
    }
    bool IsOpen() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_open;
    }

private:
    std::mutex m_mutex;
    // Both kinds of waiters share this one variable, those waiting for m_inside and those waiting
    // for m_open. The notifications must therefore go to all of them, as a single one could wake
    // the wrong waiter.
    std::condition_variable m_changed;
    // Counts the requests that ever entered the hook; it does not go down when they leave.
    int m_inside = 0;
    bool m_open = false;
};

struct HeldCase {
    const char* name;
    const char* sendFlag;
    bool realLimit;  // Stop itself, with its 5000 ms; otherwise 200 ms
};

class HeldSender : public ::testing::TestWithParam<HeldCase> {};

// Stop keeps its limit with a sender that does not come back from Forward
// and says so with the time-out code; Release then waits for that sender
// before anything of the client goes.
TEST_P(HeldSender, StopReturnsTheTimeOutCodeWithinItsLimitAndReleaseWaits) {
    // Declared before the chain so that it is destroyed after it, since the chain's hook points
    // here.
    ForwardGate gate;
    plexa_host::AnswerOptions options;
    options.onRequest = gate.Hook();
    ClientChain chain(Plugin(std::string("send_flag=\"") + GetParam().sendFlag +
                             R"(" send_num="5" transfer_num="10" synprint_count="1000000")"),
                      options);
    ASSERT_EQ(chain.Initialise(), 0);
    chain.Start();
    // The stop must be timed with a sender already inside Forward. Called earlier, it could find a
    // sender that ends at once and return no time-out.
    gate.WaitInside();
    // Opens the gate itself should Stop wait for the sender after all.
    std::atomic<bool> openedByWatchdog{false};
    // Without this thread a Stop that waits for the held sender would hang the test for good.
    // After 120 s the gate opens and the checks below report the failure instead.
    std::thread watchdog([&] { openedByWatchdog = gate.OpenAfter(120s); });

    testing::internal::CaptureStdout();
    const uint32_t begin = PLEXA2::GetTimeSinceStart();
    const int32_t result = GetParam().realLimit ? chain.Client().Stop() : chain.Client().StopWithin(200);
    // The unsigned subtraction stays right even if the millisecond counter wraps to 0 between the
    // two readings.
    const uint32_t took = PLEXA2::GetTimeSinceStart() - begin;
    EXPECT_EQ(result, static_cast<int32_t>(PLEXA2::kWaitTimeout));
    // The bounds lie slightly below the limits of 5000 and 200 ms, so that a coarse clock does not
    // fail the test.
    EXPECT_GE(took, GetParam().realLimit ? 4900u : 190u) << "the limit was not waited out";
    // A gate still closed proves that Stop came back by itself, since neither the test nor the
    // watchdog has let the sender go.
    EXPECT_FALSE(gate.IsOpen()) << "Stop waited for the sender held inside Forward";

    std::atomic<bool> released{false};
    // Release is expected to block until the gate opens, so it runs on a thread of its own while
    // this one watches it and then opens the gate.
    std::thread releaser([&] {
        chain.ReleaseClient();
        released = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(released.load()) << "Release did not wait for the sender still running";
    // The gate must open before the two joins. The releaser waits for the held sender, so joining
    // it first would block until the watchdog stepped in.
    gate.Open();
    releaser.join();
    watchdog.join();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(openedByWatchdog.load());
}

INSTANTIATE_TEST_SUITE_P(Client, HeldSender,
                         ::testing::Values(HeldCase{"async", "0", false}, HeldCase{"sync", "2", false},
                                           HeldCase{"async_Slow_real_limit", "0", true}),
                         [](const ::testing::TestParamInfo<HeldCase>& info) { return info.param.name; });

}  // namespace
