// The stop event in every phase of every test mode, and Release right
// after it: every thread ends well within the stop's limit, nothing leaks.
// Under AddressSanitizer this also shows that nothing is touched after free.
#include <functional>
#include <string>
#include <vector>

#include "tests/reliability/reliability_chain.h"

namespace reliability {
namespace {

// 同步测试开始………………
constexpr char kSyncTestStart[] =
    "\xcd\xac\xb2\xbd\xb2\xe2\xca\xd4\xbf\xaa\xca\xbc\xa1\xad\xa1\xad\xa1\xad\xa1\xad\xa1\xad\xa1\xad";
// EsbMessage 测试开始………………
constexpr char kEsbTestStart[] =
    "EsbMessage \xb2\xe2\xca\xd4\xbf\xaa\xca\xbc\xa1\xad\xa1\xad\xa1\xad\xa1\xad\xa1\xad\xa1\xad";

// Far beyond any limit of this test: a sleep that the stop did not end shows.
constexpr char kLongMs[] = "600000";

using Reached = std::function<bool(ModuleChain&, const StdoutCapture&)>;

// One row drives one run: args and answer build the chain, reached is polled until the chain is in
// the wanted phase, then Stop is called stops times before End. With start false the stop meets a
// chain that was created but never started; with stops 0 the release comes with no stop before it.
struct StopCase {
    const char* name;
    std::string args;
    plexa_host::AnswerOptions answer;
    bool start;
    Reached reached;  // the phase the stop meets
    int stops;        // stop events in a row
};

// Two senders and two workers in each case, which is where the factor 2 in the held counts of
// Cases() comes from. The flag picks the mode: "0" asynchronous, "1" benchmark, "2" synchronous.
std::string Args(const char* flag, const std::string& more) {
    return std::string("thread_num=\"2\" sendthread_num=\"2\" pack_size=\"32\" send_flag=\"") + flag + "\" " +
           more;
}

// The registration still arrives and is counted, so Registered() can see it, but the client stays
// in its wait for the answer.
plexa_host::AnswerOptions Unanswered() {
    plexa_host::AnswerOptions answer;
    answer.answerRegistration = false;
    return answer;
}

// Requests pile up on the answering side, where HeldCount() shows how far the senders got before
// they had to wait.
plexa_host::AnswerOptions Held() {
    plexa_host::AnswerOptions answer;
    answer.holdAnswers = true;
    return answer;
}

// A drop interval of 1 hits each answer, so a synchronous sender is left waiting after its
// request.
plexa_host::AnswerOptions Dropping() {
    plexa_host::AnswerOptions answer;
    answer.dropEvery = 1;
    return answer;
}

plexa_host::AnswerOptions Inline() { return {}; }

Reached Registered() {
    // Then a moment for the threads to settle into their waits.
    return [](ModuleChain& chain, const StdoutCapture&) {
        // A count above 1 also gives false, so a repeated registration ends as a phase never
        // reached.
        if (chain.Answer().Registrations() != 1) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return true;
    };
}
// The comparison is "at least" because the total keeps rising between two polls and could jump
// past an exact value. The count is captured by value, since the returned function outlives this
// call.
Reached RequestsAtLeast(uint64_t count) {
    return [count](ModuleChain& chain, const StdoutCapture&) { return chain.Totals().requests >= count; };
}
Reached HeldExactly(int32_t count) {
    // Held and then quiet: the sender waits.
    return [count](ModuleChain& chain, const StdoutCapture&) {
        // One look is not enough: 12 may be a passing value on the way to 13. The same count 50 ms
        // later shows that the senders have stopped; otherwise the caller polls again.
        if (chain.Answer().HeldCount() != count) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return chain.Answer().HeldCount() == count;
    };
}
// The whole captured output is searched at each poll, so a line printed between two polls is not
// missed.
Reached LineSeen(const std::function<bool(const std::string&)>& match) {
    return [match](ModuleChain&, const StdoutCapture& console) { return console.CountLines(match) > 0; };
}
// True at the first poll, for the case where nothing was started and there is no phase to wait
// for.
Reached Nothing() {
    return [](ModuleChain&, const StdoutCapture&) { return true; };
}

std::vector<StopCase> Cases() {
    // A billion requests a round and no sleeps: the senders cannot run out of work before the stop
    // arrives.
    const std::string sending =
        "send_num=\"1000000000\" transfer_num=\"1000\" wait_num=\"500\" sleeptime=\"0\""
        " reg_wait_time=\"0\" synprint_count=\"1000\"";
    // The held counts follow from the settings. With transfer_num 5 a sender waits once more than
    // 5 requests are open, so it sends 6, and two senders make 12. With send_num 3 the round ends
    // below the window of 10, so each sender waits with 3 open, 6 together. Without answers two
    // synchronous senders send one request each, which is why that case waits for just 2.
    return {
        {"BeforeStart", Args("0", sending), Inline(), false, Nothing(), 1},
        {"AsyncBeforeRegistrationAnswer", Args("0", sending), Unanswered(), true, Registered(), 1},
        {"SyncBeforeRegistrationAnswer", Args("2", sending), Unanswered(), true, Registered(), 1},
        {"BenchBeforeRegistrationAnswer", Args("1", sending), Unanswered(), true, Registered(), 1},
        {"AsyncDuringRegistrationWait", Args("0", std::string("reg_wait_time=\"") + kLongMs + "\""), Inline(),
         true, Registered(), 1},
        {"SyncDuringRegistrationWait", Args("2", std::string("reg_wait_time=\"") + kLongMs + "\""), Inline(),
         true, LineSeen([](const std::string& line) { return line == kSyncTestStart; }), 1},
        {"BenchDuringRegistrationWait", Args("1", std::string("reg_wait_time=\"") + kLongMs + "\""), Inline(),
         true, LineSeen([](const std::string& line) { return line == kEsbTestStart; }), 1},
        {"AsyncDuringSending", Args("0", sending), Inline(), true, RequestsAtLeast(5000), 1},
        {"AsyncWaitingForWindow",
         Args("0", "send_num=\"100\" transfer_num=\"5\" wait_num=\"1\" sleeptime=\"0\" reg_wait_time=\"0\""),
         Held(), true, HeldExactly(2 * 6), 1},
        {"AsyncWaitingForRound",
         Args("0", "send_num=\"3\" transfer_num=\"10\" wait_num=\"5\" sleeptime=\"0\" reg_wait_time=\"0\""),
         Held(), true, HeldExactly(2 * 3), 1},
        {"AsyncSleepingBetweenRounds",
         Args("0", std::string(
                       "send_num=\"3\" transfer_num=\"10\" wait_num=\"5\" reg_wait_time=\"0\" sleeptime=\"") +
                       kLongMs + "\""),
         Inline(), true, LineSeen(IsRoundLine), 1},
        {"SyncDuringSending", Args("2", sending), Inline(), true, RequestsAtLeast(5000), 1},
        {"SyncWaitingForAnswerThatNeverComes", Args("2", sending), Dropping(), true, RequestsAtLeast(2), 1},
        {"DuringBenchmark", Args("1", "reg_wait_time=\"0\" synprint_count=\"100\""), Inline(), true,
         LineSeen(IsEsbReport), 1},
        {"AsyncTwiceInARow", Args("0", sending), Inline(), true, RequestsAtLeast(5000), 2},
        {"SyncTwiceInARow", Args("2", sending), Inline(), true, RequestsAtLeast(5000), 2},
        {"BenchTwiceInARow", Args("1", "reg_wait_time=\"0\" synprint_count=\"100\""), Inline(), true,
         LineSeen(IsEsbReport), 2},
    };
}

// Release with no stop event before it, while answers still come in.
std::vector<StopCase> ReleaseOnlyCases() {
    const std::string sending =
        "send_num=\"1000000000\" transfer_num=\"1000\" wait_num=\"500\" sleeptime=\"0\""
        " reg_wait_time=\"0\" synprint_count=\"1000\"";
    // With stops at 0 the release itself has to wake the senders, also those that wait for an
    // answer that was dropped.
    return {
        {"AsyncReleaseWithoutStop", Args("0", sending), Inline(), true, RequestsAtLeast(5000), 0},
        {"SyncReleaseWithoutStop", Args("2", sending), Inline(), true, RequestsAtLeast(5000), 0},
        {"SyncReleaseWithoutStopWaitingForAnswer", Args("2", sending), Dropping(), true, RequestsAtLeast(2),
         0},
    };
}

class StopInEveryPhase : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopInEveryPhase, EveryThreadEndsAndNothingLeaks) {
    const StopCase& c = GetParam();
    StdoutCapture console;
    // Counted after the capture is set up and compared before it is stopped, so a thread of the
    // capture would be in both counts and not look like a leak.
    const int threadsBefore = ThreadCount();
    // Neither count can rightly be -1, so the 0 expected at the end has to come from the reads
    // after End.
    int64_t live = -1;
    int32_t packers = -1;
    {
        ModuleChain chain(c.args, c.answer);
        ASSERT_TRUE(chain.Created());
        if (c.start) chain.Start();
        // Not an ASSERT: when the phase is missed, the stop and the release still run and the
        // threads are still ended.
        EXPECT_TRUE(WaitUntil([&] { return c.reached(chain, console); })) << "the phase was never reached";
        for (int i = 0; i < c.stops; ++i) {
            const double ms = chain.Stop();
            // The workers get 5000 ms; everything else ends at once when woken.
            EXPECT_LT(ms, 8000.0) << "stop " << i + 1;
        }
        // The release is timed apart from the stops, so a slow End is not hidden behind a quick
        // Stop.
        const auto start = std::chrono::steady_clock::now();
        chain.End();
        const double endMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(endMs, 8000.0) << "Release";
        // Read after End, when everything should be handed back, but inside the scope, because the
        // factory and the packs are reached through the chain.
        live = chain.Factory().LiveMessageCount();
        packers = chain.Packs().LivePackers();
    }
    EXPECT_TRUE(ThreadsBackTo(threadsBefore))
        << ThreadCount() << " threads, " << threadsBefore << " before: threads left running";
    console.Stop();
    EXPECT_EQ(live, 0) << "messages left alive";
    EXPECT_EQ(packers, 0) << "packers not handed back";
}

// The case name becomes part of the test name, so it must be unique within the suite and hold no
// blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Phases, StopInEveryPhase, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// Released without a stop event: the client ends its senders and its
// workers before it frees anything they use.
INSTANTIATE_TEST_SUITE_P(ReleaseOnly, StopInEveryPhase, ::testing::ValuesIn(ReleaseOnlyCases()),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

}  // namespace
}  // namespace reliability
