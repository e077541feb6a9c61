// Exactly-once accounting of the asynchronous test: what the answering
// service counted per sender against what the client booked and printed.
//
// RELIABILITY_REQUESTS sets the number of requests (default 1,000,000, or
// 100,000 in a sanitizer build); it is rounded down to a multiple of the
// sender count.
#include <string>
#include <vector>

#include "fixtures/reliability_chain.h"

namespace reliability {
namespace {

constexpr int kSenders = 4;
constexpr int kWorkers = 4;

long long RequestCount() {
    const long long fallback = UnderSanitizer() ? 100000 : 1000000;
    long long count = EnvNumber("RELIABILITY_REQUESTS", fallback);
    if (count < kSenders) count = kSenders;
    return count - count % kSenders;
}

TEST(ExactlyOnce, EveryRequestAnsweredAndBookedOnce) {
    const long long total = RequestCount();
    const long long perSender = total / kSenders;
    StdoutCapture console;
    const int threadsBefore = ThreadCount();

    // One round per sender, then a sleep that only the stop ends: the round
    // line closes a known number of requests.
    const std::string args = "thread_num=\"" + std::to_string(kWorkers) + "\" sendthread_num=\"" +
                             std::to_string(kSenders) + "\" send_flag=\"0\" send_num=\"" +
                             std::to_string(perSender) +
                             "\" transfer_num=\"2000\" wait_num=\"1000\" pack_size=\"64\""
                             " sleeptime=\"3600000\" reg_wait_time=\"0\"";
    plexa_host::AnswerOptions answer;
    answer.workers = kWorkers;

    std::vector<plexa_host::AnswerCounts> counts(kSenders);
    plexa_host::AnswerCounts others;
    int64_t live = -1;
    {
        ModuleChain chain(args, answer);
        ASSERT_TRUE(chain.Created());
        chain.Start();
        // Generous: a 2-core machine answers well over 30,000 requests a second.
        const bool allRounds = WaitUntil([&] { return console.CountLines(IsRoundLine) >= kSenders; },
                                         std::chrono::milliseconds(240000));
        EXPECT_TRUE(allRounds) << console.CountLines(IsRoundLine) << " round lines of " << kSenders;
        // Late copies would come now, before the stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (int i = 0; i < kSenders; ++i) counts[i] = chain.Answer().Counts(i);
        others = chain.Answer().OtherCounts();
        chain.Stop();
        chain.End();
        live = chain.Factory().LiveMessageCount();
    }
    EXPECT_TRUE(ThreadsBackTo(threadsBefore)) << ThreadCount() << " threads, " << threadsBefore << " before";
    console.Stop();

    // What the client booked: one round line per sender, for exactly
    // send_num answers (the speed is derived from the booked count).
    std::vector<int> rounds(kSenders, 0);
    for (const std::string& text : console.Lines()) {
        RoundLine line;
        if (!ParseRoundLine(text, &line)) continue;
        ASSERT_GE(line.sender, 0);
        ASSERT_LT(line.sender, kSenders);
        ++rounds[line.sender];
        EXPECT_EQ(line.speed, perSender * 1000 / line.interval) << "sender " << line.sender << ": " << text;
    }
    for (int i = 0; i < kSenders; ++i) {
        EXPECT_EQ(rounds[i], 1) << "sender " << i;
        EXPECT_EQ(counts[i].requests, static_cast<uint64_t>(perSender)) << "sender " << i;
        EXPECT_EQ(counts[i].answers, static_cast<uint64_t>(perSender)) << "sender " << i;
        EXPECT_EQ(counts[i].refusedByClient, 0u) << "sender " << i;
    }
    EXPECT_EQ(others.requests, 0u);
    EXPECT_EQ(console.CountExact("err"), 0u) << "an answer past a round's count";
    EXPECT_EQ(console.CountExact("TransferMsg err"), 0u);
    EXPECT_EQ(live, 0);
    std::fprintf(stderr, "exactly once: %lld requests, %d senders, %d workers\n", total, kSenders, kWorkers);
}

}  // namespace
}  // namespace reliability
