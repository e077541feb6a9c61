// Exactly-once accounting of the asynchronous test: what the answering
// service counted per sender against what the client booked and printed.
//
// RELIABILITY_REQUESTS sets the number of requests (default 1,000,000, or
// 100,000 in a sanitizer build); it is rounded down to a whole number of
// rounds of every sender.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "interfaces/iesb_message.h"
#include "tests/reliability/reliability_chain.h"

namespace reliability {
namespace {

constexpr int kSenders = 4;
constexpr int kWorkers = 4;
constexpr int kRounds = 4;

long long RequestCount() {
    const long long fallback = UnderSanitizer() ? 100000 : 1000000;
    long long count = EnvNumber("RELIABILITY_REQUESTS", fallback);
    const long long unit = kSenders * kRounds;
    if (count < unit) count = unit;
    return count - count % unit;
}

// Holds each sender inside Deliver at the first request past its quota, so
// the chain comes to rest with a known number of requests sent: the figures
// of both ends can then be compared exactly.
class QuotaGate {
public:
    explicit QuotaGate(uint64_t quota) : m_quota(quota) {}

    std::function<void(IEsbMessage*)> Hook() {
        return [this](IEsbMessage* message) {
            const int32_t sender = message->Field(12)->IntAt(0);
            if (sender < 0 || sender >= kSenders) return;
            if (m_seen[sender].fetch_add(1) + 1 != m_quota + 1) return;
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_held;
            m_opened.wait(lock, [this] { return m_open; });
        };
    }
    int Held() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held;
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }

private:
    const uint64_t m_quota;
    std::atomic<uint64_t> m_seen[kSenders] = {};
    std::mutex m_mutex;
    std::condition_variable m_opened;
    int m_held = 0;
    bool m_open = false;
};

TEST(ExactlyOnce, EveryRequestAnsweredAndBookedOnce) {
    const long long total = RequestCount();
    const long long perSender = total / kSenders;
    const long long perRound = perSender / kRounds;
    StdoutCapture console;
    const int threadsBefore = ThreadCount();

    const std::string args = "thread_num=\"" + std::to_string(kWorkers) + "\" sendthread_num=\"" +
                             std::to_string(kSenders) + "\" send_flag=\"0\" send_num=\"" +
                             std::to_string(perRound) +
                             "\" transfer_num=\"2000\" wait_num=\"1000\" pack_size=\"64\""
                             " sleeptime=\"0\" reg_wait_time=\"0\"";
    QuotaGate gate(static_cast<uint64_t>(perSender));
    plexa_host::AnswerOptions answer;
    answer.workers = kWorkers;
    answer.onRequest = gate.Hook();

    std::vector<plexa_host::AnswerCounts> counts(kSenders);
    plexa_host::AnswerCounts others;
    std::vector<std::string> lines;
    int64_t live = -1;
    {
        ModuleChain chain(args, answer);
        ASSERT_TRUE(chain.Created());
        chain.Start();
        // Generous: a 2-core machine answers well over 30,000 requests a second.
        EXPECT_TRUE(WaitUntil([&] { return gate.Held() == kSenders; }, std::chrono::milliseconds(240000)))
            << gate.Held() << " of " << kSenders << " senders reached their quota";
        // Every sender has sent its quota and started the next round, so its
        // last round line is out; the answers still on their way arrive now.
        EXPECT_TRUE(WaitUntil([&] {
            for (int i = 0; i < kSenders; ++i) {
                if (chain.Answer().Counts(i).answers < static_cast<uint64_t>(perSender)) return false;
            }
            return true;
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int i = 0; i < kSenders; ++i) counts[i] = chain.Answer().Counts(i);
        others = chain.Answer().OtherCounts();
        lines = console.Lines();
        gate.Open();
        chain.Stop();
        chain.End();
        live = chain.Factory().LiveMessageCount();
    }
    EXPECT_TRUE(ThreadsBackTo(threadsBefore)) << ThreadCount() << " threads, " << threadsBefore << " before";
    console.Stop();

    // What the client booked: kRounds round lines per sender, each closing
    // exactly send_num answers (its speed is computed from the booked count).
    std::vector<int> rounds(kSenders, 0);
    size_t overflows = 0, transferErrors = 0;
    for (const std::string& text : lines) {
        overflows += text == "err" ? 1 : 0;
        transferErrors += text == "TransferMsg err" ? 1 : 0;
        RoundLine line;
        if (!ParseRoundLine(text, &line)) continue;
        ASSERT_GE(line.sender, 0);
        ASSERT_LT(line.sender, kSenders);
        ++rounds[line.sender];
        EXPECT_EQ(line.speed, perRound * 1000 / line.interval) << "sender " << line.sender << ": " << text;
    }
    for (int i = 0; i < kSenders; ++i) {
        EXPECT_EQ(rounds[i], kRounds) << "sender " << i;
        EXPECT_EQ(counts[i].requests, static_cast<uint64_t>(perSender)) << "sender " << i;
        EXPECT_EQ(counts[i].answers, static_cast<uint64_t>(perSender)) << "sender " << i;
        EXPECT_EQ(counts[i].refusedByClient, 0u) << "sender " << i;
    }
    EXPECT_EQ(others.requests, 0u);
    EXPECT_EQ(overflows, 0u) << "answers past a round's count";
    EXPECT_EQ(transferErrors, 0u);
    EXPECT_EQ(live, 0);
    std::fprintf(stderr, "exactly once: %lld requests, %d senders x %d rounds of %lld, %d workers\n", total,
                 kSenders, kRounds, perRound, kWorkers);
}

}  // namespace
}  // namespace reliability
